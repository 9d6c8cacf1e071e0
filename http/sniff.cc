// Table-driven MIME sniffing.
//
// The signatures are tried in order and the first match wins, so the order is part of the
// table: HTML tags before XML, document formats before images, and plain text last. Three
// kinds of row exist: exact prefixes, masked prefixes (bytes ANDed with a mask before the
// comparison, optionally after leading white space) and HTML tags (case-insensitive, after
// leading white space, and followed by a blank or '>' so that "<bold" is not "<b"). MP4 needs
// its box structure read and has a small function of its own.
#include "http/sniff.h"

#include <cstdint>

namespace quenzo::http {
namespace {

constexpr size_t kSniffLen = 512;

bool isWS(unsigned char b) {
  return b == '\t' || b == '\n' || b == '\x0c' || b == '\r' || b == ' ';
}

// Bytes that never occur in text: C0 controls other than TAB, LF, FF, CR and ESC.
bool isBinary(unsigned char b) {
  return b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F);
}

enum class Kind { Exact, Masked, Html };

struct Sig {
  Kind kind;
  std::string_view pat;
  std::string_view mask;  // Masked only; same length as pat
  bool skipWS;            // Masked only
  const char* type;
};

using namespace std::string_view_literals;

constexpr std::string_view kHtml = "text/html; charset=utf-8";

const Sig kSigs[] = {
    {Kind::Html, "<!DOCTYPE HTML"sv, {}, true, kHtml.data()},
    {Kind::Html, "<HTML"sv, {}, true, kHtml.data()},
    {Kind::Html, "<HEAD"sv, {}, true, kHtml.data()},
    {Kind::Html, "<SCRIPT"sv, {}, true, kHtml.data()},
    {Kind::Html, "<IFRAME"sv, {}, true, kHtml.data()},
    {Kind::Html, "<H1"sv, {}, true, kHtml.data()},
    {Kind::Html, "<DIV"sv, {}, true, kHtml.data()},
    {Kind::Html, "<FONT"sv, {}, true, kHtml.data()},
    {Kind::Html, "<TABLE"sv, {}, true, kHtml.data()},
    {Kind::Html, "<A"sv, {}, true, kHtml.data()},
    {Kind::Html, "<STYLE"sv, {}, true, kHtml.data()},
    {Kind::Html, "<TITLE"sv, {}, true, kHtml.data()},
    {Kind::Html, "<B"sv, {}, true, kHtml.data()},
    {Kind::Html, "<BODY"sv, {}, true, kHtml.data()},
    {Kind::Html, "<BR"sv, {}, true, kHtml.data()},
    {Kind::Html, "<P"sv, {}, true, kHtml.data()},
    {Kind::Html, "<!--"sv, {}, true, kHtml.data()},
    {Kind::Masked, "<?xml"sv, "\xFF\xFF\xFF\xFF\xFF"sv, true, "text/xml; charset=utf-8"},
    {Kind::Exact, "%PDF-"sv, {}, false, "application/pdf"},
    {Kind::Exact, "%!PS-Adobe-"sv, {}, false, "application/postscript"},
    // Byte order marks.
    {Kind::Masked, "\xFE\xFF\x00\x00"sv, "\xFF\xFF\x00\x00"sv, false,
     "text/plain; charset=utf-16be"},
    {Kind::Masked, "\xFF\xFE\x00\x00"sv, "\xFF\xFF\x00\x00"sv, false,
     "text/plain; charset=utf-16le"},
    {Kind::Exact, "\xEF\xBB\xBF"sv, {}, false, "text/plain; charset=utf-8"},
    // Images.
    {Kind::Exact, "\x00\x00\x01\x00"sv, {}, false, "image/x-icon"},
    {Kind::Exact, "\x00\x00\x02\x00"sv, {}, false, "image/x-icon"},
    {Kind::Exact, "BM"sv, {}, false, "image/bmp"},
    {Kind::Exact, "GIF87a"sv, {}, false, "image/gif"},
    {Kind::Exact, "GIF89a"sv, {}, false, "image/gif"},
    {Kind::Masked, "RIFF\x00\x00\x00\x00WEBPVP"sv,
     "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv, false, "image/webp"},
    {Kind::Exact, "\x89PNG\x0D\x0A\x1A\x0A"sv, {}, false, "image/png"},
    {Kind::Exact, "\xFF\xD8\xFF"sv, {}, false, "image/jpeg"},
    // Audio and video (MP4 is handled separately, after these).
    {Kind::Masked,
     "FORM\x00\x00\x00\x00"
     "AIFF"sv,
     "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, false, "audio/aiff"},
    {Kind::Masked, "ID3"sv, "\xFF\xFF\xFF"sv, false, "audio/mpeg"},
    {Kind::Masked, "OggS\x00"sv, "\xFF\xFF\xFF\xFF\xFF"sv, false, "application/ogg"},
    {Kind::Masked, "MThd\x00\x00\x00\x06"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, false,
     "audio/midi"},
    {Kind::Masked,
     "RIFF\x00\x00\x00\x00"
     "AVI "sv,
     "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, false, "video/avi"},
    {Kind::Masked, "RIFF\x00\x00\x00\x00WAVE"sv,
     "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, false, "audio/wave"},
};

// After MP4: the remaining rows.
const Sig kSigsAfterMP4[] = {
    {Kind::Exact, "\x1A\x45\xDF\xA3"sv, {}, false, "video/webm"},
    // Fonts.
    {Kind::Masked,
     "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
     "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00LP"sv,
     "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
     "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xFF\xFF"sv,
     false, "application/vnd.ms-fontobject"},
    {Kind::Exact, "\x00\x01\x00\x00"sv, {}, false, "font/ttf"},
    {Kind::Exact, "OTTO"sv, {}, false, "font/otf"},
    {Kind::Exact, "ttcf"sv, {}, false, "font/collection"},
    {Kind::Exact, "wOFF"sv, {}, false, "font/woff"},
    {Kind::Exact, "wOF2"sv, {}, false, "font/woff2"},
    // Archives.
    {Kind::Exact, "\x1F\x8B\x08"sv, {}, false, "application/x-gzip"},
    {Kind::Exact, "PK\x03\x04"sv, {}, false, "application/zip"},
    {Kind::Exact, "Rar!\x1A\x07\x00"sv, {}, false, "application/x-rar-compressed"},
    {Kind::Exact, "Rar!\x1A\x07\x01\x00"sv, {}, false, "application/x-rar-compressed"},
    {Kind::Exact, "\x00\x61\x73\x6D"sv, {}, false, "application/wasm"},
};

size_t firstNonWS(std::string_view d) {
  size_t i = 0;
  while (i < d.size() && isWS(static_cast<unsigned char>(d[i]))) ++i;
  return i;
}

bool matches(const Sig& s, std::string_view d) {
  switch (s.kind) {
    case Kind::Exact:
      return d.substr(0, s.pat.size()) == s.pat;
    case Kind::Masked: {
      if (s.skipWS) d.remove_prefix(firstNonWS(d));
      if (d.size() < s.pat.size()) return false;
      for (size_t i = 0; i < s.pat.size(); ++i)
        if ((d[i] & s.mask[i]) != s.pat[i]) return false;
      return true;
    }
    case Kind::Html: {
      d.remove_prefix(firstNonWS(d));
      if (d.size() < s.pat.size() + 1) return false;
      for (size_t i = 0; i < s.pat.size(); ++i) {
        unsigned char b = s.pat[i], db = d[i];
        if (b >= 'A' && b <= 'Z') db &= 0xDF;  // fold the letters of the tag name
        if (b != db) return false;
      }
      unsigned char end = d[s.pat.size()];
      return end == ' ' || end == '>';
    }
  }
  return false;
}

uint32_t be32(std::string_view d) {
  return uint32_t(uint8_t(d[0])) << 24 | uint32_t(uint8_t(d[1])) << 16 |
         uint32_t(uint8_t(d[2])) << 8 | uint32_t(uint8_t(d[3]));
}

// An ISO base media file: a first box "ftyp" whose major or a compatible brand is "mp4?".
bool isMP4(std::string_view d) {
  if (d.size() < 12) return false;
  uint32_t box = be32(d);
  if (d.size() < box || box % 4 != 0) return false;
  if (d.substr(4, 4) != "ftyp") return false;
  for (uint32_t st = 8; st < box; st += 4) {
    if (st == 12) continue;  // the minor version, not a brand
    if (d.substr(st, 3) == "mp4") return true;
  }
  return false;
}

}  // namespace

std::string DetectContentType(std::string_view data) {
  if (data.size() > kSniffLen) data = data.substr(0, kSniffLen);
  for (const Sig& s : kSigs)
    if (matches(s, data)) return s.type;
  if (isMP4(data)) return "video/mp4";
  for (const Sig& s : kSigsAfterMP4)
    if (matches(s, data)) return s.type;
  for (size_t i = firstNonWS(data); i < data.size(); ++i)
    if (isBinary(static_cast<unsigned char>(data[i]))) return "application/octet-stream";
  return "text/plain; charset=utf-8";
}

}  // namespace quenzo::http
