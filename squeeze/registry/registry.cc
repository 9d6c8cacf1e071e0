// Registrations of the built-in minifiers.
#include "squeeze/registry/registry.h"

#include <memory>

namespace squeeze {

minify::M NewRegistry(const Settings& s) {
  minify::M m = minify::New();
  // "text/css" (s.css) and "text/html" (s.html) register here as their minifiers land.
  m.Add("application/javascript", std::make_shared<const js::Minifier>(s.js));
  return m;
}

}  // namespace squeeze
