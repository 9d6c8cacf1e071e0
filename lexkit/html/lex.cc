// The HTML lexer's scanner.
//
// Each construct is scanned by a small function over a raw pointer into the input buffer's
// array, which ends in a NUL sentinel: loops stop at a NUL byte and only then compare the
// pointer with `end` to tell the end of the input from a NUL inside it. Text, raw text,
// comment bodies and quoted attribute values are where a document spends its bytes; they are
// searched for their one stop byte (and NUL) sixteen bytes at a time while sixteen bytes of
// the array's room remain, then byte by byte. A pointer is advanced past byte k only after
// byte k was seen not to be the sentinel, so no scan passes the array.
//
// The state is `inTag` (attributes come next) and `rawTag` (raw text comes next); `err` is set
// once, by a NUL inside an svg or math element, and ends the scan.
#include "lexkit/html/lex.h"

#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "lexkit/parse_error.h"

namespace lexkit::html {
namespace {

using enum TokenType;

constexpr std::array<bool, 256> makeSet(std::initializer_list<uint8_t> members) {
  std::array<bool, 256> t{};
  for (uint8_t c : members) t[c] = true;
  return t;
}
// Whitespace inside tags. Not vertical tab.
constexpr auto tagWs = makeSet({' ', '\t', '\n', '\r', '\f'});
// Where a tag or attribute name may end: whitespace, '/', '>', NUL (and '=' for attributes).
constexpr auto nameStops = makeSet({' ', '\t', '\n', '\r', '\f', '/', '>', 0});
constexpr auto attrNameStops = makeSet({' ', '\t', '\n', '\r', '\f', '/', '>', '=', 0});
// Where an unquoted attribute value ends: whitespace, '>' (and NUL, to look).
constexpr auto unquotedStops = makeSet({' ', '\t', '\n', '\r', '\f', '>', 0});
// What may follow the name in an end tag that closes raw text: whitespace, '/' or '>'.
constexpr auto endTagNameEnds = makeSet({' ', '\t', '\n', '\r', '\f', '/', '>'});

inline bool isLetter(uint8_t c) {
  return uint8_t((c | 0x20) - 'a') < 26;
}
inline uint8_t lower(uint8_t c) {
  return uint8_t(c - 'A') < 26 ? uint8_t(c + 32) : c;
}

// Lower-cases one byte of a name in place, writing only when it changes: names are nearly
// always lower-case already, and a byte stored here would hold up the wider load of the
// name that follows (the minifier reads it eight bytes at a time).
inline void lowerInPlace(uint8_t* q) {
  if (uint8_t(*q - 'A') < 26) [[unlikely]] {
    *q = uint8_t(*q + 32);
  }
}

// Whether p[0:n) spells the lower-case word w in any letter case.
inline bool equalFoldWord(const uint8_t* p, size_t n, std::string_view w) {
  if (n != w.size()) return false;
  for (size_t i = 0; i < n; i++) {
    if (lower(p[i]) != uint8_t(w[i])) return false;
  }
  return true;
}

// Whether the bytes at p are s (exactly; s holds no NUL, so a mismatch stops at the sentinel).
inline bool at(const uint8_t* p, std::string_view s) {
  for (size_t i = 0; i < s.size(); i++) {
    if (p[i] != uint8_t(s[i])) return false;
  }
  return true;
}
// The same, each byte of p also matching when it plus 32 is the lower-case byte of s.
inline bool atCaseInsensitive(const uint8_t* p, std::string_view s) {
  for (size_t i = 0; i < s.size(); i++) {
    if (p[i] != uint8_t(s[i]) && uint8_t(p[i] + 32) != uint8_t(s[i])) return false;
  }
  return true;
}

// The first byte equal to `stop` or NUL at or after p: sixteen bytes at a time while sixteen
// may be read before `wide`, then byte by byte. The sentinel is a NUL, so the scan never passes
// the end of the input; bytes of the room after it may be read but are never used.
[[gnu::always_inline]] inline const uint8_t* findStop(const uint8_t* p, uint8_t stop,
                                                      const uint8_t* wide) {
#if defined(__SSE2__)
  const __m128i s = _mm_set1_epi8(char(stop));
  const __m128i z = _mm_setzero_si128();
  while (wide - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const unsigned bits =
        unsigned(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, s), _mm_cmpeq_epi8(v, z))));
    if (bits) return p + __builtin_ctz(bits);
    p += 16;
  }
