// What a page's own styles may do to the whitespace of its text.
//
// Two kinds of declarations make whitespace visible that the minifier would otherwise drop:
//   white-space: pre | pre-wrap | pre-line | break-spaces, and white-space-collapse: preserve
//       ..., which keep the spaces and line breaks inside an element (and, inherited, inside
//       everything in it) as written;
//   display: inline | inline-block | contents | none | ..., which make a normally block element
//       inline-level, or take it out of the text altogether, so that the spaces around it show
//       as they do around a span ("a <div hidden>x</div> b" reads "a b").
// The minifier streams and a style element may come after the elements it styles, so the
// document is looked through once before the first token: every "<style" is read with the CSS
// lexer, and each rule that sets one of these is recorded by the id, class, type or attribute
// named in the rightmost compound of its selectors. That over-approximates "the rule
// applies": an element with that class may still not match ".a > .b.c", and a rule in a media
// query that never holds counts all the same. A rule whose rightmost compound names none of
// them ("*", ":root", a keyframe) applies anywhere, and so does a rule for html or body: the
// whole page then keeps its whitespace. Style attributes are read at their own start tag.
//
// Unseen styles (linked style sheets, @import, scripts) are not known here; pages that rely on
// them for such properties need the KeepAllWhitespace setting.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "lexkit/span.h"

namespace squeeze::html {

using StyleEffects = uint8_t;
inline constexpr StyleEffects kKeepInside = 1;   // white-space keeps spaces or line breaks
inline constexpr StyleEffects kInlineLevel = 2;  // display makes the element inline-level

// Looked up by string_view, so that a lookup builds no string.
struct NameHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using NameMap = std::unordered_map<std::string, StyleEffects, NameHash, std::equal_to<>>;

struct PageStyles {
  StyleEffects all = 0;  // effects of rules that may apply to every element
  // By lower-cased name: class and id too, since quirks mode matches them in any case. attrs:
  // elements that carry the attribute.
  NameMap types, classes, ids, attrs;

  bool Empty() const {
    return all == 0 && types.empty() && classes.empty() && ids.empty() && attrs.empty();
  }
};

// Reads the rules of one style sheet into `styles`. The sheet is scanned in place: the byte
// after it is borrowed for the sentinel and put back.
void AddStyleSheet(PageStyles& styles, lexkit::Span css);

// Finds the style elements of a document (anywhere: in the head, the body, inside svg, and
// also where they would not apply, which only over-approximates) and reads their sheets.
// Costs one scan for "<style" where a document has none.
PageStyles ScanPageStyles(lexkit::Span doc);

// The effects of the declarations of a style attribute (decoded: no character references).
StyleEffects DeclarationEffects(lexkit::Span css);

}  // namespace squeeze::html
