// The CSS minifier's property rules: what is known of a property, applied to the list of its
// value's tokens once each token is shortened on its own (value.cc).
//
// minifyProperty runs only for a value that the driver could take apart into single tokens
// and functions, never for one that holds a substitution (var() and the like, which the
// browser replaces only when it computes the value: "margin:var(--a) 1px var(--a)" is not
// "var(--a) 1px"), and not for font-weight in @font-face, where "bold" is kept as the browser
// keeps it. It drops values that state the default, replaces keywords by shorter equivalents
// and collapses the repeated sides of the four-side shorthands. The properties with rules:
// background, background-position, -repeat and -size, border and its four sides, box-shadow,
// font, font-family, font-weight, margin, padding, border-width, outline and -ms-filter.
// Keywords are recognised only as written in lower case ("font-weight:BOLD" stays).
#include <algorithm>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "lexkit/css/util.h"
#include "squeeze/common/common.h"
#include "squeeze/css/run.h"
#include "squeeze/css/table.h"

namespace squeeze::css::detail {
namespace {

// The properties whose keyword the rules look at: minifyProperty's, the integer ones and
// font-weight. Any other name may as well have no keyword.
constexpr Hash kRuleProperties[] = {lc::Ms_Filter,
                                    lc::Background,
                                    lc::Background_Position,
                                    lc::Background_Repeat,
                                    lc::Background_Size,
                                    lc::Border,
                                    lc::Border_Top,
                                    lc::Border_Right,
                                    lc::Border_Bottom,
                                    lc::Border_Left,
                                    lc::Box_Shadow,
                                    lc::Font,
                                    lc::Font_Family,
                                    lc::Font_Weight,
                                    lc::Margin,
                                    lc::Padding,
                                    lc::Border_Width,
                                    lc::Outline,
                                    lc::Z_Index,
                                    lc::Counter_Increment,
                                    lc::Counter_Reset,
                                    lc::Orphans,
                                    lc::Widows};

// Generic font families and CSS-wide keywords: as a family name they must stay quoted, or they
// would mean the keyword.
bool fontKeyword(std::string_view s) {
  static constexpr std::string_view kWords[] = {
      "inherit",    "initial",  "unset",         "revert",       "revert-layer", "default", "serif",
      "sans-serif", "cursive",  "fantasy",       "monospace",    "system-ui",    "emoji",   "math",
      "fangsong",   "ui-serif", "ui-sans-serif", "ui-monospace", "ui-rounded",   "auto"};
  for (std::string_view w : kWords) {
    if (equalFoldASCII(s, w)) return true;
  }
  return false;
}

// The math functions, which stand for a <length-percentage> wherever one may go.
bool isMathFunction(const Token& t) {
  if (t.TokenType != FunctionToken) return false;
  const std::string_view name = t.Data.view().substr(0, t.Data.len - 1);
  return equalFoldASCII(name, "calc") || equalFoldASCII(name, "min") ||
         equalFoldASCII(name, "max") || equalFoldASCII(name, "clamp");
}

// A <length-percentage> of a position or size: a unitless number is one only as a zero.
bool isLengthPercentage(const Token& t) {
  return t.TokenType == PercentageToken || t.TokenType == DimensionToken ||
         (t.TokenType == NumberToken && t.isZero()) || isMathFunction(t);
}

// The axis a position keyword names: left and right the horizontal one, top and bottom the
// vertical one, center either.
enum class Side : uint8_t { None, X, Y, Either };

Side sideOf(const Token& t) {
  if (t.TokenType != IdentToken) return Side::None;
  if (t.isIdent("left") || t.isIdent("right")) return Side::X;
  if (t.isIdent("top") || t.isIdent("bottom")) return Side::Y;
  if (t.isIdent("center")) return Side::Either;
  return Side::None;
}

// A position keyword in any case. The rules read only the lower-case ones; a position with
// another ("TOP left") is left as it came, but whole: taken apart, "left" alone would be
// rewritten as "0%", and "TOP 0%" is no position.
bool isPositionKeyword(const Token& t) {
  if (t.TokenType != IdentToken) return false;
  const std::string_view s = t.Data.view();
  return equalFoldASCII(s, "left") || equalFoldASCII(s, "right") || equalFoldASCII(s, "top") ||
         equalFoldASCII(s, "bottom") || equalFoldASCII(s, "center");
}

// One axis of a position as written: the keyword it is measured from (none for a bare
// <length-percentage>, which is measured from the left or the top) and the offset (none after
// a keyword alone).
struct Axis {
  const Token* edge = nullptr;
  const Token* offset = nullptr;
};

const Token kCenter = {IdentToken, text("center"), {}, nullptr};

// Reads one layer of a position into its two axes, as the browser reads it:
//   1 value   "top" is center top; a keyword or length otherwise is x, with y center
//   2 values  two keywords in either order when they name different axes ("center right" is
//             x right, y center; "top left" is x left, y top); with a length, x comes first
//             and y second ("left 10px" is x left, y 10px; "top 10px" is no position)
//   3, 4      two keywords in either order, each but center followed by an optional offset
//             ("right 10px top", "bottom 10px center", "top 5% right 10px")
// False for anything else, which is left as it came.
bool readPosition(const std::vector<Token>& v, Axis& x, Axis& y) {
  // Puts two keyword groups on their axes; false when both name the same one.
  auto place = [&](const Axis& a, Side sa, const Axis& b, Side sb) {
    if ((sa == Side::X || sa == Side::Either) && (sb == Side::Y || sb == Side::Either)) {
      x = a;
      y = b;
    } else if ((sa == Side::Y || sa == Side::Either) && (sb == Side::X || sb == Side::Either)) {
      x = b;
      y = a;
    } else {
      return false;
    }
    return true;
  };
  switch (v.size()) {
    case 1: {
      const Side s = sideOf(v[0]);
      if (s == Side::Y) {
        x = {&kCenter, nullptr};
        y = {&v[0], nullptr};
      } else if (s != Side::None) {
        x = {&v[0], nullptr};
        y = {&kCenter, nullptr};
      } else if (isLengthPercentage(v[0])) {
        x = {nullptr, &v[0]};
        y = {&kCenter, nullptr};
      } else {
        return false;
      }
      return true;
    }
    case 2: {
      const Side sa = sideOf(v[0]), sb = sideOf(v[1]);
      if (sa != Side::None && sb != Side::None) {
        return place({&v[0], nullptr}, sa, {&v[1], nullptr}, sb);
      }
      const bool xOk =
          sa == Side::X || sa == Side::Either || (sa == Side::None && isLengthPercentage(v[0]));
      const bool yOk =
          sb == Side::Y || sb == Side::Either || (sb == Side::None && isLengthPercentage(v[1]));
      if (!xOk || !yOk) return false;
      x = sa != Side::None ? Axis{&v[0], nullptr} : Axis{nullptr, &v[0]};
      y = sb != Side::None ? Axis{&v[1], nullptr} : Axis{nullptr, &v[1]};
      return true;
    }
    case 3:
    case 4: {
      Axis groups[2];
      Side sides[2];
      size_t i = 0;
      for (int g = 0; g < 2; g++) {
        if (i >= v.size()) return false;
        sides[g] = sideOf(v[i]);
        if (sides[g] == Side::None) return false;
        groups[g].edge = &v[i++];
        if (i < v.size() && sideOf(v[i]) == Side::None) {
          if (sides[g] == Side::Either || !isLengthPercentage(v[i])) return false;
          groups[g].offset = &v[i++];
        }
      }
      return i == v.size() && place(groups[0], sides[0], groups[1], sides[1]);
    }
    default:
      return false;
  }
}

bool isPercentage(const Token& t, std::string_view s) {
  return t.TokenType == PercentageToken && is(t.Data, s);
}

// The axis as one <length-percentage> from the left or the top that the browser computes
// alike, or false when it has none: a non-zero offset from the right or the bottom computes to
// calc(100% - offset). Keywords give percentages, never bare zeros: "left" computes to 0%,
// "left 0" to 0px; "right 0" and "right 0%" compute to 100%.
bool plainAxis(const Axis& a, Token& out) {
  if (!a.edge) {
    out = *a.offset;
    return true;
  }
  const Token& e = *a.edge;
  if (e.isIdent("center")) {
    out = percentage("50%", e);
    return true;
  }
  const bool near = e.isIdent("left") || e.isIdent("top");
  if (!a.offset) {
    out = percentage(near ? "0%" : "100%", e);
    return true;
  }
  if (near) {
    out = *a.offset;
    return true;
  }
  if (a.offset->isZero() || isPercentage(*a.offset, "0%")) {
    out = percentage("100%", e);
    return true;
  }
  return false;
}

// One layer of a position (background-position, the position in background), in its
// shortest form that computes the same:
//   both axes plain   "x y", "x" when y is 50%, "top" and "bottom" for 50% 0% and 50% 100%
//   otherwise         the edge form with the axes in order, a plain axis as its keyword
//                     alone where it is one ("right 10px top 0%" is "right 10px top")
void positionRule(std::vector<Token>& v) {
  Axis x, y;
  if (!readPosition(v, x, y)) return;
  Token px, py;
  const bool plainX = plainAxis(x, px), plainY = plainAxis(y, py);
  std::vector<Token> out;
  if (plainX && plainY) {
    if (isPercentage(py, "50%")) {
      out = {px};
    } else if (isPercentage(px, "50%") && isPercentage(py, "0%")) {
      out = {ident("top", py)};
    } else if (isPercentage(px, "50%") && isPercentage(py, "100%")) {
      out = {ident("bottom", py)};
    } else {
      out = {px, py};
    }
  } else {
    auto axis = [&out](const Axis& a, bool plain, const Token& p, std::string_view near,
                       std::string_view far) {
      if (!plain) {
        out.push_back(*a.edge);
        out.push_back(*a.offset);
      } else if (isPercentage(p, "0%")) {
        out.push_back(ident(near, p));
      } else if (isPercentage(p, "50%")) {
        out.push_back(ident("center", p));
      } else if (isPercentage(p, "100%")) {
        out.push_back(ident(far, p));
      } else {
        out.push_back(ident(near, p));
        out.push_back(p);
      }
    };
    axis(x, plainX, px, "left", "right");
    axis(y, plainY, py, "top", "bottom");
  }
  v.swap(out);
}

bool isRepeatKeyword(const Token& t) {
  return t.isIdent("repeat") || t.isIdent("no-repeat") || t.isIdent("space") || t.isIdent("round");
}

// Two repeat keywords in their shortest form (one or two tokens).
void repeatRule(std::vector<Token>& v) {
  if (v.size() != 2 || v[0].TokenType != IdentToken || v[1].TokenType != IdentToken) return;
  if (v[0].Equal(v[1])) {
    v.resize(1);
  } else if (v[0].isIdent("repeat") && v[1].isIdent("no-repeat")) {
    v = {ident("repeat-x", v[0])};
  } else if (v[0].isIdent("no-repeat") && v[1].isIdent("repeat")) {
    v = {ident("repeat-y", v[0])};
  }
}

bool isSizeValue(const Token& t) {
  return t.TokenType == NumberToken || t.TokenType == PercentageToken ||
         t.TokenType == DimensionToken || isMathFunction(t) || t.isIdent("auto") ||
         t.isIdent("cover") || t.isIdent("contain");
}

bool isPositionValue(const Token& t) {
  return t.TokenType == NumberToken || t.TokenType == PercentageToken ||
         t.TokenType == DimensionToken || isMathFunction(t) || isPositionKeyword(t);
}

// One layer of the background shorthand, in place.
void backgroundLayer(std::vector<Token>& v) {
  // The size after a slash: "/auto" and "/auto auto" are the default and go; "50% auto" is
  // "50%"; any other size stays whole ("center / auto 16px").
  bool slash = false;
  for (size_t i = 0; i < v.size(); i++) {
    if (!isDelim(v[i].TokenType, v[i].Data, '/')) continue;
    size_t k = 0;
    while (k < 2 && i + 1 + k < v.size() && isSizeValue(v[i + 1 + k])) k++;
    if (k == 0) {
      slash = true;
      continue;
    }
    bool allAuto = true;
    for (size_t j = 0; j < k; j++) allAuto &= v[i + 1 + j].isIdent("auto");
    if (allAuto) {
      v.erase(v.begin() + ptrdiff_t(i), v.begin() + ptrdiff_t(i + 1 + k));
      slash = false;
      i--;
      continue;
    }
    if (k == 2 && v[i + 2].isIdent("auto")) v.erase(v.begin() + ptrdiff_t(i) + 2);
    slash = true;
  }

  ptrdiff_t paddingBox = -1;
  for (size_t i = 0; i < v.size();) {
    Token& t = v[i];
    if (isRepeatKeyword(t)) {
      std::vector<Token> r{t};
      if (i + 1 < v.size() && isRepeatKeyword(v[i + 1])) r.push_back(v[i + 1]);
      const size_t taken = r.size();
      repeatRule(r);
      v.erase(v.begin() + ptrdiff_t(i), v.begin() + ptrdiff_t(i + taken));
      if (r.size() == 1 && r[0].isIdent("repeat")) continue;
      v.insert(v.begin() + ptrdiff_t(i), r.begin(), r.end());
      i += r.size();
    } else if (t.isIdent("padding-box")) {
      if (paddingBox < 0) paddingBox = ptrdiff_t(i);
      i++;
    } else if (t.isIdent("border-box") && paddingBox >= 0) {
      v.erase(v.begin() + ptrdiff_t(i));
      v.erase(v.begin() + paddingBox);
      i--;
      paddingBox = -1;
    } else if (t.isIdent("scroll") || t.isIdent("none") ||
               (t.TokenType == HashToken && is(t.Data, transparentBytes))) {
      v.erase(v.begin() + ptrdiff_t(i));
    } else if (isDelim(t.TokenType, t.Data, '/')) {
      // The size after it is no position: "0 0/50% 50%" is not "0 0/50%".
      for (i++; i < v.size() && isSizeValue(v[i]); i++) {
      }
    } else if (isPositionValue(t)) {
      size_t j = i;
      while (j < v.size() && isPositionValue(v[j])) j++;
      std::vector<Token> pos(v.begin() + ptrdiff_t(i), v.begin() + ptrdiff_t(j));
      positionRule(pos);
      v.erase(v.begin() + ptrdiff_t(i), v.begin() + ptrdiff_t(j));
      // The initial position goes, unless a size after it needs it.
      if (!slash && pos.size() == 2 && pos[0].TokenType == PercentageToken &&
          is(pos[0].Data, "0%") && pos[0].Equal(pos[1])) {
        continue;
      }
      v.insert(v.begin() + ptrdiff_t(i), pos.begin(), pos.end());
      i += pos.size();
    } else {
      i++;
    }
  }
}

// Applies a rule to each comma-separated layer of v.
template <class Rule>
void perLayer(std::vector<Token>& v, Rule rule, bool emptyIsNone) {
  std::vector<Token> out, layer;
  const Token* comma = nullptr;  // the comma before this layer
  for (size_t i = 0; i <= v.size(); i++) {
    if (i < v.size() && v[i].TokenType != CommaToken) {
      layer.push_back(v[i]);
      continue;
    }
    // A layer that its rule empties is "none", standing where its first token stood.
    const Token first = layer.empty() ? Token{IdentToken, {}, {}, nullptr} : layer[0];
    rule(layer);
    if (layer.empty() && emptyIsNone) layer.push_back(ident("none", first));
    if (comma) out.push_back(*comma);
    out.insert(out.end(), layer.begin(), layer.end());
    layer.clear();
    if (i < v.size()) comma = &v[i];
  }
  v.swap(out);
}

void fontFamilyRule(std::vector<Token>& v, size_t from) {
  for (size_t i = from; i < v.size(); i++) {
    Token& t = v[i];
    if (t.TokenType != StringToken || t.Data.len <= 2 || t.Data.back() != t.Data[0]) continue;
    Span content = t.Data.sub(1, t.Data.len - 1);
    if (unquotableFamily(content)) rewrite(t, IdentToken, content);
  }
}

void fourSides(std::vector<Token>& v) {
  switch (v.size()) {
    case 2:
      if (v[0].Equal(v[1])) v.resize(1);
      break;
    case 3:
      if (v[0].Equal(v[1]) && v[0].Equal(v[2])) {
        v.resize(1);
      } else if (v[0].Equal(v[2])) {
        v.resize(2);
      }
      break;
    case 4:
      if (v[0].Equal(v[1]) && v[0].Equal(v[2]) && v[0].Equal(v[3])) {
        v.resize(1);
      } else if (v[0].Equal(v[2]) && v[1].Equal(v[3])) {
        v.resize(2);
      } else if (v[1].Equal(v[3])) {
        v.resize(3);
      }
      break;
    default:
      break;
  }
}

void removeIdents(std::vector<Token>& v, std::initializer_list<std::string_view> words) {
  const Token first = v[0];
  std::erase_if(v, [&](const Token& t) {
    if (t.TokenType != IdentToken) return false;
    for (std::string_view w : words) {
      if (is(t.Data, w)) return true;
    }
    return false;
  });
  if (v.empty()) v.push_back(ident("none", first));
}

bool isFontSizeKeyword(const Token& t) {
  if (t.TokenType != IdentToken) return false;
  static constexpr std::string_view kWords[] = {"xx-small", "x-small", "small",   "smaller",
                                                "medium",   "large",   "larger",  "x-large",
                                                "xx-large", "inherit", "initial", "unset"};
  for (std::string_view w : kWords) {
    if (is(t.Data, w)) return true;
  }
  return false;
}

void fontRule(std::vector<Token>& v) {
  if (v.size() < 2) return;
  size_t start = v.size() - 1;
  for (size_t k = 2; k < v.size(); k++) {
    if (v[k].TokenType == CommaToken) {
      start = k - 2;
      break;
    }
  }
  size_t i = start;
  while (i > 0) {
    if (isDelim(v[i - 1].TokenType, v[i - 1].Data, '/')) break;
    const Token& t = v[i];
    if (t.TokenType == IdentToken) {
      if (isFontSizeKeyword(t)) break;
      i--;
    } else if (t.TokenType == StringToken) {
      i--;
    } else {
      break;
    }
  }
  fontFamilyRule(v, i + 1);
  if (i == 0) return;
  if (i > 1 && isDelim(v[i - 1].TokenType, v[i - 1].Data, '/')) {
    if (v[i].isIdent("normal")) v.erase(v.begin() + ptrdiff_t(i) - 1, v.begin() + ptrdiff_t(i) + 1);
    i -= 2;
  }
  for (size_t k = i; k-- > 0;) {
    if (v[k].isIdent("normal") || (v[k].TokenType == NumberToken && is(v[k].Data, "400"))) {
      v.erase(v.begin() + ptrdiff_t(k));
    } else if (v[k].isIdent("bold")) {
      v[k] = number("700", v[k]);
    }
  }
}

PropertyFilter makePropertyFilter() {
  PropertyFilter f;
  for (Hash h : kRuleProperties) {
    const std::string_view s = lc::String(h);
    f.first[s.size()] |= 1u << (s.front() & 31);
    f.last[s.size()] |= 1u << (s.back() & 31);
  }
  return f;
}

}  // namespace

const PropertyFilter propertyFilter = makePropertyFilter();

// Whether the content of a quoted family name may stand without its quotes: plain
// identifiers separated by single spaces, none of them a keyword.
bool unquotableFamily(Span content) {
  if (content.len == 0) return false;
  size_t start = 0;
  for (size_t i = 0; i <= content.len; i++) {
    if (i < content.len && content[i] != ' ') continue;
    Span part = content.sub(start, i);
    if (part.len == 0 || fontKeyword(part.view()) || !lc::IsIdent(part)) return false;
    start = i + 1;
  }
  return true;
}

void shortener::minifyProperty(const Property& prop, std::vector<Token>& v) {
  switch (prop.hash) {
    case lc::Ms_Filter: {
      static constexpr std::string_view kPrefix =
          "progid:DXImageTransform.Microsoft.Alpha(Opacity=";
      Token& t = v[0];
      if (t.TokenType == StringToken && t.Data.len >= 50 &&
          t.Data.view().substr(1, kPrefix.size()) == kPrefix) {
        // 'progid:...Alpha(Opacity=80)' is 'alpha(opacity=80)', written over the string.
        const size_t rest = t.Data.len - 1 - kPrefix.size();
        std::memmove(t.Data.ptr + 15, t.Data.ptr + 1 + kPrefix.size(), rest);
        std::memcpy(t.Data.ptr + 1, "alpha(opacity=", 14);
        t.Data = t.Data.first(15 + rest);
      }
      break;
    }
    case lc::Background:
      perLayer(v, backgroundLayer, true);
      break;
    case lc::Background_Position:
      perLayer(v, positionRule, false);
      break;
    case lc::Background_Repeat:
      repeatRule(v);
      break;
    case lc::Background_Size:
      if (v.size() == 2 && v[1].isIdent("auto")) v.resize(1);
      break;
    case lc::Border:
    case lc::Border_Top:
    case lc::Border_Right:
    case lc::Border_Bottom:
    case lc::Border_Left:
      removeIdents(v, {"currentcolor", "medium", "none"});
      break;
    case lc::Box_Shadow:
      if (v.size() == 4 && v[0].isZero() && v[1].isZero() && v[2].isZero() && v[3].isZero()) {
        v.resize(2);
      }
      break;
    case lc::Font:
      fontRule(v);
      break;
    case lc::Font_Family:
      fontFamilyRule(v, 0);
      break;
    case lc::Font_Weight:
      if (v.size() == 1 && v[0].isIdent("normal")) {
        v[0] = number("400", v[0]);
      } else if (v.size() == 1 && v[0].isIdent("bold")) {
        v[0] = number("700", v[0]);
      }
      break;
    case lc::Margin:
    case lc::Padding:
    case lc::Border_Width:
      fourSides(v);
      break;
    case lc::Outline:
      removeIdents(v, {"none", "medium"});
      break;
    default:
      break;
  }
}

}  // namespace squeeze::css::detail
