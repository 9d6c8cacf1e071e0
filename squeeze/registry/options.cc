// The settings table and the parsing of a setting's value.
//
// A row reaches its field through a small accessor function rather than a member pointer: the
// fields sit one or two records deep (Config -> Settings -> html::Minifier), which member
// pointers cannot chain.
#include "squeeze/registry/options.h"

#include <array>
#include <charconv>

namespace squeeze {

namespace {

// Set writes through the reference that a row's accessor returns, so the table itself stays
// constant. The short rows list members by position and leave text, map, command and alias at
// their defaults; the rows that need one of those name their members instead. The row order is the
// help order.
constexpr std::array kOptions = {
    Option{"inline", Option::Flag, "", "the CSS input is a declaration list (a style attribute)",
           "", [](Config& c) -> bool& { return c.inlineCSS; }, nullptr},
    Option{"css-precision", Option::Int, "N", "decimals kept in CSS numbers (default: all)",
           "precision", nullptr, [](Config& c) -> int& { return c.minifiers.css.Decimals; }},
    Option{"css2", Option::Flag, "", "CSS output that needs nothing beyond CSS level 2", "",
           [](Config& c) -> bool& { return c.minifiers.css.KeepCSS2; }, nullptr},
    Option{"keep-conditional-comments", Option::Flag, "", "HTML: keep conditional comments", "",
           [](Config& c) -> bool& { return c.minifiers.html.KeepConditionalComments; }, nullptr},
    Option{"keep-default-attrvals", Option::Flag, "",
           "HTML: keep attributes that state their default", "",
           [](Config& c) -> bool& { return c.minifiers.html.KeepDefaultAttrVals; }, nullptr},
    Option{"keep-document-tags", Option::Flag, "", "HTML: keep html, head and body tags", "",
           [](Config& c) -> bool& { return c.minifiers.html.KeepDocumentTags; }, nullptr},
    Option{"keep-end-tags", Option::Flag, "", "HTML: keep optional end tags", "",
           [](Config& c) -> bool& { return c.minifiers.html.KeepEndTags; }, nullptr},
    Option{"keep-whitespace", Option::Flag, "", "HTML: keep whitespace next to tags", "",
           [](Config& c) -> bool& { return c.minifiers.html.KeepWhitespace; }, nullptr},
    Option{"keep-all-whitespace", Option::Flag, "",
           "HTML: keep all text whitespace as written",
           "", [](Config& c) -> bool& { return c.minifiers.html.KeepAllWhitespace; }, nullptr},
    Option{.name = "source-map",
           .kind = Option::Map,
           .arg = "inline",
           .help = "CSS, JS: OUT.map beside -o OUT, or =inline inside it",
           .what = "",
           .flag = nullptr,
           .number = nullptr,
           .map = [](Config& c) -> MapMode& { return c.sourceMap; },
           .alias = "sourcemap"},
    Option{"sources-content", Option::Flag, "", "the source map holds the input's text", "",
           [](Config& c) -> bool& { return c.sourcesContent; }, nullptr},
    Option{.name = "source-map-source",
           .kind = Option::Text,
           .arg = "NAME",
           .help = "the input's name in the source map (its URL relative to the map)",
           .what = "",
           .flag = nullptr,
           .number = nullptr,
           .text = [](Config& c) -> std::string& { return c.mapSource; },
           .command = false},
    Option{.name = "source-map-file",
           .kind = Option::Text,
           .arg = "NAME",
           .help = "the output's name in the source map",
           .what = "",
           .flag = nullptr,
           .number = nullptr,
           .text = [](Config& c) -> std::string& { return c.mapFile; },
           .command = false},
};

// Every row sets exactly the field its kind names.
constexpr bool wellFormed() {
  // Each test compares two booleans, so a row fails both when its own accessor is missing and when
  // it carries one of another kind. The test on what uses == because it pairs "is Int" with "is
  // empty": an Int row with an empty what gives true == true and is rejected.
  for (const Option& o : kOptions)
    if ((o.kind == Option::Flag) != (o.flag != nullptr) ||
        (o.kind == Option::Int) != (o.number != nullptr) ||
        (o.kind == Option::Text) != (o.text != nullptr) ||
        (o.kind == Option::Map) != (o.map != nullptr) ||
        (o.kind == Option::Int) == o.what.empty() || (o.kind == Option::Flag) != o.arg.empty())
      return false;
  return true;
}
// Set calls the accessor for its kind without a null check; this compile-time test is what makes
// that hold for every row.
static_assert(wellFormed(),
              "each row has the one field of its kind; an Int row what, every row but a Flag arg");

}  // namespace

// Constant initialization lets static initializers in other source files read the span, whatever
// order they run in.
constinit const std::span<const Option> MinifierOptions = kOptions;

// Matching is exact and case-sensitive. The result points into the static table, and rows with
// command set to false are found too, so a caller that must not offer them has to check that
// member.
const Option* FindOption(std::string_view name) {
  // Without the emptiness test on alias, an empty name would match the first row, which has no
  // alias.
  for (const Option& o : kOptions)
    if (o.name == name || (!o.alias.empty() && o.alias == name)) return &o;
  return nullptr;
}

// Each kind but Int returns from its own block, so the code after the Flag block handles Int
// alone.
std::string Option::Set(Config& c, std::optional<std::string_view> value) const {
  if (kind == Map) {
    // A missing value is tested first because the comparisons dereference the optional. A value
    // that is present but empty matches none of them and gets the error.
    if (!value || *value == "1" || *value == "true") {
      map(c) = MapMode::On;
    } else if (*value == "inline") {
      map(c) = MapMode::Inline;
    } else if (*value == "0" || *value == "false") {
      map(c) = MapMode::Off;
    } else {
      // The message uses the row's name even if the caller found the row by its alias.
      return "invalid value for " + std::string(name) + ": " + std::string(*value) +
             " (use 1, inline, 0, true or false)";
    }
    return "";
  }
  if (kind == Text) {
    if (!value) return std::string(name) + " needs a value";
    // The field gets its own copy, so the caller's buffer may go away afterwards. An empty text is
    // accepted.
    text(c) = std::string(*value);
    return "";
  }
  if (kind == Flag) {
    if (!value || *value == "1" || *value == "true") {
      flag(c) = true;
    } else if (*value == "0" || *value == "false") {
      flag(c) = false;
    } else {
      return "invalid value for " + std::string(name) + ": " + std::string(*value) +
             " (use 1, 0, true or false)";
    }
    return "";
  }
  if (!value) return std::string(name) + " needs a value";
  std::string_view v = *value;
  int n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  // from_chars stops at the first character that doesn't fit: "2x" yields 2 with end at the 'x',
  // which only the end comparison catches. A number too large for int is reported through ec.
  if (v.empty() || ec != std::errc() || end != v.data() + v.size())
    return "invalid " + std::string(what) + ": " + std::string(v);
  number(c) = n;
  return "";
}

// inlineCSS is a parameter of the CSS minifier's media type, not a field of its settings
// record: the HTML minifier passes it for style attributes through the same registry.
std::string RunMediatype(const Config& c, const Language& l) {
  std::string mt(l.mediatype);
  // Other languages keep their bare type even with inlineCSS set.
  if (c.inlineCSS && l.name == "css") mt += ";inline=1";
  return mt;
}

const minify::Params* RunParams(const Config& c, std::string_view mediatype) {
  static const minify::Params kInline{{"inline", "1"}};
  // The comparison is with the whole bare type, so a string from RunMediatype that already carries
  // ";inline=1" gives null.
  return c.inlineCSS && mediatype == LanguageNamed("css")->mediatype ? &kInline : nullptr;
}

}  // namespace squeeze
