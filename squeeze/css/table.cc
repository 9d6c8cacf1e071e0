// The colour tables: the named colours of CSS Color Level 3 whose hex form is shorter than the
// name, and the hex colours whose name is shorter than the hex form.
#include "squeeze/css/table.h"

#include <array>
#include <utility>

namespace squeeze::css {
namespace {

namespace h = lexkit::css;

// Keyword -> hex, six digits shortened to three where the pairs repeat.
constexpr std::pair<h::Hash, std::string_view> kNameToHex[] = {
    {h::Black, "#000"},
    {h::Darkblue, "#00008b"},
    {h::Mediumblue, "#0000cd"},
    {h::Darkgreen, "#006400"},
    {h::Darkcyan, "#008b8b"},
    {h::Deepskyblue, "#00bfff"},
    {h::Darkturquoise, "#00ced1"},
    {h::Mediumspringgreen, "#00fa9a"},
    {h::Springgreen, "#00ff7f"},
    {h::Midnightblue, "#191970"},
    {h::Dodgerblue, "#1e90ff"},
    {h::Lightseagreen, "#20b2aa"},
    {h::Forestgreen, "#228b22"},
    {h::Seagreen, "#2e8b57"},
    {h::Darkslategray, "#2f4f4f"},
    {h::Limegreen, "#32cd32"},
    {h::Mediumseagreen, "#3cb371"},
    {h::Turquoise, "#40e0d0"},
    {h::Royalblue, "#4169e1"},
    {h::Steelblue, "#4682b4"},
    {h::Darkslateblue, "#483d8b"},
    {h::Mediumturquoise, "#48d1cc"},
    {h::Darkolivegreen, "#556b2f"},
    {h::Cadetblue, "#5f9ea0"},
    {h::Cornflowerblue, "#6495ed"},
    {h::Mediumaquamarine, "#66cdaa"},
    {h::Slateblue, "#6a5acd"},
    {h::Olivedrab, "#6b8e23"},
    {h::Slategray, "#708090"},
    {h::Mediumslateblue, "#7b68ee"},
    {h::Lawngreen, "#7cfc00"},
    {h::Chartreuse, "#7fff00"},
    {h::Aquamarine, "#7fffd4"},
    {h::Lightskyblue, "#87cefa"},
    {h::Blueviolet, "#8a2be2"},
    {h::Darkmagenta, "#8b008b"},
    {h::Saddlebrown, "#8b4513"},
    {h::Darkseagreen, "#8fbc8f"},
    {h::Lightgreen, "#90ee90"},
    {h::Mediumpurple, "#9370db"},
    {h::Darkviolet, "#9400d3"},
    {h::Palegreen, "#98fb98"},
    {h::Darkorchid, "#9932cc"},
    {h::Yellowgreen, "#9acd32"},
    {h::Darkgray, "#a9a9a9"},
    {h::Lightblue, "#add8e6"},
    {h::Greenyellow, "#adff2f"},
    {h::Paleturquoise, "#afeeee"},
    {h::Lightsteelblue, "#b0c4de"},
    {h::Powderblue, "#b0e0e6"},
    {h::Firebrick, "#b22222"},
    {h::Darkgoldenrod, "#b8860b"},
    {h::Mediumorchid, "#ba55d3"},
    {h::Rosybrown, "#bc8f8f"},
    {h::Darkkhaki, "#bdb76b"},
    {h::Mediumvioletred, "#c71585"},
    {h::Indianred, "#cd5c5c"},
    {h::Chocolate, "#d2691e"},
    {h::Lightgray, "#d3d3d3"},
    {h::Goldenrod, "#daa520"},
    {h::Palevioletred, "#db7093"},
    {h::Gainsboro, "#dcdcdc"},
    {h::Burlywood, "#deb887"},
    {h::Lightcyan, "#e0ffff"},
    {h::Lavender, "#e6e6fa"},
    {h::Darksalmon, "#e9967a"},
    {h::Palegoldenrod, "#eee8aa"},
    {h::Lightcoral, "#f08080"},
    {h::Aliceblue, "#f0f8ff"},
    {h::Honeydew, "#f0fff0"},
    {h::Sandybrown, "#f4a460"},
    {h::Whitesmoke, "#f5f5f5"},
    {h::Mintcream, "#f5fffa"},
    {h::Ghostwhite, "#f8f8ff"},
    {h::Antiquewhite, "#faebd7"},
    {h::Lightgoldenrodyellow, "#fafad2"},
    {h::Fuchsia, "#f0f"},
    {h::Magenta, "#f0f"},
    {h::Deeppink, "#ff1493"},
    {h::Orangered, "#ff4500"},
    {h::Darkorange, "#ff8c00"},
    {h::Lightsalmon, "#ffa07a"},
    {h::Lightpink, "#ffb6c1"},
    {h::Peachpuff, "#ffdab9"},
    {h::Navajowhite, "#ffdead"},
    {h::Moccasin, "#ffe4b5"},
    {h::Mistyrose, "#ffe4e1"},
    {h::Blanchedalmond, "#ffebcd"},
    {h::Papayawhip, "#ffefd5"},
    {h::Lavenderblush, "#fff0f5"},
    {h::Seashell, "#fff5ee"},
    {h::Cornsilk, "#fff8dc"},
    {h::Lemonchiffon, "#fffacd"},
    {h::Floralwhite, "#fffaf0"},
    {h::Yellow, "#ff0"},
    {h::Lightyellow, "#ffffe0"},
    {h::White, "#fff"},
};
// The count pins the table's size, so a row lost or added by accident stops the build, and a
// deliberate change has to touch this number too. Row order is free because the lookup is a linear
// scan. Names as long as their hex form have no row: "darkred" and "#8b0000" are both seven bytes.
static_assert(std::size(kNameToHex) == 97);

// Keys are compared as text, so one colour needs a row for each spelling that can arrive. Red has
// two, because shortenToken looks up "#ff0000" before it folds repeated pairs, while a style sheet
// may already say "#f00". Keys must be lower-case.
constexpr std::pair<std::string_view, std::string_view> kHexToName[] = {
    {"#000080", "navy"},   {"#008000", "green"},  {"#008080", "teal"},   {"#4b0082", "indigo"},
    {"#800000", "maroon"}, {"#800080", "purple"}, {"#808000", "olive"},  {"#808080", "gray"},
    {"#a0522d", "sienna"}, {"#a52a2a", "brown"},  {"#c0c0c0", "silver"}, {"#cd853f", "peru"},
    {"#ffa500", "orange"}, {"#ffd700", "gold"},   {"#fffafa", "snow"},   {"#ff0000", "red"},
    {"#d2b48c", "tan"},    {"#da70d6", "orchid"}, {"#dda0dd", "plum"},   {"#ee82ee", "violet"},
    {"#f0e68c", "khaki"},  {"#f0ffff", "azure"},  {"#f5deb3", "wheat"},  {"#f5f5dc", "beige"},
    {"#fa8072", "salmon"}, {"#faf0e6", "linen"},  {"#ff6347", "tomato"}, {"#ff7f50", "coral"},
    {"#ffc0cb", "pink"},   {"#ffe4c4", "bisque"}, {"#fffff0", "ivory"},  {"#f00", "red"},
};
static_assert(std::size(kHexToName) == 32);

// Both tables are small and looked up often: the name table by a direct index on the Hash's
// offset part would be sparse, so it is searched; the hex table only by hex colours of 4 or
// 7 bytes.
}  // namespace

// The comparison is exact, so shortenToken lower-cases the unit first and asks only once the
// number has become "0": "0PX" gives the unit "px", then the token "0". shortenMantissa doesn't
// ask, since a zero inside calc() needs its unit.
bool optionalZeroDimension(std::string_view unit) {
  switch (unit.size()) {
    case 1:
      return unit == "q";
    case 2:
      return unit == "px" || unit == "mm" || unit == "cm" || unit == "in" || unit == "pt" ||
             unit == "pc" || unit == "ch" || unit == "em" || unit == "ex" || unit == "vh" ||
             unit == "vw";
    // Angles such as "deg" and "rad" are three letters long too, and fail here.
    case 3:
      return unit == "rem";
    case 4:
      return unit == "vmin" || unit == "vmax";
    // An empty or longer unit lands here. A false answer only costs bytes, because the unit is
    // then kept.
    default:
      return false;
  }
}

// The result points into constant text, so it stays valid for the whole run but must not be
// shortened or lower-cased in place.
std::string_view ShortenColorHex(std::string_view hex) {
  // The sizes count the "#". Forms with alpha (5 or 9 bytes) find no name: "#ff000080" gives
  // empty, but shortenToken cuts "#ff0000ff" to "#ff0000" first, which gives "red".
  if (hex.size() != 7 && hex.size() != 4) return {};
  for (const auto& [k, v] : kHexToName) {
    if (k == hex) return v;
  }
  return {};
}

std::string_view ShortenColorName(lexkit::css::Hash keyword) {
  // Zero stands for no keyword, as in minifyFunction for a name of unsuitable length.
  if (keyword == 0) return {};
  for (const auto& [k, v] : kNameToHex) {
    if (k == keyword) return v;
  }
  // "transparent" ends here as well. shortenToken handles it after this empty result, because its
  // "#0000" depends on KeepCSS2.
  return {};
}

}  // namespace squeeze::css
