// Source maps: byte offsets to lines and UTF-16 columns, the mappings in base64 VLQ, and the
// JSON text around them.
//
// Positions walks a text forward from where it last stopped, so the segments of a run, whose
// output offsets always ascend and whose input offsets nearly always do (CSS may write the two
// halves of a position in the other order), cost one walk over each text in all. The walk
// decodes UTF-8 as a browser does (WHATWG's decoder: an ill-formed sequence is one U+FFFD for
// each maximal part of a sequence that could have been well formed), so that a column
// counts what a browser's column counts even in a file that is not valid UTF-8.
#include "squeeze/minify/sourcemap.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace squeeze::minify {
namespace {

// Bytes that are one column each and end no line: ASCII but CR and LF.
constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x80; c++) t[size_t(c)] = c != '\n' && c != '\r';
  return t;
}();

struct Char {
  uint32_t len;    // bytes
  uint32_t units;  // UTF-16 code units
  uint32_t cp;     // the code point, U+FFFD for an ill-formed sequence
};

// The character that starts at p (left > 0 bytes remain), by WHATWG's UTF-8 decoder.
Char decode(const uint8_t* p, size_t left) {
  const uint8_t c = p[0];
  if (c < 0x80) return {1, 1, c};
  uint32_t need, cp;
  uint8_t lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return {1, 1, 0xFFFD};
  }
  for (uint32_t i = 1; i <= need; i++) {
    if (i >= left || p[i] < lo || p[i] > hi) return {i, 1, 0xFFFD};
    cp = cp << 6 | (p[i] & 0x3F);
    lo = 0x80;
    hi = 0xBF;
  }
  return {need + 1, cp >= 0x10000 ? 2u : 1u, cp};
}

constexpr size_t kMarkGap = 64;

using detail::kBase64;

// s as a JSON string, quotes included. Ill-formed UTF-8 becomes U+FFFD, as the browser reads
// it; U+2028 and U+2029 are escaped too, so the text may stand inside a script.
void appendJSONString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const size_t n = s.size();
  out += '"';
  size_t i = 0;
  while (i < n) {
    size_t j = i;
    while (j < n && p[j] >= 0x20 && p[j] < 0x80 && p[j] != '"' && p[j] != '\\') j++;
    out.append(s.data() + i, j - i);
    i = j;
    if (i == n) break;
    const uint8_t c = p[i];
    if (c < 0x80) {
      i++;
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
      }
      continue;
    }
    const Char ch = decode(p + i, n - i);
    if (ch.cp == 0xFFFD && !(ch.len == 3 && p[i] == 0xEF)) {
      out += "\\ufffd";
    } else if (ch.cp == 0x2028 || ch.cp == 0x2029) {
      out += ch.cp == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.data() + i, ch.len);
    }
    i += ch.len;
  }
  out += '"';
}

}  // namespace

