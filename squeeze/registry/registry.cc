// Registrations of the built-in minifiers.
#include "squeeze/registry/registry.h"

#include <memory>

namespace squeeze {

minify::M NewRegistry(const Settings& s) {
  minify::M m = minify::New();
  // "text/css" (s.css) registers here as its minifier lands.
  m.Add("application/javascript", std::make_shared<const js::Minifier>(s.js));
  m.Add("text/html", std::make_shared<const html::Minifier>(s.html));
  return m;
}

}  // namespace squeeze