#endif
  while (*p != stop && *p != 0) p++;
  return p;
}

// The Hash of a lower-case element name when it is one whose content the lexer reads in one
// piece (title, xmp, plaintext, script, iframe, textarea, style) or whole (svg, math); else 0.
// Tested by length and first letter before any compare: most names are none of them.
inline Hash rawTextName(const uint8_t* p, size_t n) {
  auto is = [&](Hash h) { return std::memcmp(p, Hash_text + (h >> 8), n) == 0 ? h : 0; };
  switch (n) {
    case 3:
      return p[0] == 's' ? is(Svg) : p[0] == 'x' ? is(Xmp) : 0;
    case 4:
      return p[0] == 'm' ? is(Math) : 0;
    case 5:
      return p[0] == 't' ? is(Title) : p[0] == 's' ? is(Style) : 0;
    case 6:
      return p[0] == 's' ? is(Script) : p[0] == 'i' ? is(Iframe) : 0;
    case 8:
      return p[0] == 't' ? is(Textarea) : 0;
    case 9:
      return p[0] == 'p' ? is(Plaintext) : 0;
    default:
      return 0;
  }
}

}  // namespace

Lexer::Lexer(buffer::Lexer rr) : r(std::move(rr)) {
  lexkit::Span b = r.Bytes();
  base = pos = b.ptr;
  end = b.ptr + b.len - 1;
  capEnd = wide = b.ptr + b.cap;
}

Lexer NewLexerBytes(lexkit::Span b) {
  return Lexer(buffer::NewLexerBytes(b));
}

lexkit::Err Lexer::Err() const {
  if (err) return err;
  return r.PeekErr(pos - base);
}

TokenType Lexer::next() {
  textFrom = textTo = nullptr;
  if (err) [[unlikely]] {
    return noToken();
  }
  if (inTag) {
    valFrom = valTo = nullptr;
    const uint8_t* p = pos;
    // "<a/b>", "<s//>": a '/' not followed by '>' only ends a name, as whitespace does.
    while (tagWs[*p] || (*p == '/' && p[1] != '>')) p++;
    if (atEnd(p)) {
      pos = p;
      return noToken();
    }
    if (*p == '>') {
      inTag = false;
      setText(p, p + 1);
      return token(pos, p + 1, StartTagCloseToken);
    }
    if (*p == '/' && p[1] == '>') {
      inTag = false;
      setText(p, p + 2);
      return token(pos, p + 2, StartTagVoidToken);
    }
    return shiftAttribute(p);
  }
  if (rawTag) {
    Hash tag = rawTag;
    rawTag = 0;
    const uint8_t* e = tag == Plaintext ? end
                       : tag == Script  ? scriptTextEnd(pos)
                                        : rawTextEnd(pos, tag);
    if (e > pos) return token(pos, e, TextToken);
  }

  const uint8_t* const s = pos;
  const uint8_t* p = s;
  for (;;) {
    p = findStop(p, '<', wide);
    if (*p == 0) {
      if (p == end) {
        if (p > s) return token(s, p, TextToken);
        pos = p;
        return noToken();
      }
      p++;  // a NUL inside the text
      continue;
    }
    // At '<'. p[1] may be the sentinel; p[2] is read only when p[1] is not.
    const uint8_t c = p[1];
    const bool endTag = c == '/' && p[2] != '>' && !atEnd(p + 2);
    if (p > s) {
      if (endTag || isLetter(c) || c == '!' || c == '?') return token(s, p, TextToken);
      p++;
      continue;
    }
    if (endTag) {
      if (isLetter(p[2])) return shiftEndTag(p);
      return shiftBogusComment(p, p + 2);
    }
    if (isLetter(c)) {
      inTag = true;
      return shiftStartTag(p);
    }
    if (c == '!') return readMarkup(p);
    if (c == '?') return shiftBogusComment(p, p + 1);
    p++;  // a '<' that starts nothing is text
  }
}

