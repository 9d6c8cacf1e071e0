// Builds the JavaScript lexer's Unicode class table from ICU.
//
// Every code point from U+0080 to U+10FFFF is classified once: its general category decides
// most of it, and ICU's derived ID_Start and ID_Continue supply the two small "Other_ID_"
// lists, which ICU does not expose by themselves (Other_ID_Start is what ID_Start holds beyond
// letters and Nl; Other_ID_Continue is what ID_Continue holds beyond those, the marks, digits,
// connector punctuation and Other_ID_Start). Unassigned code points (Cn) are skipped, since
// neither list has any. The blocks of 256 code points are then deduplicated.
#include "lexkit/js/unicode.h"

#include <unicode/uchar.h>

#include <array>
#include <map>
#include <vector>

namespace lexkit::js::unicode::detail {
namespace {

uint8_t classify(UChar32 cp) {
  int8_t cat = u_charType(cp);
  if (cat == U_UNASSIGNED) return 0;
  uint8_t bits = 0;
  switch (cat) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
    case U_LETTER_NUMBER:
      bits = kIdStart | kIdContinue;
      break;
    case U_NON_SPACING_MARK:
    case U_COMBINING_SPACING_MARK:
    case U_DECIMAL_DIGIT_NUMBER:
    case U_CONNECTOR_PUNCTUATION:
      bits = kIdContinue;
      break;
    case U_SPACE_SEPARATOR:
      bits = kSpace;
      break;
    default:
      if (u_hasBinaryProperty(cp, UCHAR_ID_START)) {
        bits = kIdStart;  // Other_ID_Start
      } else if (u_hasBinaryProperty(cp, UCHAR_ID_CONTINUE)) {
        bits = kIdContinue;  // Other_ID_Continue
      }
  }
  if (cp == 0xA0 || cp == 0xFEFF) bits |= kSpace;
  return bits;
}

struct Built {
  std::vector<uint16_t> stage1;
  std::vector<uint8_t> stage2;
  Tables tables;

  Built() {
    stage1.resize(0x110000 >> 8);
    std::map<std::array<uint8_t, 256>, uint16_t> seen;
    for (UChar32 hi = 0; hi < 0x110000; hi += 256) {
      std::array<uint8_t, 256> block{};
      for (int lo = 0; lo < 256; lo++) {
        UChar32 cp = hi + lo;
        if (cp >= 0x80) block[lo] = classify(cp);
      }
      auto [it, fresh] = seen.try_emplace(block, uint16_t(seen.size()));
      if (fresh) stage2.insert(stage2.end(), block.begin(), block.end());
      stage1[hi >> 8] = it->second;
    }
    tables = {stage1.data(), stage2.data()};
  }
};

}  // namespace

const Tables& tables() {
  static const Built built;  // thread-safe one-time construction
  return built.tables;
}

}  // namespace lexkit::js::unicode::detail
