// Quoting of attribute values.
#include "lexkit/html/util.h"

#include <cstring>

#include "lexkit/common.h"

namespace lexkit::html {

lexkit::Span EscapeAttrVal(std::vector<uint8_t>& buf, lexkit::Span orig, lexkit::Span b) {
  size_t singles = 0, doubles = 0;
  bool unquoted = true, entities = false;
  for (size_t i = 0; i < b.len; i++) {
    const uint8_t c = b[i];
    if (!charTable[c]) continue;
    if (c == '&') {
      entities = true;
      QuoteEntityResult q = QuoteEntity(b.sub(i));
      if (q.quote != 0) {
        unquoted = false;
        (q.quote == '"' ? doubles : singles)++;
      }
      continue;
    }
    unquoted = false;
    if (c == '"') doubles++;
    if (c == '\'') singles++;
  }
  if (unquoted) return b;
  if (!entities && orig.len == b.len + 2 &&
      ((singles == 0 && orig[0] == '\'') || (doubles == 0 && orig[0] == '"'))) {
    return orig;
  }
  const uint8_t quote = singles < doubles ? '\'' : '"';
  const std::string_view escape = quote == '\'' ? singleQuoteEntityBytes : doubleQuoteEntityBytes;
  const size_t need = b.len + 4 * (quote == '\'' ? singles : doubles) + 2;
  if (buf.size() < need) buf = std::vector<uint8_t>(need);
  uint8_t* out = buf.data();
  size_t n = 0;
  out[n++] = quote;
  for (size_t i = 0; i < b.len; i++) {
    const uint8_t c = b[i];
    if (c == '&') {
      QuoteEntityResult q = QuoteEntity(b.sub(i));
      if (q.quote != 0) {
        if (q.quote == quote) {
          std::memcpy(out + n, escape.data(), escape.size());
          n += escape.size();
        } else {
          out[n++] = q.quote;
        }
        i += q.n - 1;
        continue;
      }
    }
    if (c == quote) {
      std::memcpy(out + n, escape.data(), escape.size());
      n += escape.size();
      continue;
    }
    out[n++] = c;
  }
  out[n++] = quote;
  return lexkit::Span(out, n, buf.size());
}

}  // namespace lexkit::html
