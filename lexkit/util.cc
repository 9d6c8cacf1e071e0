// In-place text utilities over byte spans.
#include "lexkit/util.h"

namespace lexkit {

bool IsAllWhitespace(Span b) {
  for (uint8_t c : b) {
    if (!whitespaceTable[c]) return false;
  }
  return true;
}

Span ToLower(Span b) {
  for (uint8_t& c : b) {
    // Bytes of 0x80 and above fall outside the range, so UTF-8 sequences stay intact.
    if (c >= 'A' && c <= 'Z') c += 32;
  }
  return b;
}

Span TrimWhitespace(Span b) {
  size_t i = 0, j = b.len;
  while (i < j && whitespaceTable[b[i]]) i++;
  while (j > i && whitespaceTable[b[j - 1]]) j--;
  return b.sub(i, j);
}

Span ReplaceMultipleWhitespace(Span b) {
  // w never passes r, because a run of one or more bytes is written as a single byte; no unread
  // byte is overwritten.
  size_t w = 0;
  bool inRun = false, runHadNewline = false;
  for (size_t r = 0; r < b.len; r++) {
    uint8_t c = b[r];
    if (whitespaceTable[c]) {
      inRun = true;
      if (c == '\n' || c == '\r') runHadNewline = true;
      continue;
    }
    if (inRun) {
      b[w++] = runHadNewline ? '\n' : ' ';
      runHadNewline = false;
      inRun = false;
    }
    b[w++] = c;
  }
  // A run is written when the next other byte arrives, so one that ends the span is still pending
  // here.
  if (inRun) b[w++] = runHadNewline ? '\n' : ' ';
  return b.first(w);
}

bool EqualFold(Span s, Span targetLower) {
  if (s.len != targetLower.len) return false;
  for (size_t i = 0; i < s.len; i++) {
    uint8_t c = s[i], t = targetLower[i];
    // The cast wraps the int sum to a byte: 'T' is 0x54, and adding 32 gives 0x74, 't'.
    if (c != t && uint8_t(c + 32) != t) return false;
  }
  return true;
}

}  // namespace lexkit
