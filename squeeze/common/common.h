// Shortening helpers shared by the CSS and HTML minifiers: numbers, media types, data URIs.
//
// Number, Decimal and Mediatype work in place: they overwrite bytes of the span they are given
// and return a prefix of that same array, never longer than the input, so they allocate
// nothing on the common path. Callers must own the bytes and must not expect them unchanged.
#pragma once

#include <cstdint>
#include <vector>

#include "lexkit/span.h"
#include "squeeze/minify/minify.h"

namespace squeeze::common {

using lexkit::Span;

// The smallest magnitude that counts as non-zero (alpha values and the like).
inline constexpr double Epsilon = 0.00001;

// The shortest form of a number as the lexers delimit it ([+-]? digits/dot [eE [+-] digits]),
// exponent notation allowed: "0.50" -> ".5", "1000" -> "1e3", ".0001" -> "1e-4",
// "125e-1" -> "12.5". prec >= 0 rounds the decimal form to that many decimals; negative keeps
// every digit. A number whose exponent arithmetic leaves the 64-bit range comes back unchanged.
Span Number(Span num, int prec);

// The same without exponent notation, for numbers without an exponent part: "007" -> "7",
// "-00.10" -> "-.1", "1000" stays "1000".
Span Decimal(Span num, int prec);

// Removes whitespace outside double quotes and lower-cases every ASCII letter (inside quotes
// too): ` text/plain ; charset = "UTF 8" ` -> `text/plain;charset="utf 8"`.
Span Mediatype(Span b);

// Re-encodes a data URI after minifying its content through the registry: the shorter of
// base64 and percent-encoding, without a "text/plain" type or a "charset=us-ascii" parameter.
// The URI is read as a browser's URL parser reads it: tabs and line breaks in it are no part
// of it, and a fragment ('#' and what follows) is no part of the content and stays as it is.
// Input that is no data URI comes back unchanged (as a copy).
std::vector<uint8_t> DataURI(const minify::M& m, Span b);

}  // namespace squeeze::common
