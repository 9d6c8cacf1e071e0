// The CSS minifier's driver, value shortening and property rules.
//
// minifyGrammar pulls one unit at a time from the parser and writes it at once: at-rules and
// selectors nearly as the parser handed them, declarations through minifyDeclaration. A ';' is
// owed after every declaration and written only before the next unit, so the last declaration
// of a block goes without one.
//
// A declaration's value is "simple" when it is single tokens and functions separated by
// whitespace, commas and slashes. Only simple values are rewritten: each token by shortenToken
// (in place in the input buffer where the shorter form fits, or replaced by a constant text),
// then the list by minifyProperty, which knows the property. Anything else (brackets, a
// function nested in a function, tokens not separated) is written as the parser normalised
// it.
//
// The output goes straight into the registry's buffer::Writer when that is the writer given;
// any other writer receives it in chunks, and its first error ends the run.
#include "squeeze/css/css.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lexkit/buffer/writer.h"
#include "lexkit/css/lex.h"
#include "lexkit/css/parse.h"
#include "lexkit/css/util.h"
#include "lexkit/parse_error.h"
#include "lexkit/util.h"
#include "squeeze/common/common.h"
#include "squeeze/css/table.h"

namespace squeeze::css {
namespace {

namespace lc = lexkit::css;
using lc::GrammarType;
using lc::Hash;
using lc::TokenType;
using lexkit::Err;
using lexkit::Span;
using enum lc::TokenType;

// ---- Constant texts ---------------------------------------------------------------------------

// A span over a constant text. Constant spans are only ever written out: nothing rewrites a
// token that minifyProperty or the colour tables put in place.
Span text(std::string_view s) {
  return Span(reinterpret_cast<uint8_t*>(const_cast<char*>(s.data())), s.size());
}

bool is(Span d, std::string_view s) {
  return d.view() == s;
}
bool isDelim(TokenType tt, Span d, uint8_t c) {
  return tt == DelimToken && d.len == 1 && d[0] == c;
}

// Lower-cases ASCII letters in place, writing only the bytes that change.
void toLower(Span b) {
  for (uint8_t& c : b) {
    if (uint8_t(c - 'A') < 26) c += 32;
  }
}

bool equalFoldASCII(std::string_view a, std::string_view lowerB) {
  if (a.size() != lowerB.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
    if (c != lowerB[i]) return false;
  }
  return true;
}

// ---- Output -----------------------------------------------------------------------------------

// The output: collected in a buffer of its own and handed to the writer a chunk at a time, so
// that the many short writes of a run (a name, a colon, a number) are plain stores. A write of
// at most 16 bytes from a span with room for 16 copies 16 bytes at once and keeps n of them.
// The common writes are inline and take the span's fields one by one: a span passed whole
// goes through memory, and read back at once it would wait for the stores that made it.
class Out {
 public:
  explicit Out(lexkit::io::Writer& w)
      : w_(w), bw_(dynamic_cast<lexkit::buffer::Writer*>(&w)), buf_(kChunk + kSlack) {
    at_ = buf_.data();
    chunkEnd_ = at_ + kChunk;
  }

  [[gnu::always_inline]] void write(Span s) { write(s.ptr, s.len, s.cap); }
  void write(std::string_view s) {
    writeSlow(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  }
  [[gnu::always_inline]] void write(const uint8_t* p, size_t n, size_t cap) {
    if (n && p[0] == '*') [[unlikely]]
      apart();
    // at_ is below chunkEnd_ between writes, so kSlack bytes always fit.
    if (n <= kSlack && cap >= kSlack) {
      std::memcpy(at_, p, kSlack);
      at_ += n;
      if (at_ >= chunkEnd_) [[unlikely]]
        flush();
      return;
    }
    writeSlow(p, n);
  }
  void write(const uint8_t* p, size_t n) { writeSlow(p, n); }
  [[gnu::always_inline]] void byte(uint8_t c) {
    if (c == '*') [[unlikely]]
      apart();
    *at_++ = c;
    if (at_ >= chunkEnd_) [[unlikely]]
      flush();
  }

  // Hands what is pending to the writer; the first write error is kept and returned.
  Err flush() {
    uint8_t* const base = buf_.data();
    if (at_ > base) {
      last_ = at_[-1];
      hand(base, size_t(at_ - base));
    }
    at_ = base;
    return err_;
  }
  const Err& err() const { return err_; }
  // The last byte written, or 0 before the first.
  uint8_t last() const { return at_ > buf_.data() ? at_[-1] : last_; }

 private:
  static constexpr size_t kChunk = 1 << 16;
  static constexpr size_t kSlack = 16;

  // A "/" and a "*" written side by side would open a comment that swallows what follows
  // ("a{b:c / *d}"): wherever the blanks between two tokens went, a space keeps them apart.
  void apart() {
    if (last() == '/') *at_++ = ' ';  // kSlack leaves room for it
  }

  void writeSlow(const uint8_t* p, size_t n) {
    if (n == 0) return;
    if (p[0] == '*') apart();
    if (n > size_t(chunkEnd_ + kSlack - at_)) {
      flush();
      if (n > kChunk) {
        last_ = p[n - 1];
        return hand(p, n);
      }
    }
    if (n <= kSlack) {
      // Constant texts and tokens at the very end of the input, which have no room after
      // them: a loop costs less than a call for these few bytes.
      for (size_t i = 0; i < n; i++) at_[i] = p[i];
    } else {
      std::memcpy(at_, p, n);
    }
    at_ += n;
    if (at_ >= chunkEnd_) flush();
  }

  void hand(const uint8_t* p, size_t n) {
    if (err_) return;
    if (bw_) {
      bw_->Append(p, n);
      return;
    }
    lexkit::io::WriteResult r = w_.Write(p, n);
    if (r.err) err_ = r.err;
  }

  lexkit::io::Writer& w_;
  lexkit::buffer::Writer* bw_;  // the registry's writer: never fails
  std::vector<uint8_t> buf_;    // pending bytes up to at_; room for kSlack more past kChunk
  uint8_t* at_;
  uint8_t* chunkEnd_;
  uint8_t last_ = 0;  // the last byte handed to the writer
  Err err_;
};

// ---- Value tokens -----------------------------------------------------------------------------

// A token of a declaration's value. A function carries the parser's tokens of the whole
// function, from the function token through its ")".
struct Token {
  lc::TokenType TokenType;
  Span Data;
  std::span<const lc::Token> Components;

