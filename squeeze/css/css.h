// The CSS minifier's settings. The minifier itself, registered under "text/css", is built on
// this record: one record per configuration, read-only while minifying.
#pragma once

namespace squeeze::css {

struct Minifier {
  int Decimals = -1;      // decimals kept in numbers; -1 keeps every decimal
  bool KeepCSS2 = false;  // output that needs nothing beyond CSS level 2
};

}  // namespace squeeze::css