// From the '<' of a start tag: "<name", lower-cased. Raw-text elements set rawTag; svg and
// math are read whole.
TokenType Lexer::shiftStartTag(const uint8_t* p) {
  uint8_t* q = const_cast<uint8_t*>(p + 1);
  for (;;) {
    while (!nameStops[*q]) {
      lowerInPlace(q);
      q++;
    }
    // A NUL that is not the end belongs to the name; a '/' ends it ("<script/x>" is a script).
    if (*q == 0 && q != end) {
      q++;
      continue;
    }
    break;
  }
  setText(p + 1, q);
  const Hash h = rawTextName(p + 1, size_t(q - p - 1));
  if (h == Svg || h == Math) return shiftXml(p, q, h);
  rawTag = h;
  return token(p, q, StartTagToken);
}

// From the first byte after the whitespace before an attribute: the whitespace, the name, and
// '=' and the value if there is one.
TokenType Lexer::shiftAttribute(const uint8_t* p) {
  uint8_t* q = const_cast<uint8_t*>(p);
  // A '=' that begins the name belongs to it, as in browsers ("<a =x>" names "=x").
  if (*q == '=') q++;
  for (;;) {
    while (!attrNameStops[*q]) {
      lowerInPlace(q);
      q++;
    }
    if (*q == 0 && q != end) {
      q++;
      continue;
    }
    break;
  }
  uint8_t* const nameEnd = q;
  while (tagWs[*q]) q++;
  if (*q != '=') {
    q = nameEnd;
  } else {
    q++;
    while (tagWs[*q]) q++;
    const uint8_t* v = q;
    if (*q == '"' || *q == '\'') {
      const uint8_t quote = *q;
      q++;
      for (;;) {
        q = const_cast<uint8_t*>(findStop(q, quote, wide));
        if (*q == quote) {
          q++;
          break;
        }
        if (atEnd(q)) break;
        q++;  // a NUL inside the value
      }
    } else {
      for (;;) {
        const uint8_t c = *q;
        if (!unquotedStops[c] || (c == 0 && q != end)) {
          q++;
          continue;
        }
        break;
      }
    }
    setAttrVal(v, q);
  }
  setText(p, nameEnd);
  return token(pos, q, AttributeToken);
}

// From the '<' of "</" and a letter: the whole end tag, lower-cased.
TokenType Lexer::shiftEndTag(const uint8_t* p) {
  // End tags are short: one byte loop finds the '>' and lower-cases on the way.
  uint8_t* q = const_cast<uint8_t*>(p + 2);
  for (;;) {
    while (*q != '>' && *q != 0) {
      lowerInPlace(q);
      q++;
    }
    if (*q == 0 && q != end) {
      q++;
      continue;
    }
    break;
  }
  const uint8_t* t = q;
  while (t > p + 2 && (t[-1] == ' ' || t[-1] == '\t' || t[-1] == '\n' || t[-1] == '\r')) t--;
  setText(p + 2, t);
  if (*q == '>') q++;
  return token(p, q, EndTagToken);
}

