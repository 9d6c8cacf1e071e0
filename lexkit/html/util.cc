// Quoting of attribute values and collapsing of whitespace.
#include "lexkit/html/util.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "lexkit/common.h"
#include "lexkit/html/references.h"
#include "lexkit/util.h"

namespace lexkit::html {

namespace {

// What a value holds, as far as quoting goes.
struct Scan {
  bool quote = false;  // a byte that needs quotes, '&' aside
  bool amp = false;    // a '&', which may start a quote reference
  size_t singles = 0;  // apostrophes
  size_t doubles = 0;  // double quotes
};

constexpr uint8_t kQuote = 1, kAmp = 2;
constexpr std::array<uint8_t, 256> scanTable = [] {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 256; c++) {
    if (charTable[c]) t[c] = c == '&' ? kAmp : kQuote;
  }
  return t;
}();

Scan scan(lexkit::Span b) {
  Scan s;
  size_t i = 0;
  unsigned acc = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time while the span's room allows reading them; bits past the value
  // are masked off.
  unsigned quote = 0, amp = 0;
  for (; i < b.len && b.cap - i >= 16; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b.ptr + i));
    auto eq = [&](char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
    // 9..13, and 60..62 ('<', '=', '>'), by unsigned ranges.
    const __m128i t = _mm_sub_epi8(v, _mm_set1_epi8(9));
    const __m128i ws = _mm_cmpeq_epi8(_mm_min_epu8(t, _mm_set1_epi8(4)), t);
    const __m128i u = _mm_sub_epi8(v, _mm_set1_epi8('<'));
    const __m128i ltgt = _mm_cmpeq_epi8(_mm_min_epu8(u, _mm_set1_epi8(2)), u);
    const __m128i dq = eq('"');
    const __m128i sq = eq('\'');
    const __m128i any = _mm_or_si128(_mm_or_si128(_mm_or_si128(ws, ltgt), _mm_or_si128(dq, sq)),
                                     _mm_or_si128(eq(' '), eq('`')));
    const size_t left = b.len - i;
    const unsigned keep = left >= 16 ? 0xFFFFu : (1u << left) - 1;
    quote |= unsigned(_mm_movemask_epi8(any)) & keep;
    amp |= unsigned(_mm_movemask_epi8(eq('&'))) & keep;
    const unsigned doubles = unsigned(_mm_movemask_epi8(dq)) & keep;
    const unsigned singles = unsigned(_mm_movemask_epi8(sq)) & keep;
    if (doubles | singles) [[unlikely]] {
      s.doubles += size_t(std::popcount(doubles));
      s.singles += size_t(std::popcount(singles));
    }
  }
  acc = (quote ? kQuote : 0) | (amp ? kAmp : 0);
#endif
  for (; i < b.len; i++) {
    const uint8_t c = b[i];
    acc |= scanTable[c];
    s.doubles += c == '"';
    s.singles += c == '\'';
  }
  s.quote = acc & kQuote;
  s.amp = acc & kAmp;
  return s;
}

#if defined(__SSE2__)
// Of the 16 bytes at q, those where collapsing has work to do: a whitespace byte followed by
// another (so a run of two or more, found at its first byte), or a tab, form feed or carriage
// return. Bits at and after `valid` are clear, and so is the bit of the last valid byte when
// `last` says that the text ends after it. Reads q[0..16].
unsigned collapseWork(const uint8_t* q, size_t valid, bool last, unsigned& amp) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
  const __m128i n = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 1));
  auto ws = [](__m128i x) {
    // ' ', or 9..13 without 11 (vertical tab is not whitespace here).
    const __m128i t = _mm_sub_epi8(x, _mm_set1_epi8(9));
    const __m128i range = _mm_cmpeq_epi8(_mm_min_epu8(t, _mm_set1_epi8(4)), t);
    return _mm_or_si128(_mm_andnot_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8(11)), range),
                        _mm_cmpeq_epi8(x, _mm_set1_epi8(' ')));
  };
  const __m128i here = ws(v);
  const __m128i plain =
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\n')));
  const unsigned odd = unsigned(_mm_movemask_epi8(_mm_andnot_si128(plain, here)));
  unsigned pair = unsigned(_mm_movemask_epi8(_mm_and_si128(here, ws(n))));
  const unsigned keep = valid >= 16 ? 0xFFFFu : (1u << valid) - 1;
  amp |= unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('&')))) & keep;
  if (last) pair &= keep >> 1;
  return (odd | pair) & keep;
}
#endif

