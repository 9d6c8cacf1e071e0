// The HTML minifier's settings. The minifier itself, registered under "text/html", is built on
// this record: one record per configuration, read-only while minifying.
#pragma once

namespace squeeze::html {

struct Minifier {
  bool KeepConditionalComments = false;  // keep conditional comments; others always go
  bool KeepDefaultAttrVals = false;      // keep attributes that state their default value
  bool KeepDocumentTags = false;         // keep html, head and body tags without attributes
  bool KeepEndTags = false;              // keep optional end tags
  bool KeepWhitespace = false;           // whitespace next to tags is significant
};

}  // namespace squeeze::html