// From the '<' of "<!": a comment, a CDATA section, a doctype or a bogus comment.
TokenType Lexer::readMarkup(const uint8_t* p) {
  const uint8_t* q = p + 2;
  if (q[0] == '-' && q[1] == '-') {
    // "<!-->" and "<!--->" are whole, empty comments: the terminator may share the opening
    // dashes, as it does in browsers.
    q += 2;
    if (*q == '>') {
      setText(q, q);
      return token(p, q + 1, CommentToken);
    }
    if (q[0] == '-' && q[1] == '>') {
      setText(q, q);
      return token(p, q + 2, CommentToken);
    }
    for (;;) {
      q = findStop(q, '-', wide);
      if (*q == '-') {
        if (q[1] == '-') {
          if (q[2] == '>') {
            setText(p + 4, q);
            return token(p, q + 3, CommentToken);
          }
          if (q[2] == '!' && q[3] == '>') {
            setText(p + 4, q);
            return token(p, q + 4, CommentToken);
          }
        }
        q++;
        continue;
      }
      if (atEnd(q)) {
        setText(q, q);  // unclosed: empty text
        return token(p, q, CommentToken);
      }
      q++;
    }
  }
  if (at(q, "[CDATA[")) {
    q += 7;
    for (;;) {
      q = findStop(q, ']', wide);
      if (*q == ']') {
        if (q[1] == ']' && q[2] == '>') return token(p, q + 3, TextToken);
        q++;
        continue;
      }
      if (atEnd(q)) return token(p, q, TextToken);
      q++;
    }
  }
  if (atCaseInsensitive(q, "doctype")) {
    q += 7;
    if (*q == ' ') q++;
    for (;;) {
      q = findStop(q, '>', wide);
      if (*q == '>' || atEnd(q)) break;
      q++;
    }
    setText(p + 9, q);
    if (*q == '>') q++;
    return token(p, q, DoctypeToken);
  }
  return shiftBogusComment(p, p + 2);
}

// From the '<' of "<!", "<?" or "</": up to the first '>'. The text starts two bytes in.
TokenType Lexer::shiftBogusComment(const uint8_t* p, const uint8_t* from) {
  const uint8_t* q = from;
  for (;;) {
    q = findStop(q, '>', wide);
    if (*q == '>' || atEnd(q)) break;
    q++;
  }
  setText(p + 2, q);
  if (*q == '>') q++;
  return token(p, q, CommentToken);
}

// The end of the raw text of `tag` from p: the '<' of its end tag, or the end of the input.
const uint8_t* Lexer::rawTextEnd(const uint8_t* p, Hash tag) const {
  const std::string_view name = String(tag);
  for (;;) {
    p = findStop(p, '<', wide);
    if (*p == 0) {
      if (p == end) return p;
      p++;
      continue;
    }
    if (p[1] != '/') {
      p++;
      continue;
    }
    const uint8_t* q = p + 2;
    while (isLetter(*q)) q++;
    if (endTagNameEnds[*q] && equalFoldWord(p + 2, size_t(q - p - 2), name)) return p;
    p = q;
  }
}

// The end of a script's text from p. Outside escaped sections as rawTextEnd. "<!--" opens an
// escaped section, closed by "-->" (which may share its dashes: "<!-->" opens and closes); in
// it "<script" nests and "</script" closes the nested one, and only an unnested "</script"
// ends the text.
const uint8_t* Lexer::scriptTextEnd(const uint8_t* p) const {
  for (;;) {
    p = findStop(p, '<', wide);
    if (*p == 0) {
      if (p == end) return p;
      p++;
      continue;
    }
    if (p[1] == '/') {
      const uint8_t* q = p + 2;
      while (isLetter(*q)) q++;
      if (endTagNameEnds[*q] && equalFoldWord(p + 2, size_t(q - p - 2), "script")) return p;
      p = q;
      continue;
    }
    if (!(p[1] == '!' && p[2] == '-' && p[3] == '-')) {
      p++;
      continue;
    }
    // The escaped section, from its first dash.
    p += 2;
    bool nested = false;
    for (;;) {
      const uint8_t c = *p;
      if (c == '-') {
        if (p[1] == '-' && p[2] == '>') {
          p += 3;
          break;
        }
        p++;
      } else if (c == '<') {
        const bool slash = p[1] == '/';
        const uint8_t* q = p + 1 + slash;
        const uint8_t* n = q;
        while (isLetter(*q)) q++;
        if (endTagNameEnds[*q] && equalFoldWord(n, size_t(q - n), "script")) {
          if (!slash) {
            nested = true;
          } else if (nested) {
            nested = false;
          } else {
            return p;
          }
        }
        p = q > p + 1 ? q : p + 1;
      } else if (c == 0) {
        if (p == end) return p;
        p++;
      } else {
        p++;
      }
    }
  }
}