// The whole algorithm, for values that hold a '&': quote references count as quotes and are
// rewritten.
lexkit::Span escapeWithReferences(std::vector<uint8_t>& buf, lexkit::Span orig, lexkit::Span b) {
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

}  // namespace

lexkit::Span EscapeAttrVal(std::vector<uint8_t>& buf, lexkit::Span orig, lexkit::Span b) {
  const Scan s = scan(b);
  if (s.amp) return escapeWithReferences(buf, orig, b);
  if (!s.quote) return b;
  if (orig.len == b.len + 2 &&
      ((s.singles == 0 && orig[0] == '\'') || (s.doubles == 0 && orig[0] == '"'))) {
    return orig;
  }
  const uint8_t quote = s.singles < s.doubles ? '\'' : '"';
  const size_t count = quote == '\'' ? s.singles : s.doubles;
  const size_t need = b.len + 4 * count + 2;
  if (buf.size() < need) buf = std::vector<uint8_t>(need);
  uint8_t* out = buf.data();
  size_t n = 0;
  out[n++] = quote;
  if (count == 0) {
    std::memcpy(out + n, b.ptr, b.len);
    n += b.len;
  } else {
    const std::string_view escape = quote == '\'' ? singleQuoteEntityBytes : doubleQuoteEntityBytes;
    for (size_t i = 0; i < b.len; i++) {
      const uint8_t c = b[i];
      if (c == quote) {
        std::memcpy(out + n, escape.data(), escape.size());
        n += escape.size();
        continue;
      }
      out[n++] = c;
    }
  }
  out[n++] = quote;
  return lexkit::Span(out, n, buf.size());
}

lexkit::Span CollapseWhitespace(lexkit::Span b, bool* hasAmp) {
  unsigned amp = 0;  // nonzero once a '&' was seen
  uint8_t* const e = b.ptr + b.len;
  uint8_t* seg = b.ptr;  // the start of the bytes not yet moved (or, before any move, kept)
  uint8_t* w = nullptr;  // where the text moved to, once it moves
  uint8_t* q = b.ptr;
#if defined(__SSE2__)
  const uint8_t* const readable = b.ptr + b.cap;  // 17 bytes from q must lie before it
#endif
  for (;;) {
    // Find the next run that changes, from q, which follows a non-whitespace byte or starts
    // the text.
    uint8_t* r = nullptr;
#if defined(__SSE2__)
    while (q < e && readable - q >= 17) {
      const size_t left = size_t(e - q);
      const unsigned work = collapseWork(q, left, left <= 16, amp);
      if (work) {
        r = q + __builtin_ctz(work);
        break;
      }
      if (left <= 16) {
        q = e;
        break;
      }
      q += 16;
    }
#endif
    if (!r) {
      while (q < e) {
        amp |= *q == '&';
        if (lexkit::IsWhitespace(*q)) {
          uint8_t* x = q + 1;
          if ((x < e && lexkit::IsWhitespace(*x)) || !(*q == ' ' || *q == '\n')) {
            r = q;
            break;
          }
          q = x;
          continue;
        }
        q++;
      }
      if (!r) break;
    }
    uint8_t* x = r;
    bool newline = false;
    while (x < e && lexkit::IsWhitespace(*x)) {
      newline |= *x == '\n' || *x == '\r';
      x++;
    }
    if (w) {
      std::memmove(w, seg, size_t(r - seg));
      w += r - seg;
    } else {
      w = r;
    }
    *w++ = newline ? '\n' : ' ';
    seg = q = x;
  }
  if (hasAmp) *hasAmp = amp != 0;
  if (!w) return b;
  std::memmove(w, seg, size_t(e - seg));
  w += e - seg;
  return b.first(size_t(w - b.ptr));
}

