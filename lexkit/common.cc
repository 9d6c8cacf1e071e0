// Recognisers for numbers, media types, data URIs and quote references, and the base64 codec
// that data URIs need.
#include "lexkit/common.h"

#include <array>
#include <string>

#include "lexkit/util.h"

namespace lexkit {

// DataURI hands out this one value both for a missing "data:" and for a missing comma, so callers
// can compare with it. The extern declaration in the header is what gives this const external
// linkage.
const Err ErrBadDataURI = TextErr(ErrorCode::BadDataURI, "not a data URI");

namespace {

bool isDigit(uint8_t c) {
  return c >= '0' && c <= '9';
}

}  // namespace

// i marks the end of the prefix accepted so far. For "-.5e-3x" the sign takes it to 1, the
// fraction to 3 and the exponent to 6.
size_t Number(Span b) {
  size_t n = b.len, i = 0;
  if (n == 0) return 0;
  if (b[0] == '+' || b[0] == '-') i++;
  size_t digitsStart = i;
  while (i < n && isDigit(b[i])) i++;
  bool intDigits = i > digitsStart;
  if (i < n && b[i] == '.') {
    if (i + 1 < n && isDigit(b[i + 1])) {
      i++;
      while (i < n && isDigit(b[i])) i++;
    } else if (intDigits) {
      // Returning here also skips the exponent: "1.e5" gives 1.
      return i;  // "1." is the number 1
    } else {
      return 0;
    }
  } else if (!intDigits) {
    return 0;
  }
  if (i < n && (b[i] == 'e' || b[i] == 'E')) {
    // j looks ahead while i stays before the 'e', so "1e+" still gives 1 when no digit turns up.
    size_t j = i + 1;
    if (j < n && (b[j] == '+' || b[j] == '-')) j++;
    if (j < n && isDigit(b[j])) {
      while (j < n && isDigit(b[j])) j++;
      i = j;
    }
  }
  return i;
}

MediatypeResult Mediatype(Span b) {
  size_t i = 0;
  while (i < b.len && b[i] == ' ') i++;
  b = b.sub(i);
  size_t n = b.len;
  size_t sep = n;
  // Starting at 3 keeps a separator among the first three bytes inside the type: "a;b" is all
  // type.
  for (size_t k = 3; k < n; k++) {
    if (b[k] == ';' || b[k] == ' ') {
      sep = k;
      break;
    }
  }
  if (sep == n) return {b, std::nullopt};
  MediatypeResult res{b.first(sep), std::nullopt};
  i = sep;
  if (b[i] == ' ') {
    while (i < n && b[i] == ' ') i++;
    if (i == n) {
      // Trailing spaces alone count as a parameter part with nothing in it, so params is present
      // but empty. In "text/css foo" the next byte is no ';' and params stays absent.
      res.params.emplace();
      return res;
    }
    if (b[i] != ';') return res;
  }
  res.params.emplace();
  Params& params = *res.params;
  // Each turn starts on a ';' and steps past it, so the loop ends. Anything else after a value
  // stops it and the rest is ignored: "a/b;x=1 y;z=2" yields x alone.
  while (i < n && b[i] == ';') {
    i++;
    while (i < n && b[i] == ' ') i++;
    size_t nameStart = i;
    while (i < n && b[i] != '=' && b[i] != ';' && b[i] != ' ') i++;
    std::string name(b.sub(nameStart, i).view());
    while (i < n && b[i] == ' ') i++;
    std::string value;
    if (i < n && b[i] == '=') {
      i++;
      while (i < n && b[i] == ' ') i++;
      size_t valueStart = i;
      while (i < n && b[i] != ';' && b[i] != ' ') i++;
      value = b.sub(valueStart, i).view();
    }
    // A repeated name keeps its last value, and a bare ';' at the end stores an empty name with an
    // empty value.
    params[name] = std::move(value);
    while (i < n && b[i] == ' ') i++;
  }
  return res;
}

namespace {

int unhex(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding as a browser applies it to a data URL's body: "%XX" becomes that byte and
// every other byte, '+' included, stands for itself. (Decoding '+' as a space, as HTML form
// data does, would change the data.) A '%' without two hex digits after it is a byte like any
// other.
void percentDecode(Span b, std::vector<uint8_t>& out) {
  out.clear();
  // Each turn reads at least one byte and writes exactly one, so the output never outgrows b.len.
  out.reserve(b.len);
  for (size_t i = 0; i < b.len; i++) {
    // Both digits must lie inside b, so the "%4" that ends an input is copied as it stands.
    const int h = b[i] == '%' && i + 2 < b.len ? unhex(b[i + 1]) : -1;
    const int l = h >= 0 ? unhex(b[i + 2]) : -1;
    if (l < 0) {
      out.push_back(b[i]);  // "100%", "%zz": a '%' without two hex digits is itself
      continue;
    }
    out.push_back(uint8_t(h << 4 | l));
    // The loop's own i++ adds the third byte: "%41" becomes 'A' and is passed whole.
    i += 2;
  }
}

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverse of kBase64, built at compile time: a byte's sextet, or -1 outside the alphabet. '=' maps
// to -1 too, so the decoder must deal with it before the lookup.
constexpr std::array<int8_t, 256> makeBase64Values() {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; i++) t[uint8_t(kBase64[i])] = int8_t(i);
  return t;
}
constexpr std::array<int8_t, 256> kBase64Values = makeBase64Values();

}  // namespace

std::string Base64Encode(Span b) {
  std::string out;
  // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((b.len + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= b.len; i += 3) {
    uint32_t v = uint32_t(b[i]) << 16 | uint32_t(b[i + 1]) << 8 | b[i + 2];
    out += kBase64[v >> 18];
    out += kBase64[(v >> 12) & 63];
    out += kBase64[(v >> 6) & 63];
    out += kBase64[v & 63];
  }
  if (size_t rest = b.len - i; rest > 0) {
    // The absent bytes count as zero bits. For "hi", v is 0x686900, whose first three sextets 26,
    // 6 and 36 give "aGk", and one '=' fills the group.
    uint32_t v = uint32_t(b[i]) << 16 | (rest == 2 ? uint32_t(b[i + 1]) << 8 : 0);
    out += kBase64[v >> 18];
    out += kBase64[(v >> 12) & 63];
    out += rest == 2 ? kBase64[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// acc gathers sextets until four of them make three bytes; a shorter last group is left for the
// code after the loop.
Base64Result Base64Decode(Span b) {
  Base64Result res;
  res.data.reserve(b.len / 4 * 3 + 3);
  uint32_t acc = 0;
  int have = 0;     // sextets in acc
  int padding = 0;  // '=' seen
  // Drops what was decoded so far, so a failed result carries an error and no data.
  auto fail = [&](size_t at) {
    res.data.clear();
    res.err =
        TextErr(ErrorCode::BadBase64, "illegal base64 data at input byte " + std::to_string(at));
    return res;
  };
  for (size_t i = 0; i < b.len; i++) {
    uint8_t c = b[i];
    // i still counts the skipped line breaks, so error offsets refer to the raw input.
    if (c == '\n' || c == '\r') continue;
    if (c == '=') {
      // Padding completes a quantum of two or three sextets and nothing may follow it.
      if (have < 2 || have + padding >= 4) return fail(i);
      padding++;
      continue;
    }
    int8_t v = kBase64Values[c];
    if (v < 0 || padding > 0) return fail(i);
    acc = acc << 6 | uint32_t(v);
    if (++have == 4) {
      res.data.push_back(uint8_t(acc >> 16));
      res.data.push_back(uint8_t(acc >> 8));
      res.data.push_back(uint8_t(acc));
      acc = 0;
      have = 0;
    }
  }
  if (have == 0 && padding == 0) return res;
  // Padding is required: "YQ" ends with two sextets and no '=', and fails at offset 2.
  if (have + padding != 4) return fail(b.len);
  if (have == 2) {
    // Two sextets are 12 bits, of which the low 4 are dropped: "YQ==" leaves 24 << 6 | 16 = 1552,
    // and 1552 >> 4 is 97, 'a'.
    res.data.push_back(uint8_t(acc >> 4));
  } else {  // three sextets
    res.data.push_back(uint8_t(acc >> 10));
    res.data.push_back(uint8_t(acc >> 2));
  }
  return res;
}

// Walks the part before the comma, appending each trimmed segment and its separator to mediatype,
// which loses the spaces around them. The first comma ends the walk, and later commas belong to
// the data.
DataURIResult DataURI(Span b) {
  DataURIResult res;
  // The prefix is matched with its case, so "DATA:,x" fails, and "data:" with nothing after it
  // fails here too.
  if (b.len <= 5 || b.view().substr(0, 5) != "data:") {
    res.err = ErrBadDataURI;
    return res;
  }
  std::vector<uint8_t>& mediatype = res.mediatype;
  bool base64 = false;
  size_t segStart = 5;
  for (size_t i = 5; i < b.len; i++) {
    uint8_t c = b[i];
    if (c != '=' && c != ';' && c != ',') continue;
    Span seg = TrimWhitespace(b.sub(segStart, i));
    // Only a last parameter "base64" (any case) means base64: "data:;base64;x=y,..." is
    // percent-encoded, as browsers read it.
    if (c == ',' && EqualFold(seg, "base64")) {
      // Removes the separator stored before "base64": "image/png;" becomes "image/png". With no
      // type before it there may be nothing to remove.
      if (!mediatype.empty()) mediatype.pop_back();
      base64 = true;
      segStart = i;
    } else if (c == ';' || c == '=') {
      mediatype.insert(mediatype.end(), seg.begin(), seg.end());
      mediatype.push_back(c);
      segStart = i + 1;
    } else {
      mediatype.insert(mediatype.end(), seg.begin(), seg.end());
    }
    if (c != ',') continue;
    // Without a type the parameters go too: "data:;charset=utf-8,x" reports plain "text/plain".
    if (mediatype.empty() || mediatype[0] == ';') {
      static constexpr std::string_view plain = "text/plain";
      mediatype.assign(plain.begin(), plain.end());
    }
    Span data = b.sub(i + 1);
    if (base64) {
      Base64Result d = Base64Decode(data);
      if (d.err) {
        // The type collected so far must not outlive the failure. The decoder's offset counts from
        // the first byte after the comma.
        res.mediatype.clear();
        res.err = d.err;
        return res;
      }
      res.data = std::move(d.data);
    } else {
      percentDecode(data, res.data);
    }
    return res;
  }
  res.mediatype.clear();
  res.err = ErrBadDataURI;
  return res;
}

QuoteEntityResult QuoteEntity(Span b) {
  size_t n = b.len;
  // The shortest reference, "&#34;", has 5 bytes; this check also makes b[1] and b[2] readable
  // below.
  if (n < 5 || b[0] != '&') return {0, 0};
  if (b[1] == '#') {
    const bool hex = (b[2] | 0x20) == 'x';
    size_t i = hex ? 3 : 2;
    while (i < n && b[i] == '0') i++;
    // The codes are 34 and 39, or 0x22 and 0x27 in hex, so both quotes share their first digit and
    // differ in the second.
    const uint8_t d = hex ? '2' : '3';
    const uint8_t dq = hex ? '2' : '4', sq = hex ? '7' : '9';
    // The bound is needed after the zeros are skipped, since "&#x000000" runs out there. For
    // "&#x0027;" i is 5 and the length 8.
    if (i + 2 < n && b[i] == d && (b[i + 1] == dq || b[i + 1] == sq) && b[i + 2] == ';') {
      return {uint8_t(b[i + 1] == dq ? '"' : '\''), i + 3};
    }
  } else if (n >= 6 && b[5] == ';') {
    // Names are matched byte for byte: "&QUOT;" is a reference, "&Quot;" and "&APOS;" are text.
    const std::string_view name = b.view().substr(1, 4);
    if (name == "quot" || name == "QUOT") return {'"', 6};
    if (name == "apos") return {'\'', 6};
  }
  return {0, 0};
}

}  // namespace lexkit