const uint8_t* Lexer::nulError(const uint8_t* p) {
  r.Move(p - base - ptrdiff_t(r.Offset()));
  err = NewErrorLexer(ErrorCode::NullCharacter, "unexpected null character", r);
  return p;
}

// From the '<' of an svg or math start tag, its name ending at q: the whole element. Tags are
// followed with their quoted values, comments and CDATA sections are passed over, and start
// tags of the same name nest, so the element ends where a browser ends it; a NUL that is not
// the end of the input is an error.
TokenType Lexer::shiftXml(const uint8_t* p, const uint8_t* q, Hash tag) {
  inTag = false;
  setText(p + 1, q);
  const std::string_view name = String(tag);
  int depth = 0;
  bool sameName = true;  // the tag being read is a start tag of this element's name
  bool inTagNow = true;
  for (;;) {
    const uint8_t c = *q;
    if (c == 0) {
      if (q == end) return token(p, q, tag == Svg ? SvgToken : MathToken);
      nulError(q);
      return noToken();
    }
    if (inTagNow) {
      if (c == '>' || (c == '/' && q[1] == '>')) {
        const bool selfClosing = c == '/';
        q += selfClosing ? 2 : 1;
        inTagNow = false;
        if (sameName && !selfClosing) depth++;
        if (depth == 0) return token(p, q, tag == Svg ? SvgToken : MathToken);
        continue;
      }
      if (c == '=') {
        q++;
        while (tagWs[*q]) q++;
        if (*q == '"' || *q == '\'') {
          const uint8_t quote = *q++;
          for (;;) {
            q = findStop(q, quote, wide);
            if (*q == quote) break;
            if (atEnd(q)) return token(p, q, tag == Svg ? SvgToken : MathToken);
            nulError(q);
            return noToken();
          }
          q++;
        } else {
          while (!unquotedStops[*q]) q++;
        }
        continue;
      }
      q++;
      continue;
    }
    q = findStop(q, '<', wide);
    if (*q != '<') continue;  // a NUL: looked at above
    if (q[1] == '/') {
      const uint8_t* n = q + 2;
      const uint8_t* e = n;
      while (isLetter(*e)) e++;
      if (endTagNameEnds[*e] && equalFoldWord(n, size_t(e - n), name) && --depth == 0) {
        for (;;) {
          e = findStop(e, '>', wide);
          if (*e == '>') return token(p, e + 1, tag == Svg ? SvgToken : MathToken);
          if (atEnd(e)) return token(p, e, tag == Svg ? SvgToken : MathToken);
          nulError(e);
          return noToken();
        }
      }
      q = e;
      continue;
    }
    if (q[1] == '!' && q[2] == '-' && q[3] == '-') {
      // A comment: "<!-->" and "<!--->" close at once, as in browsers.
      q += 2;
      for (;;) {
        q = findStop(q, '-', wide);
        if (*q == '-') {
          if (q[1] == '-' && (q[2] == '>' || (q[2] == '!' && q[3] == '>'))) {
            q += q[2] == '>' ? 3 : 4;
            break;
          }
          q++;
          continue;
        }
        if (atEnd(q)) return token(p, q, tag == Svg ? SvgToken : MathToken);
        nulError(q);
        return noToken();
      }
      continue;
    }
    if (at(q + 1, "![CDATA[")) {
      q += 9;
      for (;;) {
        q = findStop(q, ']', wide);
        if (*q == ']') {
          if (q[1] == ']' && q[2] == '>') {
            q += 3;
            break;
          }
          q++;
          continue;
        }
        if (atEnd(q)) return token(p, q, tag == Svg ? SvgToken : MathToken);
        nulError(q);
        return noToken();
      }
      continue;
    }
    if (isLetter(q[1])) {
      const uint8_t* n = q + 1;
      const uint8_t* e = n;
      while (!nameStops[*e]) e++;
      sameName = equalFoldWord(n, size_t(e - n), name);
      inTagNow = true;
      q = e;
      continue;
    }
    q++;
  }
}

}  // namespace lexkit::html