// Whether any of the eight bytes of w is not plain: at or above 0x80, CR or LF.
inline bool special8(uint64_t w) {
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  auto hasZero = [](uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  return ((w & kHigh) | hasZero(w ^ (kOnes * '\n')) | hasZero(w ^ (kOnes * '\r'))) != 0;
}

Positions::Mark Positions::walk(Mark m, size_t to) const {
  const auto* p = reinterpret_cast<const uint8_t*>(s_.data());
  const size_t n = s_.size();
  if (to > n) to = n;
  size_t i = m.off;
  while (i < to) {
    size_t j = i;
    for (uint64_t w; j + 8 <= to; j += 8) {
      std::memcpy(&w, p + j, 8);
      if (special8(w)) break;
    }
    while (j < to && kPlain[p[j]]) j++;
    m.column += uint32_t(j - i);
    i = j;
    if (i >= to) break;
    const uint8_t c = p[i];
    if (c == '\n' || c == '\r') {
      // CR LF is one line end; an offset at its LF (where no token starts) reads as the start
      // of the next line.
      i += c == '\r' && i + 1 < n && p[i + 1] == '\n' ? 2 : 1;
      m.line++;
      m.column = 0;
      continue;
    }
    const Char ch = decode(p + i, n - i);
    if (i + ch.len > to) break;  // `to` lies inside this character: the position is its start
    i += ch.len;
    if (ch.cp == 0x2028 || ch.cp == 0x2029) {
      m.line++;
      m.column = 0;
    } else {
      m.column += ch.units;
    }
  }
  m.off = i;
  return m;
}

Positions::Positions(std::string_view text) : s_(text) { special_ = nextSpecial(0); }

size_t Positions::nextSpecial(size_t from) const {
  const auto* p = reinterpret_cast<const uint8_t*>(s_.data());
  const size_t n = s_.size();
  size_t j = from;
  for (uint64_t w; j + 8 <= n; j += 8) {
    std::memcpy(&w, p + j, 8);
    if (special8(w)) break;
  }
  while (j < n && kPlain[p[j]]) j++;
  return j;
}

Positions::At Positions::slow(size_t offset) {
  if (offset >= cur_.off) {
    cur_ = walk(cur_, offset);
    special_ = nextSpecial(cur_.off);
    if (cur_.off - lastMark_ >= kMarkGap) {
      marks_.push_back(cur_);
      lastMark_ = cur_.off;
    }
    return {cur_.line, cur_.column};
  }
  // Back: from the last mark at or before the offset.
  auto it = std::upper_bound(marks_.begin(), marks_.end(), offset,
                             [](size_t o, const Mark& m) { return o < m.off; });
  const Mark from = it == marks_.begin() ? Mark{0, 0, 0} : *(it - 1);
  const Mark m = walk(from, offset);
  return {m.line, m.column};
}

MapBuilder::MapBuilder(std::string_view input, const MapSettings& settings)
    : input_(input), in_(input) {
  json_.reserve((settings.sourcesContent ? input.size() + input.size() / 8 : 0) +
                settings.file.size() + settings.source.size() + 96);
  json_ += "{\"version\":3,";
  if (!settings.file.empty()) {
    json_ += "\"file\":";
    appendJSONString(json_, settings.file);
    json_ += ',';
  }
  json_ += "\"sources\":[";
  appendJSONString(json_, settings.source);
  json_ += "],";
  if (settings.sourcesContent) {
    json_ += "\"sourcesContent\":[";
    appendJSONString(json_, input);
    json_ += "],";
  }
  json_ += "\"names\":[],\"mappings\":\"";
  at_ = json_.size();
}

void MapBuilder::grow(size_t need) { json_.resize(std::max(json_.size() * 2, at_ + need)); }

void MapBuilder::Output(std::string_view out) {
  out_.Grow(out);
  if (!sized_) {
    // About five characters a token, a token every five bytes or so, and an output shorter
    // than its input: room for most maps at once.
    json_.resize(at_ + input_.size() + 64);
    sized_ = true;
  }
}

std::string MapBuilder::Finish() {
  json_.resize(at_);
  json_ += "\"}";
  return std::move(json_);
}

std::string BuildSourceMap(std::string_view input, std::string_view output,
                           std::span<const Segment> segments, const MapSettings& settings) {
  MapBuilder b(input, settings);
  b.Output(output);
  for (const Segment& s : segments) b.Add(s);
  return b.Finish();
}

std::string SourceMapDataURL(std::string_view json) {
  static constexpr std::string_view kPrefix = "data:application/json;charset=utf-8;base64,";
  std::string out;
  out.reserve(kPrefix.size() + (json.size() + 2) / 3 * 4);
  out += kPrefix;
  const auto* p = reinterpret_cast<const uint8_t*>(json.data());
  size_t i = 0;
  for (; i + 3 <= json.size(); i += 3) {
    const uint32_t v = uint32_t(p[i]) << 16 | uint32_t(p[i + 1]) << 8 | p[i + 2];
    out += kBase64[v >> 18];
    out += kBase64[(v >> 12) & 63];
    out += kBase64[(v >> 6) & 63];
    out += kBase64[v & 63];
  }
  if (const size_t rest = json.size() - i) {
    const uint32_t v = uint32_t(p[i]) << 16 | (rest == 2 ? uint32_t(p[i + 1]) << 8 : 0);
    out += kBase64[v >> 18];
    out += kBase64[(v >> 12) & 63];
    out += rest == 2 ? kBase64[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string EncodeURLPath(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  static constexpr std::string_view kKeep = "/-._~!$&'()*+,;=@";
  std::string out;
  for (char ch : path) {
    const auto c = uint8_t(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
        kKeep.find(ch) != std::string_view::npos) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace squeeze::minify
