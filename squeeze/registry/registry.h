// The one place that knows every minifier: NewRegistry builds a registry with each language
// minifier under its media type, configured by that minifier's own settings record. The proxy,
// the squeeze command and the benchmarks all start from it, so a minifier that lands is
// registered here once and reaches all three.
#pragma once

#include "squeeze/css/css.h"
#include "squeeze/html/html.h"
#include "squeeze/js/js.h"
#include "squeeze/minify/minify.h"

namespace squeeze {

// The settings of every minifier, each in its own record; the defaults are the ones the
// service runs with.
struct Settings {
  css::Minifier css;
  html::Minifier html;
  js::Minifier js;
};

// A registry holding every built-in minifier: "text/css", "application/javascript" and
// "text/html" as their minifiers land, exact media types, no patterns. Each minifier is a copy
// of its settings record, so the registry stays valid after s is gone.
minify::M NewRegistry(const Settings& s = Settings{});

}  // namespace squeeze