namespace {

// The byte that the reference at the start of r ("&...") stands for and the reference's
// length, when it is one that DecodeTextReferences writes bare; else {0, 0}. &amp; gives '&'.
struct Decoded {
  uint8_t c;
  size_t n;
};

Decoded bareReference(const uint8_t* r, size_t left) {
  auto named = [&](std::string_view name) {
    return left >= name.size() && std::memcmp(r, name.data(), name.size()) == 0;
  };
  if (left < 4) return {0, 0};
  if (r[1] != '#') {
    if (named("&gt;") || named("&GT;")) return {'>', 4};
    if (named("&amp;")) return {'&', 5};
    if (named("&quot;") || named("&QUOT;")) return {'"', 6};
    if (named("&apos;")) return {'\'', 6};
    return {0, 0};
  }
  size_t i = 2;
  const bool hex = r[i] == 'x' || r[i] == 'X';
  if (hex) i++;
  uint32_t v = 0;
  const size_t first = i;
  for (; i < left && i < first + 8; i++) {
    const uint8_t d = r[i];
    int x = d >= '0' && d <= '9'                            ? d - '0'
            : hex && (d | 0x20) >= 'a' && (d | 0x20) <= 'f' ? (d | 0x20) - 'a' + 10
                                                            : -1;
    if (x < 0) break;
    v = v * (hex ? 16 : 10) + uint32_t(x);
  }
  if (i == first || i >= left || r[i] != ';') return {0, 0};
  if (v == '"' || v == '\'' || v == '>' || v == '@') return {uint8_t(v), i + 1};
  return {0, 0};
}

// Whether a '&' written bare just before `after` reads as itself: the bytes from `after` on
// start no reference, and the text does not end while they still might (what follows the
// text is not known here: a dropped comment may join it to more letters).
bool bareAmpersandReads(const uint8_t* after, const uint8_t* e) {
  const uint8_t* p = after;
  if (p < e && *p == '#') p++;
  while (p < e && (uint8_t(*p - '0') < 10 || uint8_t((*p | 0x20) - 'a') < 26)) p++;
  if (p == e) return false;
  // The byte before `after` is the ';' of "&amp;": ReadReference takes it for the '&'.
  return ReadReference(lexkit::Span(const_cast<uint8_t*>(after) - 1, size_t(e - after) + 1),
                       RefContext::Text)
             .n == 0;
}

}  // namespace

lexkit::Span DecodeTextReferences(lexkit::Span b) {
  uint8_t* const e = b.ptr + b.len;
  uint8_t* r = static_cast<uint8_t*>(std::memchr(b.ptr, '&', b.len));
  uint8_t* w = r;  // bytes before r that moved end at w; r is at a '&' or the end
  while (r) {
    const Decoded d = bareReference(r, size_t(e - r));
    // A bare '&' needs a byte after it that starts no reference; the end of the text is no
    // such byte, since what follows it is not known here.
    size_t skip = 1;
    if (d.n != 0 && (d.c != '&' || bareAmpersandReads(r + d.n, e))) {
      *w++ = d.c;
      skip = d.n;
    } else {
      *w++ = '&';
    }
    uint8_t* const from = r + skip;
    r = from < e ? static_cast<uint8_t*>(std::memchr(from, '&', size_t(e - from))) : nullptr;
    const size_t n = size_t((r ? r : e) - from);
    if (w != from) std::memmove(w, from, n);
    w += n;
  }
  return w ? b.first(size_t(w - b.ptr)) : b;
}

}  // namespace lexkit::html