  bool Equal(const Token& o) const {
    if (TokenType != o.TokenType || Data.view() != o.Data.view()) return false;
    if (Components.size() != o.Components.size()) return false;
    for (size_t i = 0; i < Components.size(); i++) {
      if (Components[i].TokenType != o.Components[i].TokenType ||
          Components[i].Data.view() != o.Components[i].Data.view()) {
        return false;
      }
    }
    return true;
  }
  bool isIdent(std::string_view s) const { return TokenType == IdentToken && Data.view() == s; }
  bool isZero() const { return Data.len == 1 && Data[0] == '0'; }
};

Token ident(std::string_view s) {
  return {IdentToken, text(s), {}};
}
Token number(std::string_view s) {
  return {NumberToken, text(s), {}};
}
Token percentage(std::string_view s) {
  return {PercentageToken, text(s), {}};
}

// ---- Properties -------------------------------------------------------------------------------

// What the rules need to know of a declaration's property.
struct Property {
  Hash hash = 0;                // the keyword of the whole (lower-cased) name, or 0
  bool integer = false;         // z-index and the like: numbers are left as written
  bool keepColorNames = false;  // names there are names: "font-family: Black", "animation: white"
  bool keepZeroUnit = false;    // a unitless zero is a number there: flex, tab-size, ...
};

// The name without a vendor prefix: "-webkit-flex" is flex.
std::string_view unprefixed(std::string_view name) {
  if (name.size() > 1 && name[0] == '-') {
    size_t dash = name.find('-', 1);
    if (dash != std::string_view::npos) return name.substr(dash + 1);
  }
  return name;
}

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

// For each length, the first and the last bytes (by their low five bits) of those names: a
// name that fails it is none of them, and needs no keyword lookup.
struct PropertyFilter {
  uint32_t first[lc::Hash_maxLen + 1] = {};
  uint32_t last[lc::Hash_maxLen + 1] = {};
  bool maybe(Span name) const {
    return name.len > 0 && name.len <= lc::Hash_maxLen && (first[name.len] >> (name[0] & 31) & 1) &&
           (last[name.len] >> (name.back() & 31) & 1);
  }
};
PropertyFilter makePropertyFilter() {
  PropertyFilter f;
  for (Hash h : kRuleProperties) {
    const std::string_view s = lc::String(h);
    f.first[s.size()] |= 1u << (s.front() & 31);
    f.last[s.size()] |= 1u << (s.back() & 31);
  }
  return f;
}
const PropertyFilter propertyFilter = makePropertyFilter();

Property classify(Span name) {
  Property p;
  p.hash = propertyFilter.maybe(name) ? lc::ToHash(name) : 0;
  p.integer = p.hash == lc::Z_Index || p.hash == lc::Counter_Increment ||
              p.hash == lc::Counter_Reset || p.hash == lc::Orphans || p.hash == lc::Widows;
  const std::string_view n = unprefixed(name.view());
  if (n.empty()) return p;
  switch (n[0]) {
    case 'a':
      p.keepColorNames = n == "animation" || n == "animation-name";
      break;
    case 'b':
      p.keepZeroUnit = n == "border-image" || n == "border-image-width" ||
                       n == "border-image-outset" || n == "box-flex";
      break;
    case 'c':
      p.keepColorNames = n == "counter-reset" || n == "counter-increment" || n == "counter-set" ||
                         n == "container" || n == "container-name";
      break;
    case 'f':
      p.keepColorNames = n == "font" || n == "font-family";
      p.keepZeroUnit = n == "flex";
      break;
    case 'g':
      p.keepColorNames = n.starts_with("grid");
      break;
    case 'l':
      p.keepColorNames = n == "list-style" || n == "list-style-type";
      break;
    case 'm':
      p.keepZeroUnit = n == "mask-border" || n == "mask-border-width" ||
                       n == "mask-border-outset" || n == "mask-box-image" ||
                       n == "mask-box-image-width" || n == "mask-box-image-outset";
      break;
    case 'p':
      p.keepColorNames = n == "page";
      break;
    case 't':
      p.keepColorNames = n == "transition" || n == "transition-property";
      p.keepZeroUnit = n == "tab-size";
      break;
    case 'v':
      p.keepColorNames = n == "view-transition-name" || n == "view-transition-class";
      break;
    case 'w':
      p.keepColorNames = n == "will-change";
      break;
    default:
      break;
  }
  return p;
}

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

// ---- The run ----------------------------------------------------------------------------------

class cssMinifier {
 public:
  cssMinifier(const minify::M& m, Out& w, lc::Parser& p, const Minifier& o)
      : m(m), w(w), p(p), o(o) {
    valuesBuffer.reserve(16);
  }

  Err minifyGrammar();

 private:
  void minifySelectors(std::span<const lc::Token> values);
  void minifyDeclaration(Span property, std::span<const lc::Token> components);
  void shortenToken(const Property& prop, Token& t);
  Span shortenNumber(Span num);
  Span shortenURL(Span data);
  void minifyFunction(std::span<const lc::Token> values, int depth = 0);
  Span shortenMantissa(TokenType tt, Span d);
  void writeComponents(std::span<const lc::Token> values, bool colors, int depth);
  void minifyColorAsHex(const uint8_t rgba[4]);
  void minifyProperty(const Property& prop, std::vector<Token>& values);
  void writeToken(TokenType tt, Span d);
  void writeTokens(std::span<const lc::Token> values);
  // Appends a value token to valuesBuffer field by field: the parser has only just stored the
  // token, and a copy of it whole would wait for those stores.
  [[gnu::always_inline]] void pushValue(const lc::Token& t, std::span<const lc::Token> components) {
    Token& v = valuesBuffer.emplace_back();
    v.TokenType = t.TokenType;
    v.Data.ptr = t.Data.ptr;
    v.Data.len = t.Data.len;
    v.Data.cap = t.Data.cap;
    v.Components = components;
  }

