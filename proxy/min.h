// The proxy's minifier registry and content processing: how a fetched body becomes the
// processed body and the content type that the cache stores.
#pragma once

#include <string>
#include <string_view>

#include "squeeze/minify/minify.h"

namespace quenzo::proxy {

// The one minifier registry of the process. Its registrations are made before main runs
// (one per language minifier, exact media types, no patterns); afterwards it is only read,
// so requests minify through it concurrently without a lock.
extern squeeze::minify::M m;

struct Processed {
  std::string body;         // a new array: minified, or a copy of the fetched body
  std::string contentType;  // the content type to store and to serve
};

// Processes a fetched body under the answer's Content-Type (its first value, "" when none):
//
//  - contains "javascript"  -> minified as "application/javascript", type "application/javascript"
//  - "text/css", parameters aside -> minified as "text/css", type "text/css"
//  - exactly "text/html"    -> minified as "text/html", type "text/html"
//  - anything else          -> a copy, the type unchanged ("text/x-scss" included: SCSS
//                              minified as CSS would lose the lines after its // comments)
//
// The tests are the language table's rules for fetched content types (squeeze/registry):
// case-sensitive, the longest matching text wins. A content type whose
// charset parameter names an encoding other than UTF-8 or US-ASCII ("text/css;
// charset=iso-8859-1") is neither minified nor normalised: dropping the parameter would make
// clients decode the file as UTF-8, and the minifiers read their input as UTF-8, which in
// encodings such as Shift_JIS or UTF-16 can take a byte of a character for a quote or a
// backslash. Such a body is stored as a copy under the upstream's type, whole.
//
// When minification fails (no minifier registered for the type, input the minifier rejects)
// "Errore durante la minificazione: <message>" is logged and the copy is returned with the
// normalised type. body itself is never changed.
Processed processContent(std::string_view body, std::string_view contentType);

// True when contentType carries a charset parameter naming an encoding other than UTF-8 or
// US-ASCII (names compared without regard to case, quotes removed).
bool foreignCharset(std::string_view contentType);

}  // namespace quenzo::proxy
