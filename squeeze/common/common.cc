// Number, media-type and data-URI shortening.
//
// Number and Decimal assemble their result in a small scratch buffer and copy it over the
// input only when it is not longer, which keeps the in-place contract without a separate
// proof for every branch. The scratch buffer is on the stack for ordinary numbers; only
// numbers of more than 64 bytes use the heap.
#include "squeeze/common/common.h"

#include <array>
#include <cstring>
#include <string>

#include "lexkit/common.h"
#include "lexkit/strconv/int.h"
#include "lexkit/util.h"

namespace squeeze::common {

namespace {

// A scratch text with stack room for ordinary numbers.
class scratch {
 public:
  explicit scratch(size_t need) {
    if (need > stack_.size()) {
      heap_.resize(need);
      p_ = heap_.data();
    } else {
      p_ = stack_.data();
    }
  }
  void push(char c) { p_[n_++] = c; }
  void append(const uint8_t* s, size_t k) {
    std::memcpy(p_ + n_, s, k);
    n_ += k;
  }
  void append(std::string_view s) { append(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }
  void zeros(size_t k) {
    std::memset(p_ + n_, '0', k);
    n_ += k;
  }
  char* data() { return p_; }
  size_t size() const { return n_; }
  void resize(size_t n) { n_ = n; }

 private:
  std::array<char, 96> stack_;
  std::string heap_;
  char* p_;
  size_t n_ = 0;
};

// Copies the result over the start of num when it fits; otherwise num stays as it is.
Span commit(Span num, scratch& s) {
  if (s.size() > num.len) return num;
  std::memcpy(num.ptr, s.data(), s.size());
  return num.first(s.size());
}

// Rounds a text of [digits] '.' [digits] (fraction without trailing zeros) held in s[from:] to
// prec decimals, dropping trailing zeros and the dot when no fraction digit remains. When no
// digit remains at all the text becomes "0".
void roundDecimal(scratch& s, size_t from, int prec) {
  char* t = s.data() + from;
  size_t len = s.size() - from;
  size_t dot = std::string_view(t, len).find('.');
  if (dot == std::string_view::npos) return;
  size_t frac = len - dot - 1;
  if (frac <= size_t(prec)) return;
  size_t keep = dot + 1 + size_t(prec);  // integer digits, the dot, prec fraction digits
  bool up = t[keep] >= '5';
  len = keep;
  if (up) {
    // Add one at the last kept digit; nines become zeros and pass the carry on.
    bool carry = true;
    for (size_t i = len; i-- > 0 && carry;) {
      if (t[i] == '.') continue;
      if (t[i] == '9') {
        t[i] = '0';
      } else {
        t[i]++;
        carry = false;
      }
    }
    if (carry) {
      std::memmove(t + 1, t, len);
      t[0] = '1';
      len++;
      dot++;
    }
  }
  // Trailing zeros of the kept fraction, then a dot with nothing after it.
  while (len > dot + 1 && t[len - 1] == '0') len--;
  if (len == dot + 1) len--;
  if (len == 0) t[len++] = '0';
  s.resize(from + len);
}

struct mantissa {
  size_t begin, end;  // in num, after steps removing leading and trailing zeros
  size_t dot;         // index of the dot in num, or npos
  bool zero;          // the value is zero: the result is "0"
};

// Drops leading zeros (keeping one byte) and the zeros after the dot at the end, and the dot
// when nothing follows it.
mantissa trimMantissa(Span num, size_t begin, size_t end) {
  while (end - begin > 1 && num[begin] == '0') begin++;
  size_t dot = std::string_view::npos;
  for (size_t i = begin; i < end; i++) {
    if (num[i] == '.') {
      dot = i;
      break;
    }
  }
  if (dot != std::string_view::npos) {
    while (end > dot + 1 && num[end - 1] == '0') end--;
    if (end == dot + 1) {
      if (dot == begin) return {begin, end, dot, true};
      end--;  // "10." -> "10"
      dot = std::string_view::npos;
    }
  } else if (end - begin == 1 && num[begin] == '0') {
    return {begin, end, dot, true};
  }
  return {begin, end, dot, false};
}

bool isDigits(Span num, size_t begin, size_t end) {
  bool any = false;
  for (size_t i = begin; i < end; i++) {
    if (num[i] >= '0' && num[i] <= '9') {
      any = true;
    } else if (num[i] != '.') {
      return false;
    }
  }
  return any;
}

void appendInt(scratch& s, int64_t v) {
  char buf[24];
  int k = std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v));
  s.append(std::string_view(buf, size_t(k)));
}

Span writeZero(Span num) {
  num[0] = '0';
  return num.first(1);
}

}  // namespace

