// Reading character references: a binary search in the generated name table, and the
// tokenizer's rules for numeric values and for names without ';'.
#include "lexkit/html/references.h"

#include <algorithm>
#include <cstring>

namespace lexkit::html {

namespace {

using detail::kReferences;
using detail::kReferenceText;

std::string_view nameOf(const detail::ReferenceEntry& e) {
  return {kReferenceText + e.off, e.len};
}

const detail::ReferenceEntry* find(std::string_view s) {
  const detail::ReferenceEntry* end = kReferences + detail::kReferenceCount;
  const detail::ReferenceEntry* it = std::lower_bound(
      kReferences, end, s,
      [](const detail::ReferenceEntry& e, std::string_view k) { return nameOf(e) < k; });
  if (it == end || nameOf(*it) != s) return nullptr;
  return it;
}

bool nameByte(uint8_t c) {
  return uint8_t(c - '0') < 10 || uint8_t((c | 0x20) - 'a') < 26;
}

int hexValue(uint8_t c) {
  if (uint8_t(c - '0') < 10) return c - '0';
  if (uint8_t((c | 0x20) - 'a') < 6) return (c | 0x20) - 'a' + 10;
  return -1;
}

// The code points that numeric references to 0x80..0x9F read as (the windows-1252 ones); 0
// where the value stays.
constexpr char32_t kC1[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                              0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                              0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                              0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

Reference numeric(lexkit::Span b) {
  size_t i = 2;
  const bool hex = i < b.len && (b[i] | 0x20) == 'x';
  if (hex) i++;
  const size_t first = i;
  uint32_t v = 0;
  for (; i < b.len; i++) {
    const int d = hex ? hexValue(b[i]) : (uint8_t(b[i] - '0') < 10 ? b[i] - '0' : -1);
    if (d < 0) break;
    v = v > 0x10FFFF ? v : v * (hex ? 16 : 10) + uint32_t(d);  // saturates past the range
  }
  // "&#" or "&#x" without a digit is text.
  if (i == first) return {};
  if (i < b.len && b[i] == ';') i++;
  Reference r;
  r.n = i;
  if (v == 0 || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) {
    v = 0xFFFD;
  } else if (v >= 0x80 && v <= 0x9F && kC1[v - 0x80] != 0) {
    v = kC1[v - 0x80];
  }
  r.cp[0] = v;
  return r;
}

}  // namespace

bool IsReferenceName(std::string_view s) {
  return find(s) != nullptr;
}

Reference ReadReference(lexkit::Span b, RefContext ctx) {
  if (b.len < 2) return {};
  if (b[1] == '#') return numeric(b);
  size_t run = 1;
  while (run < b.len && nameByte(b[run])) run++;
  run--;  // the name bytes after '&'
  if (run == 0) return {};
  // A name with ';' matches only as the whole run and its ';': the run goes on past any
  // shorter name.
  if (run < detail::kReferenceMaxLen && 1 + run < b.len && b[1 + run] == ';') {
    if (const auto* e = find(b.view().substr(1, run + 1))) return {run + 2, {e->cp0, e->cp1}};
  }
  // Else the longest legacy name that the run begins with.
  for (size_t k = std::min(run, detail::kLegacyMaxLen); k >= 2; k--) {
    const auto* e = find(b.view().substr(1, k));
    if (!e) continue;
    if (ctx == RefContext::Attribute && 1 + k < b.len && (nameByte(b[1 + k]) || b[1 + k] == '=')) {
      return {};
    }
    return {k + 1, {e->cp0, e->cp1}};
  }
  return {};
}

}  // namespace lexkit::html
