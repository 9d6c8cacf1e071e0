// Registrations of the built-in minifiers.
#include "squeeze/registry/registry.h"

#include <memory>

namespace squeeze {

minify::M NewRegistry(const Settings& s) {
  minify::M m = minify::New();
  m.Add("text/css", std::make_shared<const css::Minifier>(s.css));
  m.Add("application/javascript", std::make_shared<const js::Minifier>(s.js));
  m.Add("text/html", std::make_shared<const html::Minifier>(s.html));
  return m;
}

}  // namespace squeeze