Span Number(Span num, int prec) {
  if (num.len == 0) return num;
  size_t start = 0;
  bool neg = false;
  if (num[0] == '+' || num[0] == '-') {
    neg = num[0] == '-';
    start = 1;
  }
  size_t mEnd = num.len;
  int64_t exp = 0;
  for (size_t i = start; i < num.len; i++) {
    if (num[i] == 'e' || num[i] == 'E') {
      mEnd = i;
      size_t j = i + 1;
      if (j < num.len && num[j] == '+') j++;
      lexkit::strconv::IntResult e = lexkit::strconv::ParseInt(num.sub(j));
      if (e.n == 0) return num;
      exp = e.value;
      break;
    }
  }
  if (!isDigits(num, start, mEnd)) return num;  // not a number the lexers would hand us

  mantissa mt = trimMantissa(num, start, mEnd);
  if (mt.zero) return writeZero(num);

  // Significant digits D and scale f, such that the mantissa is 0.D × 10^f.
  scratch digits(num.len + 1);
  int64_t f;
  if (num[mt.begin] == '.') {
    size_t i = mt.begin + 1;
    while (i < mt.end && num[i] == '0') i++;
    f = -int64_t(i - mt.begin - 1);
    digits.append(num.ptr + i, mt.end - i);
  } else if (mt.dot == std::string_view::npos) {
    size_t e = mt.end;
    while (e > mt.begin + 1 && num[e - 1] == '0') e--;
    digits.append(num.ptr + mt.begin, e - mt.begin);
    f = int64_t(mt.end - mt.begin);
  } else {
    digits.append(num.ptr + mt.begin, mt.dot - mt.begin);
    digits.append(num.ptr + mt.dot + 1, mt.end - mt.dot - 1);
    f = int64_t(mt.dot - mt.begin);
  }
  const int64_t g = int64_t(digits.size());
  const std::string_view D(digits.data(), digits.size());

  // n: the value is 0.D × 10^n; m: the value is D × 10^m. Both must stay within ±(2^63 - 1).
  __int128 n128 = __int128(f) + exp, m128 = n128 - g;
  const __int128 lim = INT64_MAX;
  if (n128 > lim || n128 < -lim || m128 > lim || m128 < -lim) return num;
  const int64_t n = int64_t(n128), m = int64_t(m128);
  const int o = lexkit::strconv::LenInt(m);

  scratch out(num.len + 48);
  if (neg) out.push('-');
  const size_t body = out.size();
  if (m >= 0) {
    out.append(D);
    if (m <= 2) {
      out.zeros(size_t(m));
    } else {
      out.push('e');
      appendInt(out, m);
    }
  } else if (n < -(o + 1)) {
    // Exponent form, unless it is no shorter than what we were given; then keep the mantissa
    // as trimmed with the exponent as written.
    size_t before = mt.begin;  // the sign and the leading zeros dropped
    if (int64_t(before) + g + 2 + o >= int64_t(num.len)) {
      out.append(num.ptr + mt.begin, mt.end - mt.begin);
      out.push('e');
      appendInt(out, exp);
    } else {
      out.append(D);
      out.push('e');
      appendInt(out, m);
    }
  } else {
    if (n >= 0) {
      out.append(D.substr(0, size_t(n)));
      out.push('.');
      out.append(D.substr(size_t(n)));
    } else {
      out.push('.');
      out.zeros(size_t(-n));
      out.append(D);
    }
    if (prec >= 0) roundDecimal(out, body, prec);
  }
  return commit(num, out);
}

