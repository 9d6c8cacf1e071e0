// Unicode character classes of the JavaScript lexer, for code points outside ASCII.
//
// The lexer classifies ASCII bytes with its own 256-entry tables and asks here only for code
// points whose UTF-8 lead byte is 0xC0 or above. The classes follow the Unicode 15.0 character
// database as ICU reports it:
//   IdStart     general categories Lu, Ll, Lt, Lm, Lo, Nl, and Other_ID_Start
//   IdContinue  Lu, Ll, Lt, Lm, Lo, Nl, Mn, Mc, Nd, Pc, and Other_ID_Continue
//               (Other_ID_Start belongs to the start class only)
//   Space       U+00A0, U+FEFF and every code point of category Zs
// Code points past U+10FFFF (which lead bytes 0xF4 to 0xF7 can encode) and negative values
// belong to no class.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lexkit::js::unicode {

enum : uint8_t {
  kIdStart = 1,
  kIdContinue = 2,
  kSpace = 4,
};

namespace detail {
// Two-stage table: stage1[cp >> 8] names a 256-byte block of stage2 holding the class bits of
// each code point in that range. Identical blocks are stored once, so the whole table is a
// few tens of kilobytes. Written at build time by tools/genunicode from ICU.
extern const uint16_t stage1[0x110000 >> 8];
extern const uint8_t stage2[];
}  // namespace detail

inline uint8_t Class(int32_t cp) {
  if (cp < 0 || cp > 0x10FFFF) return 0;
  return detail::stage2[size_t(detail::stage1[cp >> 8]) << 8 | (cp & 0xFF)];
}
inline bool IsIdStart(int32_t cp) { return Class(cp) & kIdStart; }
inline bool IsIdContinue(int32_t cp) { return Class(cp) & kIdContinue; }
inline bool IsSpace(int32_t cp) { return Class(cp) & kSpace; }

}  // namespace lexkit::js::unicode
