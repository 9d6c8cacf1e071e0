// The CSS minifier's value shortening: each token of a declaration's value on its own, and the
// colour functions. Nothing here knows the property beyond the few facts of a Property (a
// number that must stay an integer, a zero that keeps its unit, a colour name that is a name);
// the property rules (property.cc) work on the result.
//
// shortenToken writes the shorter form over the token's own bytes wherever it fits, which it
// always does except for colour keywords, which become constant hex texts from the tables:
// numbers (common::Number and Decimal), units lower-cased and dropped after a zero length, hex
// colours and colour keywords, strings with escaped line breaks closed up, url() without its
// quotes where the content allows and with a data URI re-encoded. minifyFunction writes a
// function: rgb(), rgba(), hsl() and hsla() as the shortest hex colour or keyword where the
// browser accepts the arguments, local() without quotes around a plain family name, any other
// function token by token with its numbers shortened and its colours inside rewritten.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "lexkit/css/util.h"
#include "lexkit/util.h"
#include "squeeze/common/common.h"
#include "squeeze/css/run.h"
#include "squeeze/css/table.h"

namespace squeeze::css::detail {
namespace {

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

}  // namespace

Span shortener::shortenNumber(Span num) {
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
Span shortener::shortenURL(Span data) {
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

void shortener::shortenToken(const Property& prop, Token& t) {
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
        rewrite(t, NumberToken, d.first(1));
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
        rewrite(t, HashToken, text(hex));
        return;
      }
      if (h == lc::Transparent && !o.KeepCSS2) rewrite(t, HashToken, text(transparentBytes));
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
          rewrite(t, HashToken, text(transparentBytes));
          return;
        }
      }
      if (std::string_view name = ShortenColorHex(d.view()); !name.empty()) {
        rewrite(t, IdentToken, text(name));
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

// A fully transparent colour keeps its channels unless they are black (#0000): the browser
// computes rgba(255, 0, 0, 0) from #f000, not rgba(0, 0, 0, 0).
template <bool kMap>
void cssMinifier<kMap>::minifyColorAsHex(const uint8_t rgba[4], const uint8_t* from) {
  static constexpr char hex[] = "0123456789abcdef";
  char s[9] = {'#'};
  for (int i = 0; i < 4; i++) {
    s[1 + 2 * i] = hex[rgba[i] >> 4];
    s[2 + 2 * i] = hex[rgba[i] & 15];
  }
  const bool pairs = s[1] == s[2] && s[3] == s[4] && s[5] == s[6];
  if (rgba[3] == 255) {
    if (std::string_view name = ShortenColorHex(std::string_view(s, 7)); !name.empty()) {
      w.write(name, from);
    } else if (pairs) {
      const char t[4] = {'#', s[1], s[3], s[5]};
      w.write(std::string_view(t, 4), from);
    } else {
      w.write(std::string_view(s, 7), from);
    }
  } else if (pairs && s[7] == s[8]) {
    const char t[5] = {'#', s[1], s[3], s[5], s[7]};
    w.write(std::string_view(t, 5), from);
  } else {
    w.write(std::string_view(s, 9), from);
  }
}

// A number, percentage or dimension with its number shortened and its unit lower-cased, never
// dropped: inside calc() "0px" is no "0".
[[gnu::always_inline]] inline Span shortener::shortenMantissa(TokenType tt, Span d) {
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
static bool runsInto(uint8_t c, bool afterNumber, bool afterSign, Span s) {
  if (uint8_t(s[0] - '0') < 10) {
    return uint8_t(c - '0') < 10 || uint8_t((c | 0x20) - 'a') < 26 || c >= 0x80 || c == '.' ||
           c == '+' || c == '-' || c == '_';
  }
  return s[0] == '.' && (afterNumber || afterSign);
}

// Writes tokens of a function or of a value that is not simple: numbers shortened, and with
// `colors` hex colours and the colour functions nested inside.
template <bool kMap>
void cssMinifier<kMap>::writeComponents(std::span<const lc::Token> values, bool colors,
                                        int depth) {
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
            w.write(s.ptr, s.len, t.Data.ptr);
          } else {
            w.write(orig.ptr, orig.len, t.Data.ptr);
          }
        } else {
          w.write(s, t.Data.ptr);
        }
        break;
      }
      case HashToken:
        if (colors) {
          Token c{t.TokenType, t.Data, {}, t.Data.ptr};
          shortenToken(Property{}, c);
          w.write(c.Data, c.From);
        } else {
          w.write(t.Data);
        }
        break;
      case StringToken:
        w.write(removeStringNewlinex(t.Data), t.Data.ptr);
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
template <bool kMap>
void cssMinifier<kMap>::minifyFunction(std::span<const lc::Token> values, int depth) {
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
      Token t{scratch[i].TokenType, scratch[i].Data, {}, scratch[i].Data.ptr};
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
      return minifyColorAsHex(rgba, fn.ptr);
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
      return minifyColorAsHex(rgba, fn.ptr);
    }
    return writeTokens(scratch);
  }
  if (h == lc::Local && n == 3 && values[1].TokenType == StringToken) {
    // local("Arial") is local(Arial); local("Foo-Bold.ttc") and local(".x") keep their quotes.
    Span s = removeStringNewlinex(values[1].Data);
    w.write(values[0].Data);
    if (s.len > 2 && s.back() == s[0] && unquotableFamily(s.sub(1, s.len - 1))) {
      w.words(s.sub(1, s.len - 1), values[1].Data.ptr);
    } else {
      w.write(s);
    }
    w.write(values[2].Data);
    return;
  }
  writeComponents(values, true, depth);
}

template void cssMinifier<false>::minifyFunction(std::span<const lc::Token>, int);
template void cssMinifier<true>::minifyFunction(std::span<const lc::Token>, int);
template void cssMinifier<false>::writeComponents(std::span<const lc::Token>, bool, int);
template void cssMinifier<true>::writeComponents(std::span<const lc::Token>, bool, int);

}  // namespace squeeze::css::detail