Span Decimal(Span num, int prec) {
  if (num.len == 0) return num;
  size_t start = 0;
  bool neg = false;
  if (num[0] == '+' || num[0] == '-') {
    neg = num[0] == '-';
    start = 1;
  }
  if (!isDigits(num, start, num.len)) return num;
  mantissa mt = trimMantissa(num, start, num.len);
  if (mt.zero) return writeZero(num);
  scratch out(num.len + 2);
  if (neg) out.push('-');
  size_t body = out.size();
  out.append(num.ptr + mt.begin, mt.end - mt.begin);
  if (prec >= 0 && mt.dot != std::string_view::npos) roundDecimal(out, body, prec);
  return commit(num, out);
}

Span Mediatype(Span b) {
  size_t w = 0;
  bool inQuotes = false;
  for (size_t r = 0; r < b.len; r++) {
    uint8_t c = b[r];
    if (c == '"') {
      inQuotes = !inQuotes;
    } else if (!inQuotes && lexkit::IsWhitespace(c)) {
      continue;
    }
    if (c >= 'A' && c <= 'Z') c += 32;
    b[w++] = c;
  }
  return b.first(w);
}

namespace {

bool unreserved(uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

// Percent-encoding for a data URI's body. A space is "%20": in a data URL every byte stands
// for itself except escapes, so "+" would read back as a plus sign.
void percentEncode(const std::vector<uint8_t>& data, std::string& out) {
  static constexpr char hex[] = "0123456789ABCDEF";
  for (uint8_t c : data) {
    if (unreserved(c)) {
      out += char(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
}

}  // namespace

std::vector<uint8_t> DataURI(const minify::M& m, Span b) {
  // "data:image/svg+xml,<svg>⏎<rect fill='#f00'/>": the browser drops the line break and ends
  // the content at the '#'.
  std::vector<uint8_t> plain;
  plain.reserve(b.len);
  for (uint8_t c : b.view()) {
    if (c != '\t' && c != '\n' && c != '\r') plain.push_back(c);
  }
  size_t hash = 0;
  while (hash < plain.size() && plain[hash] != '#') hash++;
  const std::string fragment(plain.begin() + ptrdiff_t(hash), plain.end());
  lexkit::DataURIResult uri = lexkit::DataURI(Span::Prefix(plain, hash));
  if (uri.err) return b.vec();
  std::string mediatype(lexkit::View(uri.mediatype));

  minify::BytesResult minified = m.Bytes(mediatype, Span::Of(uri.data));
  std::vector<uint8_t>& data = minified.out;  // the decoded data itself when that failed

  // Base64 costs 4 bytes per 3 plus ";base64"; percent-encoding costs 1 byte for unreserved
  // bytes and 3 for the rest. The walk stops as soon as base64 is known to win.
  size_t base64Len = (data.size() + 2) / 3 * 4;
  size_t count = data.size();
  bool useBase64 = false;
  for (uint8_t c : data) {
    count += (unreserved(c) || c == ' ') ? 1 : 2;
    if (count > base64Len + 7) {
      useBase64 = true;
      break;
    }
  }
  std::string encoded;
  if (useBase64) {
    encoded = lexkit::Base64Encode(Span::Of(data));
    mediatype += ";base64";
  } else {
    percentEncode(data, encoded);
  }

  // Both defaults name ASCII: content beyond it is read by the charset it names, so there
  // they stay.
  bool ascii = true;
  for (uint8_t c : data) ascii &= c < 0x80;
  if (ascii && mediatype.size() >= 10 &&
      lexkit::EqualFold(lexkit::ReadOnlySpan(mediatype).first(10), "text/plain")) {
    mediatype.erase(0, 10);
  }
  for (size_t i = 0; ascii && i < mediatype.size(); i++) {
    if (mediatype[i] != ';' || i + 17 > mediatype.size()) continue;
    lexkit::Span param = lexkit::ReadOnlySpan(mediatype).sub(i + 1, i + 17);
    if (lexkit::EqualFold(param, "charset=us-ascii") &&
        (i + 17 == mediatype.size() || mediatype[i + 17] == ';')) {
      mediatype.erase(i, 17);
      break;
    }
  }

  std::string result = "data:" + mediatype + "," + encoded + fragment;
  return std::vector<uint8_t>(result.begin(), result.end());
}

}  // namespace squeeze::common