  const minify::M& m;
  Out& w;
  lc::Parser& p;
  const Minifier& o;
  std::vector<Token> valuesBuffer;
  // One entry per open block: whether its declarations are @font-face descriptors, where
  // "font-weight: bold" stays (the browser keeps the keyword; as a property it computes to
  // 700).
  std::vector<bool> descriptors;
  std::vector<lc::Token> scratch;  // a colour function's tokens, shortened in place
};

// Removes every backslash and the line break after it from a quoted string, in place: an
// escaped line break continues the string and stands for nothing.
Span removeStringNewlinex(Span data) {
  if (data.len < 3) return data;
  size_t i = 1;
  for (; i + 2 < data.len; i++) {
    if (data[i] == '\\' && (data[i + 1] == '\n' || data[i + 1] == '\r' || data[i + 1] == '\f')) {
      break;
    }
    if (data[i] == '\\') i++;  // an escaped backslash escapes nothing after it
  }
  if (i + 2 >= data.len) return data;
  size_t wr = i;
  for (size_t rd = i; rd < data.len;) {
    if (data[rd] == '\\' && rd + 1 < data.len &&
        (data[rd + 1] == '\n' || data[rd + 1] == '\r' || data[rd + 1] == '\f')) {
      rd += data[rd + 1] == '\r' && rd + 2 < data.len && data[rd + 2] == '\n' ? 3 : 2;
      continue;
    }
    if (data[rd] == '\\' && rd + 1 < data.len) {
      data[wr++] = data[rd++];
    }
    data[wr++] = data[rd++];
  }
  return data.first(wr);
}

// The end of the decimal digits in num from i on.
inline size_t digitsEnd(Span num, size_t i) {
  while (i < num.len && uint8_t(num[i] - '0') < 10) i++;
  return i;
}

Span cssMinifier::shortenNumber(Span num) {
  // The common numbers are settled here without the general shortening, which gives the same
  // bytes for them: plain integers without a sign or a leading zero and "0" are as short as
  // they get, and with every decimal kept so are "1.25" and ".5" (a fraction that ends in a
  // digit other than 0), while "0.5" loses its 0.
  if (num.len == 0) return num;
  const size_t sign = num[0] == '-' ? 1 : 0;
  if (sign == 0 && uint8_t(num[0] - '1') < 9) {
    const size_t i = digitsEnd(num, 1);
    if (i == num.len) return num;
    if (o.Decimals < 0 && num[i] == '.' && digitsEnd(num, i + 1) == num.len && i + 1 < num.len &&
        num.back() != '0') {
      return num;
    }
  } else if (num.len == 1 && num[0] == '0') {
    return num;
  } else if (o.Decimals < 0 && num.len > sign + 1) {
    // "[-].5" and "[-]0.5": the dot, then digits that neither begin nor end with a 0.
    const bool zero = num[sign] == '0';
    const size_t dot = sign + (zero ? 1 : 0);
    if (dot + 1 < num.len && num[dot] == '.' && uint8_t(num[dot + 1] - '1') < 9 &&
        digitsEnd(num, dot + 1) == num.len && num.back() != '0') {
      if (!zero) return num;
      std::memmove(num.ptr + sign, num.ptr + sign + 1, num.len - sign - 1);
      return num.first(num.len - 1);
    }
  }
  bool plain = true;  // written as an integer: never given an exponent
  for (uint8_t c : num) {
    if (c == '.' || c == 'e' || c == 'E') plain = false;
  }
  if (o.KeepCSS2 || plain) return common::Decimal(num, o.Decimals);
  return common::Number(num, o.Decimals);
}

// url(...) in its shortest form, written over the token's own bytes (never longer).
Span cssMinifier::shortenURL(Span data) {
  const size_t open = data.view().find('(');
  if (open == std::string_view::npos) return data;
  // "URL(" and "u\rl(" are url( too.
  const bool closed = data.back() == ')' && data.len > open + 1;
  Span content = lexkit::TrimWhitespace(data.sub(open + 1, closed ? data.len - 1 : data.len));
  if (!closed && content.len > 0 && content.back() == '\\') return data;  // "url(a\" at the end
  if (data.len <= 10 && open == 3) {
    toLower(data.first(3));
    return data;
  }
  if (content.len == 0) {
    std::memcpy(data.ptr, "url()", 5);
    return data.first(5);
  }
  uint8_t delim = '"';
  if (content[0] == '"' || content[0] == '\'') {
    delim = content[0];
    if (content.len < 2 || content.back() != delim) return data;  // unterminated
    content = removeStringNewlinex(content);
    content = content.sub(1, content.len - 1);
  }

  std::vector<uint8_t> uri;  // a shorter data URI, when the content is one
  bool changed = false;
  if (content.len > 5 && std::memcmp(content.ptr, "data:", 5) == 0) {
    uri = common::DataURI(m, content);
    changed = uri.size() < content.len;
  }
  const Span out = changed ? Span::Of(uri) : content;
  const bool unquoted = lc::IsURLUnquoted(out);
  if (!unquoted && changed) {
    // Content that came in quotes goes back in them as it was; a data URI written anew must
    // not hold what a string cannot.
    for (uint8_t c : out) {
      if (c == delim || c == '\\' || c == '\n' || c == '\r' || c == '\f') return data;
    }
  }
  const size_t need = 5 + out.len + (unquoted ? 0 : 2);
  if (need > data.len) return data;
  // Content lies after "url(" in the same bytes, so moving it down first is safe.
  uint8_t* d = data.ptr;
  size_t at = 4;
  if (!unquoted) at++;
  std::memmove(d + at, out.ptr, out.len);
  std::memcpy(d, "url(", 4);
  if (!unquoted) {
    d[4] = delim;
    d[at + out.len] = delim;
  }
  d[need - 1] = ')';
  return data.first(need);
}

void cssMinifier::shortenToken(const Property& prop, Token& t) {
  Span d = t.Data;
  switch (t.TokenType) {
    case NumberToken:
      if (!prop.integer) t.Data = shortenNumber(d);
      return;
    case PercentageToken: {
      Span num = shortenNumber(d.first(d.len - 1));
      num.ptr[num.len] = '%';
      t.Data = d.first(num.len + 1);
      return;
    }
    case DimensionToken: {
      const size_t numLen = lexkit::Number(d);
      Span unit = d.sub(numLen);
      toLower(unit);
      Span num = shortenNumber(d.first(numLen));
      if (num.len == 1 && num[0] == '0' && !prop.keepZeroUnit &&
          optionalZeroDimension(unit.view())) {
        // A number now, so that "0px 1px 0 1px" sees two equal zeros.
        t = {NumberToken, d.first(1), {}};
        return;
      }
      std::memmove(d.ptr + num.len, unit.ptr, unit.len);
      t.Data = d.first(num.len + unit.len);
      return;
    }
    case IdentToken: {
      if (prop.keepColorNames || d.len < 5 || d.len > 20 || !MaybeColorName(d.ptr, d.len)) return;
      uint8_t lower[20];
      for (size_t i = 0; i < d.len; i++) lower[i] = d[i] >= 'A' && d[i] <= 'Z' ? d[i] + 32 : d[i];
      const Hash h = lc::ToHash(lower, d.len);
      if (std::string_view hex = ShortenColorName(h); !hex.empty()) {
        t = {HashToken, text(hex), {}};
        return;
      }
      if (h == lc::Transparent && !o.KeepCSS2) t = {HashToken, text(transparentBytes), {}};
      return;
    }
    case HashToken: {
      toLower(d);
      if (d.len == 9 && d[7] == d[8]) {
        if (d[7] == 'f') {
          d = d.first(7);
        } else if (d[7] == '0' && d.view() == "#00000000") {
          // Only black: a transparent colour keeps its channels (#ff000000 computes to
          // rgba(255, 0, 0, 0), and transitions from it go through red).
          t = {HashToken, text(transparentBytes), {}};
          return;
        }
      }
      if (std::string_view name = ShortenColorHex(d.view()); !name.empty()) {
        t = {IdentToken, text(name), {}};
        return;
      }
      if (d.len == 7 && d[1] == d[2] && d[3] == d[4] && d[5] == d[6]) {
        d[2] = d[3];
        d[3] = d[5];
        d = d.first(4);
      } else if (d.len == 9 && d[1] == d[2] && d[3] == d[4] && d[5] == d[6] && d[7] == d[8]) {
        d[2] = d[3];
        d[3] = d[5];
        d[4] = d[7];
        d = d.first(5);
      }
      t.Data = d;
      return;
    }
    case StringToken:
      t.Data = removeStringNewlinex(d);
      return;
    case URLToken:
      t.Data = shortenURL(d);
      return;
    default:
      return;
  }
}

// ---- Colour functions -------------------------------------------------------------------------

// The value of a number token's text (exponent notation included), or NaN.
double parseNumber(Span d) {
  double v = std::nan("");
  const char* b = reinterpret_cast<const char*>(d.ptr);
  const char* e = b + d.len;
  if (b < e && *b == '+') b++;
  std::from_chars_result r = std::from_chars(b, e, v);
  if (r.ec != std::errc() || r.ptr != e) return std::nan("");
  return v;
}

uint8_t channel(double v) {
  return uint8_t(std::floor(v + 0.5));
}

// A fully transparent colour keeps its channels unless they are black (#0000): the browser
// computes rgba(255, 0, 0, 0) from #f000, not rgba(0, 0, 0, 0).
void cssMinifier::minifyColorAsHex(const uint8_t rgba[4]) {
  static constexpr char hex[] = "0123456789abcdef";
  char s[9] = {'#'};
  for (int i = 0; i < 4; i++) {
    s[1 + 2 * i] = hex[rgba[i] >> 4];
    s[2 + 2 * i] = hex[rgba[i] & 15];
  }
  const bool pairs = s[1] == s[2] && s[3] == s[4] && s[5] == s[6];
  if (rgba[3] == 255) {
    if (std::string_view name = ShortenColorHex(std::string_view(s, 7)); !name.empty()) {
      w.write(name);
    } else if (pairs) {
      const char t[4] = {'#', s[1], s[3], s[5]};
      w.write(std::string_view(t, 4));
    } else {
      w.write(std::string_view(s, 7));
    }
  } else if (pairs && s[7] == s[8]) {
    const char t[5] = {'#', s[1], s[3], s[5], s[7]};
    w.write(std::string_view(t, 5));
  } else {
    w.write(std::string_view(s, 9));
  }
}

// A backslash that escapes nothing is a delimiter only because a newline follows it: written
// before a space or any other byte it would escape that byte ("\ url(" is an identifier).
bool isBackslash(TokenType tt, Span d) {
  return isDelim(tt, d, '\\');
}

[[gnu::always_inline]] inline void cssMinifier::writeToken(TokenType tt, Span d) {
  w.write(d);
  if (isBackslash(tt, d)) w.byte('\n');
}

void cssMinifier::writeTokens(std::span<const lc::Token> values) {
  for (const lc::Token& t : values) writeToken(t.TokenType, t.Data);
}

// Whether a value holds a function that the browser replaces by tokens only when it computes
// the value, at any depth: var(), env(), attr(), if() and custom functions (--name()). A
// function name written with an escape ("v\61r(") counts as one too.
bool hasSubstitution(std::span<const lc::Token> values) {
  for (const lc::Token& t : values) {
    if (t.TokenType != FunctionToken) continue;
    const std::string_view name = t.Data.view().substr(0, t.Data.len - 1);
    if (equalFoldASCII(name, "var") || equalFoldASCII(name, "env") ||
        equalFoldASCII(name, "attr") || equalFoldASCII(name, "if") || name.starts_with("--") ||
        name.find('\\') != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

// The end (one past the ")") of the function or parenthesis that opens at values[i], or the
// end of values when it does not close.
size_t closeOf(std::span<const lc::Token> values, size_t i) {
  int depth = 0;
  for (size_t j = i; j < values.size(); j++) {
    const TokenType tt = values[j].TokenType;
    if (tt == FunctionToken || tt == LeftParenthesisToken) {
      depth++;
    } else if (tt == RightParenthesisToken && --depth == 0) {
      return j + 1;
    }
  }
  return values.size();
}

// A number, percentage or dimension with its number shortened and its unit lower-cased, never
// dropped: inside calc() "0px" is no "0".
Span cssMinifier::shortenMantissa(TokenType tt, Span d) {
  switch (tt) {
    case NumberToken:
      return shortenNumber(d);
    case PercentageToken: {
      Span num = shortenNumber(d.first(d.len - 1));
      num.ptr[num.len] = '%';
      return d.first(num.len + 1);
    }
    case DimensionToken: {
      const size_t numLen = lexkit::Number(d);
      Span unit = d.sub(numLen);
      toLower(unit);
      Span num = shortenNumber(d.first(numLen));
      std::memmove(d.ptr + num.len, unit.ptr, unit.len);
      return d.first(num.len + unit.len);
    }
    default:
      return d;
  }
}

// Whether a number written as s, right after a token that ends in c (a number when
// afterNumber, a lone '+' or '-' when afterSign), would run into it: a digit goes on with a number,
// a name, a '.', a sign ("1" "2", "a" "1", "." "0", "+" "0"); a '.' with a number or a sign ("1"
// ".5", "+" ".5").
bool runsInto(uint8_t c, bool afterNumber, bool afterSign, Span s) {
  if (uint8_t(s[0] - '0') < 10) {
    return uint8_t(c - '0') < 10 || uint8_t((c | 0x20) - 'a') < 26 || c >= 0x80 || c == '.' ||
           c == '+' || c == '-' || c == '_';
  }
  return s[0] == '.' && (afterNumber || afterSign);
}

// Writes tokens of a function or of a value that is not simple: numbers shortened, and with
// `colors` hex colours and the colour functions nested inside.
void cssMinifier::writeComponents(std::span<const lc::Token> values, bool colors, int depth) {
  for (size_t i = 0; i < values.size(); i++) {
    const lc::Token& t = values[i];
    switch (t.TokenType) {
      case NumberToken:
      case PercentageToken:
      case DimensionToken: {
        // "1.0.5em" -> "1 .5em", "..0px" -> "..0px", "x+1" -> "x+1": right after another
        // token, a number that shortening would run into it ("1.5em" would be one dimension,
        // ".0px" a valid width, "x1" a name) is written as it came, or after a space where it
        // ran into the token before it as it came too (which was shortened).
        const uint8_t c = w.last();
        const bool check = i > 0 && (uint8_t(c - '0') < 10 || uint8_t((c | 0x20) - 'a') < 26 ||
                                     c >= 0x80 || c == '.' || c == '+' || c == '-' || c == '_');
        // Shortening rewrites the token in place: what came is kept where it may be needed.
        std::string came;
        if (check) came.assign(t.Data.view());
        const Span s = shortenMantissa(t.TokenType, t.Data);
        const lc::Token& before = values[i - (i > 0)];
        const bool afterNumber = before.TokenType == NumberToken;
        const bool afterSign = isDelim(before.TokenType, before.Data, '+') ||
                               isDelim(before.TokenType, before.Data, '-');
        if (check && s.len > 0 && runsInto(c, afterNumber, afterSign, s)) {
          const Span orig = text(came);
          if (runsInto(c, afterNumber, afterSign, orig)) {
            w.byte(' ');
            w.write(s.ptr, s.len);
          } else {
            w.write(orig.ptr, orig.len);
          }
        } else {
          w.write(s);
        }
        break;
      }
      case HashToken:
        if (colors) {
          Token c{t.TokenType, t.Data, {}};
          shortenToken(Property{}, c);
          w.write(c.Data);
        } else {
          w.write(t.Data);
        }
        break;
      case StringToken:
        w.write(removeStringNewlinex(t.Data));
        break;
      case FunctionToken:
        if (colors && i > 0) {
          const size_t end = closeOf(values, i);
          minifyFunction(values.subspan(i, end - i), depth + 1);
          i = end - 1;
          break;
        }
        [[fallthrough]];
      default:
        writeToken(t.TokenType, t.Data);
    }
  }
}

// Writes one function, values being its tokens from the function token through ")".
void cssMinifier::minifyFunction(std::span<const lc::Token> values, int depth) {
  const size_t n = values.size();
  if (n <= 2) return writeTokens(values);
  // Nesting deeper than any style sheet needs is written as it came (and keeps the stack
  // small for input made to nest without end).
  if (depth > 32) return writeTokens(values);
  const Span fn = values[0].Data;
  // Only rgb(a), hsl(a) and local have rules here.
  const Hash h = fn.len >= 4 && fn.len <= 6 ? lc::ToHash(fn.first(fn.len - 1)) : 0;
  if (h == lc::Rgb || h == lc::Rgba || h == lc::Hsl || h == lc::Hsla) {
    // Arguments at the even positions between the parentheses, separators at the odd ones:
    // all commas ("rgb(1,2,3,.5)") or all whitespace with "/" before the alpha
    // ("rgb(1 2 3/.5)"). The browser rejects a mix, and so does this.
    const bool closed = values[n - 1].TokenType == RightParenthesisToken;
    const size_t inner = closed ? n - 2 : 0;
    bool ok = inner >= 5 && inner % 2 == 1 && inner <= 7;
    const bool commas = ok && values[2].TokenType == CommaToken;
    for (size_t i = 0; ok && i < inner; i++) {
      const lc::Token& t = values[1 + i];
      if (i % 2 == 0) {
        ok = t.TokenType == NumberToken || t.TokenType == PercentageToken;
      } else if (commas) {
        ok = t.TokenType == CommaToken;
      } else if (i == 5) {
        ok = isDelim(t.TokenType, t.Data, '/');
      } else {
        ok = t.TokenType == WhitespaceToken;
      }
    }
    const size_t args = ok ? (inner + 1) / 2 : 0;
    // Legacy comma syntax takes channels of one kind: rgb(100%,0,0) is rejected.
    if (ok && commas && (h == lc::Rgb || h == lc::Rgba) &&
        (values[1].TokenType != values[3].TokenType ||
         values[1].TokenType != values[5].TokenType)) {
      ok = false;
    }
    if (!ok) return writeComponents(values, true, depth);

    scratch.assign(values.begin(), values.end());
    for (size_t i = 1; i < n - 1; i += 2) {
      Token t{scratch[i].TokenType, scratch[i].Data, {}};
      shortenToken(Property{}, t);
      scratch[i].Data = t.Data;
    }
    uint8_t a = 255;
    if (args == 4) {
      const lc::Token& t = scratch[7];
      double v =
          parseNumber(t.TokenType == PercentageToken ? t.Data.first(t.Data.len - 1) : t.Data);
      if (t.TokenType == PercentageToken) v /= 100;
      if (std::isnan(v)) return writeTokens(scratch);
      float f = float(v);
      a = f < common::Epsilon ? 0 : f >= 1 ? 255 : uint8_t(int(f * 255 + 0.5f));
    }
    if (o.KeepCSS2 && a != 255) return writeTokens(scratch);

    uint8_t rgba[4] = {0, 0, 0, a};
    if (h == lc::Rgb || h == lc::Rgba) {
      // A channel that is not an integer (127.5, 1e2) is rounded to the nearest integer,
      // halves up, after clamping: the browser computes the same.
      for (int c = 0; c < 3; c++) {
        const lc::Token& t = scratch[1 + 2 * c];
        if (t.TokenType == PercentageToken) {
          double v = parseNumber(t.Data.first(t.Data.len - 1));
          if (std::isnan(v)) return writeTokens(scratch);
          rgba[c] = channel(std::clamp(v, 0.0, 100.0) / 100 * 255);
        } else {
          double v = parseNumber(t.Data);
          if (std::isnan(v)) return writeTokens(scratch);
          rgba[c] = channel(std::clamp(v, 0.0, 255.0));
        }
      }
      return minifyColorAsHex(rgba);
    }
    // hsl() with a hue that is not a number (120deg) is written as it came.
    if (scratch[1].TokenType == NumberToken && scratch[3].TokenType == PercentageToken &&
        scratch[5].TokenType == PercentageToken) {
      double hue = parseNumber(scratch[1].Data);
      double s = parseNumber(scratch[3].Data.first(scratch[3].Data.len - 1));
      double l = parseNumber(scratch[5].Data.first(scratch[5].Data.len - 1));
      if (std::isnan(hue) || std::isnan(s) || std::isnan(l)) return writeTokens(scratch);
      // Any hue, negative or beyond a turn, is taken modulo 360.
      hue = std::fmod(hue, 360);
      if (hue < 0) hue += 360;
      lc::RGB c =
          lc::HSL2RGB(hue / 360, std::clamp(s, 0.0, 100.0) / 100, std::clamp(l, 0.0, 100.0) / 100);
      rgba[0] = channel(std::clamp(c.r, 0.0, 1.0) * 255);
      rgba[1] = channel(std::clamp(c.g, 0.0, 1.0) * 255);
      rgba[2] = channel(std::clamp(c.b, 0.0, 1.0) * 255);
      return minifyColorAsHex(rgba);
    }
    return writeTokens(scratch);
  }
  if (h == lc::Local && n == 3 && values[1].TokenType == StringToken) {
    // local("Arial") is local(Arial); local("Foo-Bold.ttc") and local(".x") keep their quotes.
    Span s = removeStringNewlinex(values[1].Data);
    w.write(values[0].Data);
    if (s.len > 2 && s.back() == s[0] && unquotableFamily(s.sub(1, s.len - 1))) {
      w.write(s.sub(1, s.len - 1));
    } else {
      w.write(s);
    }
    w.write(values[2].Data);
    return;
  }
  writeComponents(values, true, depth);
}

// ---- Property rules ---------------------------------------------------------------------------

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

const Token kCenter = ident("center");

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
    out = percentage("50%");
    return true;
  }
  const bool near = e.isIdent("left") || e.isIdent("top");
  if (!a.offset) {
    out = percentage(near ? "0%" : "100%");
    return true;
  }
  if (near) {
    out = *a.offset;
    return true;
  }
  if (a.offset->isZero() || isPercentage(*a.offset, "0%")) {
    out = percentage("100%");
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
      out = {ident("top")};
    } else if (isPercentage(px, "50%") && isPercentage(py, "100%")) {
      out = {ident("bottom")};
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
        out.push_back(ident(near));
      } else if (isPercentage(p, "50%")) {
        out.push_back(ident("center"));
      } else if (isPercentage(p, "100%")) {
        out.push_back(ident(far));
      } else {
        out.push_back(ident(near));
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
    v = {ident("repeat-x")};
  } else if (v[0].isIdent("no-repeat") && v[1].isIdent("repeat")) {
    v = {ident("repeat-y")};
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
  bool first = true;
  for (size_t i = 0; i <= v.size(); i++) {
    if (i < v.size() && v[i].TokenType != CommaToken) {
      layer.push_back(v[i]);
      continue;
    }
    rule(layer);
    if (layer.empty() && emptyIsNone) layer.push_back(ident("none"));
    if (!first) out.push_back({CommaToken, text(","), {}});
    out.insert(out.end(), layer.begin(), layer.end());
    layer.clear();
    first = false;
  }
  v.swap(out);
}

void fontFamilyRule(std::vector<Token>& v, size_t from) {
  for (size_t i = from; i < v.size(); i++) {
    Token& t = v[i];
    if (t.TokenType != StringToken || t.Data.len <= 2 || t.Data.back() != t.Data[0]) continue;
    Span content = t.Data.sub(1, t.Data.len - 1);
    if (unquotableFamily(content)) t = {IdentToken, content, {}};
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
  std::erase_if(v, [&](const Token& t) {
    if (t.TokenType != IdentToken) return false;
    for (std::string_view w : words) {
      if (is(t.Data, w)) return true;
    }
    return false;
  });
  if (v.empty()) v.push_back(ident("none"));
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
      v[k] = number("700");
    }
  }
}

void cssMinifier::minifyProperty(const Property& prop, std::vector<Token>& v) {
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
        v[0] = number("400");
      } else if (v.size() == 1 && v[0].isIdent("bold")) {
        v[0] = number("700");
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

// ---- Declarations and selectors ---------------------------------------------------------------

void cssMinifier::minifyDeclaration(Span property, std::span<const lc::Token> values) {
  if (values.empty()) return;
  bool important = false;
  const size_t n = values.size();
  if (n > 2 && values[n - 2].TokenType == DelimToken && values[n - 2].Data[0] == '!' &&
      lc::ToHash(values[n - 1].Data) == lc::Important) {
    important = true;
    values = values.first(n - 2);
  }

  valuesBuffer.clear();
  bool simple = true, prevSep = true;
  for (size_t i = 0; i < values.size(); i++) {
    const lc::Token& t = values[i];
    switch (t.TokenType) {
      case LeftBracketToken:
      case RightBracketToken:
      case LeftParenthesisToken:
      case RightParenthesisToken:
      case LeftBraceToken:
      case RightBraceToken:
        simple = false;
        break;
      case WhitespaceToken:
        prevSep = true;
        continue;
      case CommaToken:
        pushValue(t, {});
        prevSep = true;
        continue;
      default:
        if (isBackslash(t.TokenType, t.Data)) {
          simple = false;
          break;
        }
        if (isDelim(t.TokenType, t.Data, '/')) {
          pushValue(t, {});
          prevSep = true;
          continue;
        }
        if (!prevSep) {
          simple = false;
          break;
        }
        if (t.TokenType == FunctionToken) {
          // Through the ")" that closes it, functions inside it included.
          const size_t end = closeOf(values, i);
          pushValue(t, values.subspan(i, end - i));
          i = end - 1;
        } else {
          pushValue(t, {});
        }
        prevSep = false;
        continue;
    }
    break;
  }

  if (simple) {
    const Property prop = classify(property);
    for (Token& t : valuesBuffer) shortenToken(prop, t);
    const bool descriptor = !descriptors.empty() && descriptors.back();
    // The property rules count, drop, merge and reorder components, which a substitution
    // hides: "background-size:var(--w) auto" is not "var(--w)" when --w is "1px 2px", nor
    // "margin:var(--a) 1px var(--a)" "var(--a) 1px". Such a value keeps its components.
    if (!valuesBuffer.empty() && prop.hash != 0 && !(descriptor && prop.hash == lc::Font_Weight) &&
        !hasSubstitution(values)) {
      minifyProperty(prop, valuesBuffer);
    }
    for (size_t i = 0; i < valuesBuffer.size(); i++) {
      const Token& t = valuesBuffer[i];
      if (i > 0) {
        const Token& prev = valuesBuffer[i - 1];
        const bool sep =
            [](const Token& x) {
              return x.TokenType == CommaToken || isDelim(x.TokenType, x.Data, '/');
            }(prev) ||
            t.TokenType == CommaToken || isDelim(t.TokenType, t.Data, '/');
        // Nothing merges with a ")": "url(a) format(b)" is "url(a)format(b)". (A number or a
        // sign keeps its space.)
        const bool afterParen =
            w.last() == ')' &&
            (t.TokenType == IdentToken || t.TokenType == FunctionToken || t.TokenType == URLToken ||
             t.TokenType == HashToken || t.TokenType == StringToken);
        if (!sep && !afterParen) w.byte(' ');
      }
      if (t.TokenType == FunctionToken && !t.Components.empty()) {
        minifyFunction(t.Components);
      } else {
        w.write(t.Data);
      }
    }
  } else {
    // filter: progid:DXImageTransform.Microsoft.Alpha(Opacity=80) is alpha(opacity=80).
    if (values.size() == 11 && lc::ToHash(property) == lc::Filter && is(values[0].Data, "progid") &&
        values[1].TokenType == ColonToken && is(values[2].Data, "DXImageTransform") &&
        values[3].Data.len > 0 && values[3].Data[0] == '.' && is(values[4].Data, "Microsoft") &&
        values[5].Data.len > 0 && values[5].Data[0] == '.' && is(values[6].Data, "Alpha(") &&
        values[8].Data.len > 0 && values[8].Data[0] == '=' && values[10].Data.len > 0 &&
        values[10].Data[0] == ')') {
      toLower(values[7].Data);
      if (is(values[7].Data, "opacity")) {
        w.write("alpha(");
        writeTokens(values.subspan(7));
        if (important) w.write("!important");
        return;
      }
    }
    writeComponents(values, false, 0);
  }
  if (important) w.write("!important");
}

void cssMinifier::minifySelectors(std::span<const lc::Token> values) {
  bool inAttribute = false;
  TokenType prev = WhitespaceToken;  // the token before, for what may follow it
  for (size_t i = 0; i < values.size(); i++) {
    const lc::Token& t = values[i];
    // The four pseudo-elements of CSS 2 keep their one-colon form: "::before" is ":before".
    if (!inAttribute && t.TokenType == ColonToken && i + 2 < values.size() &&
        values[i + 1].TokenType == ColonToken && values[i + 2].TokenType == IdentToken) {
      const std::string_view name = values[i + 2].Data.view();
      if (equalFoldASCII(name, "before") || equalFoldASCII(name, "after") ||
          equalFoldASCII(name, "first-line") || equalFoldASCII(name, "first-letter")) {
        continue;
      }
    }
    if (!inAttribute) {
      // Pseudo-class and pseudo-element names mean the same in any case. Other names keep
      // theirs: SVG type selectors (clipPath) and namespace prefixes match case-sensitively.
      if (prev == ColonToken && (t.TokenType == IdentToken || t.TokenType == FunctionToken)) {
        toLower(t.Data);
      } else if (t.TokenType == LeftBracketToken) {
        inAttribute = true;
      }
      writeToken(t.TokenType, t.Data);
    } else {
      if (t.TokenType == StringToken && t.Data.len > 2 && t.Data.back() == t.Data[0]) {
        Span content = t.Data.sub(1, t.Data.len - 1);
        w.write(lc::IsIdent(content) ? content : t.Data);
      } else if (t.TokenType == RightBracketToken) {
        inAttribute = false;
        w.write(t.Data);
      } else if (t.TokenType == IdentToken && t.Data.len == 1 &&
                 ((t.Data[0] | 0x20) == 'i' || (t.Data[0] | 0x20) == 's') &&
                 (prev == StringToken || prev == IdentToken)) {
        // The case flag after the value: [x=y i].
        w.byte(' ');
        w.write(t.Data);
      } else {
        writeToken(t.TokenType, t.Data);
      }
    }
    prev = t.TokenType;
  }
}

Err cssMinifier::minifyGrammar() {
  bool semicolonQueued = false;
  for (;;) {
    if (w.err()) return w.err();
    const lc::Unit u = p.Next();
    switch (u.GrammarType) {
      case GrammarType::ErrorGrammar: {
        Err e = p.Err();
        const lexkit::Error* pe = e.As<lexkit::Error>();
        if (!pe || pe->Msg != "unexpected token in declaration") return e;
        // A declaration the parser cannot read is written back as it came.
        if (semicolonQueued) w.byte(';');
        writeToken(u.TokenType, u.Data);
        std::span<const lc::Token> values = p.Values();
        if (!values.empty() && values.back().TokenType == SemicolonToken) {
          values = values.first(values.size() - 1);
          semicolonQueued = true;
        }
        writeTokens(values);
        continue;
      }
      case GrammarType::EndAtRuleGrammar:
      case GrammarType::EndRulesetGrammar:
        // A block that the end of the input closes stays open: the end closes it again, and a
        // "}" could land inside a string or url( cut by the end.
        if (u.Data.len > 0) w.byte('}');
        if (!descriptors.empty()) descriptors.pop_back();
        semicolonQueued = false;
        continue;
      default:
        break;
    }
    if (semicolonQueued) w.byte(';');
    semicolonQueued = false;
    switch (u.GrammarType) {
      case GrammarType::AtRuleGrammar: {
        w.write(u.Data);
        std::span<const lc::Token> values = p.Values();
        if (lc::ToHash(u.Data.sub(1)) == lc::Import && values.size() == 2 &&
            values[1].TokenType == URLToken && values[1].Data.len > 4 &&
            values[1].Data.back() == ')') {
          // @import url(a.css) is @import "a.css": written over the URL token's bytes.
          Span d = values[1].Data;
          const size_t open = d.view().find('(');
          Span inner = lexkit::TrimWhitespace(d.sub(open + 1, d.len - 1));
          const bool quoted = inner.len > 0 && (inner[0] == '"' || inner[0] == '\'');
          w.write(values[0].Data);
          if (quoted && inner.len >= 2 && inner.back() == inner[0]) {
            w.write(inner);
          } else if (!quoted && (inner.len == 0 || inner.back() != '\\')) {
            w.byte('"');
            w.write(inner);
            w.byte('"');
          } else {
            w.write(d);  // a string cut by the end, or an escape that would take the quote
          }
        } else {
          writeTokens(values);
        }
        semicolonQueued = true;
        break;
      }
      case GrammarType::BeginAtRuleGrammar: {
        w.write(u.Data);
        writeTokens(p.Values());
        w.byte('{');
        std::string_view name = unprefixed(u.Data.sub(1).view());
        descriptors.push_back(name == "font-face");
        break;
      }
      case GrammarType::QualifiedRuleGrammar:
        minifySelectors(p.Values());
        w.byte(',');
        break;
      case GrammarType::BeginRulesetGrammar:
        minifySelectors(p.Values());
        w.byte('{');
        descriptors.push_back(false);
        break;
      case GrammarType::DeclarationGrammar:
        writeToken(u.TokenType, u.Data);  // a lone backslash for a name keeps its line break
        w.byte(':');
        minifyDeclaration(u.Data, p.Values());
        semicolonQueued = true;
        break;
      case GrammarType::CustomPropertyGrammar: {
        w.write(u.Data);
        w.byte(':');
        // The value as it came, without the whitespace around it (which means nothing), but
        // never empty, and never ending in a backslash that would escape the ';' after it.
        const Span v = p.Values()[0].Data;
        size_t a = 0, b = v.len;
        while (a < b && lexkit::IsWhitespace(v[a])) a++;
        while (b > a && lexkit::IsWhitespace(v[b - 1])) b--;
        if (a == b && v.len > 0) {
          w.write(v.first(1));
        } else {
          if (b < v.len && v[b - 1] == '\\') b++;
          w.write(v.sub(a, b));
        }
        semicolonQueued = true;
        break;
      }
      case GrammarType::CommentGrammar: {
        Span c = u.Data;
        if (c.len > 5 && c[2] == '!') {
          w.write("/*!");
          Span body =
              lexkit::TrimWhitespace(lexkit::ReplaceMultipleWhitespace(c.sub(3, c.len - 2)));
          w.write(body);
          w.write(c.sub(c.len - 2));
        }
        break;
      }
      default:  // TokenGrammar
        writeToken(u.TokenType, u.Data);
        break;
    }
  }
}

}  // namespace

const Minifier DefaultMinifier;

Err Minifier::Minify(const minify::M& m, lexkit::io::Writer& w, lexkit::io::Reader& r,
                     const minify::Params* params) const {
  bool isInline = false;
  if (params) {
    auto it = params->find("inline");
    isInline = it != params->end() && it->second == "1";
  }
  lc::Parser p = lc::NewParser(&r, isInline);  // its input buffer's byte goes back on any exit
  Out out(w);
  cssMinifier c(m, out, p, *this);
  Err err = c.minifyGrammar();
  Err werr = out.flush();
  p.Restore();
  if (werr) return werr;
  if (err && !(err == lexkit::ErrEOF)) return err;
  return Err();
}

Err Minify(const minify::M& m, lexkit::io::Writer& w, lexkit::io::Reader& r,
           const minify::Params* params) {
  return DefaultMinifier.Minify(m, w, r, params);
}

}  // namespace squeeze::css
