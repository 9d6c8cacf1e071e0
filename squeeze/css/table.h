// The CSS minifier's lookup tables: colour keywords and hex colours that have a shorter form,
// and the units after which a zero needs none. Built at compile time; read-only.
#pragma once

#include <string_view>

#include "lexkit/css/hash.h"

namespace squeeze::css {

// The shortest text of a fully transparent colour.
inline constexpr std::string_view transparentBytes = "#0000";

// Whether a zero with this (lower-case) unit may be written without it: the length units.
// Angles keep theirs ("rotate:0" is rejected where "rotate:0deg" is not), and so do times,
// frequencies, resolutions and flex fractions.
bool optionalZeroDimension(std::string_view unit);

// The colour keyword of a lower-case hex colour ("#000080" -> "navy"), or empty when no keyword
// is shorter.
std::string_view ShortenColorHex(std::string_view hex);

// The hex text of a colour keyword (by its Hash) when it is shorter than the keyword
// ("black" -> "#000", "darkblue" -> "#00008b"), or empty.
std::string_view ShortenColorName(lexkit::css::Hash keyword);

}  // namespace squeeze::css
