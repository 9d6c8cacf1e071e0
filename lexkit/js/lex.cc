// The JavaScript lexer's scanner.
//
// NextPlain() is one switch on the byte at the current position that handles every construct;
// Next() (inline, in the header) handles the common tokens the same way and passes the rest
// to the same switch, which then scans comments and strings sixteen bytes at a time. Each
// construct is scanned by a small function over a raw pointer into the input buffer's array,
// which ends in a NUL sentinel: loops stop at a NUL byte through their class tables and only
// then compare the pointer with `end` to tell the end of the input from a NUL inside it. A
// scanner returns the pointer past its construct, or nullptr when the construct cannot be read
// from here (the caller then falls back and consumes less). A pointer is advanced past byte k
// only after byte k was seen to be something other than the sentinel, so no read passes the
// array.
//
// ASCII is classified by 256-entry tables built at compile time; the Unicode tables are
// consulted only for lead bytes of 0xC0 and above. Unlike the input buffer's PeekRune, the
// decoder checks continuation bytes: malformed UTF-8 becomes one-byte unknown tokens and never
// swallows the ASCII byte after it.
//
// The only state is `state` and the bracket stack (the regular-expression and template
// decisions) and `emptyLine` (whether "-->" may open an HTML-like comment). Whitespace, line
// terminators, comments and unknown tokens leave `state` and the stack alone. After an
// identifier from Next, `state` may hold the deferred keyword lookup (kWordState): every
// decision here reads it through resolvedState() or parensNext().
#include "lexkit/js/lex.h"

#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "lexkit/js/hash.h"
#include "lexkit/js/unicode.h"

namespace lexkit::js {
namespace {

using namespace detail;
using enum TokenType;
using enum TokenState;
using enum ParsingContext;

// Bytes at which a scan of some construct must stop and look: everything else is content.
constexpr std::array<bool, 256> makeStops(std::initializer_list<uint8_t> stops) {
  std::array<bool, 256> t{};
  for (uint8_t c : stops) t[c] = true;
  return t;
}
constexpr auto stringStops = makeStops({'\'', '"', '\\', '\n', '\r', 0});
constexpr auto blockCommentStops = makeStops({'*', '\n', '\r', 0xE2, 0});
constexpr auto regexpStops = makeStops({'/', '[', ']', '\\', '\n', '\r', 0xE2, 0});
constexpr auto templateStops = makeStops({'`', '$', '\\', 0});

inline bool isWs(uint8_t c) { return cls[c] & kWs; }
inline bool isIdStart(uint8_t c) { return cls[c] & kIdStart; }
inline bool isIdPart(uint8_t c) { return cls[c] & kIdPart; }
inline bool isDigit(uint8_t c) { return cls[c] & kDigit; }
inline bool isHex(uint8_t c) { return cls[c] & kHex; }
inline bool isOctal(uint8_t c) { return c >= '0' && c <= '7'; }
inline bool isBinary(uint8_t c) { return c == '0' || c == '1'; }

struct Rune {
  int32_t r;
  int n;
};
// The code point at p (lead byte 0xC0 or above). A sequence whose continuation bytes are not
// all 0x80..0xBF is the lead byte alone, in no class (-1): decoding it without that check, as
// the input buffer's PeekRune does, would swallow the ASCII byte after a stray lead byte, so
// "\xE2\x80<LF>" would read as U+200A, a space, and the line feed would vanish with it.
// Checking each byte in turn also stops at a NUL, so no read passes the sentinel.
inline Rune decode(const uint8_t* p) {
  uint8_t b0 = p[0];
  if (b0 < 0xE0) {
    if (b0 < 0xC0 || (p[1] & 0xC0) != 0x80) return {-1, 1};
    return {int32_t(b0 & 0x1F) << 6 | int32_t(p[1] & 0x3F), 2};
  }
  if (b0 < 0xF0) {
    if ((p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80) return {-1, 1};
    return {int32_t(b0 & 0x0F) << 12 | int32_t(p[1] & 0x3F) << 6 | int32_t(p[2] & 0x3F), 3};
  }
  if (b0 >= 0xF8 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80 || (p[3] & 0xC0) != 0x80) {
    return {-1, 1};
  }
  return {int32_t(b0 & 0x07) << 18 | int32_t(p[1] & 0x3F) << 12 | int32_t(p[2] & 0x3F) << 6 |
              int32_t(p[3] & 0x3F),
          4};
}

// U+2028 LINE SEPARATOR and U+2029 PARAGRAPH SEPARATOR: E2 80 A8 and E2 80 A9.
inline bool isLineSeparator(const uint8_t* p) {
  return p[0] == 0xE2 && p[1] == 0x80 && (p[2] == 0xA8 || p[2] == 0xA9);
}

// The length of the line terminator at p (LF, CR, CRLF, U+2028, U+2029), or 0.
inline int lineTerminatorLen(const uint8_t* p) {
  if (*p == '\n') return 1;
  if (*p == '\r') return p[1] == '\n' ? 2 : 1;
  if (isLineSeparator(p)) return 3;
  return 0;
}

// The length of the whitespace code point at p (lead byte 0xC0 or above), or 0.
inline int unicodeSpaceLen(const uint8_t* p) {
  Rune r = decode(p);
  return unicode::IsSpace(r.r) ? r.n : 0;
}

const uint8_t* consumeWhitespace(const uint8_t* p) {
  for (;;) {
    while (isWs(*p)) p++;
    if (*p < 0xC0) return p;
    int n = unicodeSpaceLen(p);
    if (n == 0) return p;
    p += n;
  }
}

const uint8_t* consumeLineTerminators(const uint8_t* p) {
  while (int n = lineTerminatorLen(p)) p += n;
  return p;
}

// The first of the bytes Stops at or after p, sixteen bytes at a time while sixteen may be
// read before `wide`; where fewer remain it returns the position reached and the caller's
// byte loop goes on from there. The sentinel is a NUL, so with NUL among the stops no scan
// passes the end of the input. With `wide` at or before p it does nothing: the plain path
// (NextPlain) scans byte by byte, and the fuzz target's comparison of the two paths checks
// these scans.
template <uint8_t... Stops>
[[gnu::always_inline]] inline const uint8_t* skipToStop(const uint8_t* p, const uint8_t* wide) {
#if defined(__SSE2__)
  while (wide - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i hit = _mm_setzero_si128();
    ((hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8(char(Stops))))), ...);
    if (unsigned bits = unsigned(_mm_movemask_epi8(hit))) return p + __builtin_ctz(bits);
    p += 16;
  }
#endif
  return p;
}

// Up to, not including, the next line terminator or the end of the input.
const uint8_t* consumeSingleLineComment(const uint8_t* p, const uint8_t* end,
                                        const uint8_t* wide) {
  for (;;) {
    p = skipToStop<'\n', '\r', 0xE2, 0>(p, wide);
    while (!(cls[*p] & kLineStop)) p++;
    if (*p == '\n' || *p == '\r' || p == end || isLineSeparator(p)) return p;
    p++;  // a NUL inside the input, or 0xE2 leading something else
  }
}

// From just past "/*": the end of the comment (past "*/", or at the end of the input) and
// whether it holds a line terminator.
const uint8_t* consumeBlockComment(const uint8_t* p, const uint8_t* end, const uint8_t* wide,
                                   bool* multiLine) {
  for (;;) {
    p = skipToStop<'*', '\n', '\r', 0xE2, 0>(p, wide);
    while (!blockCommentStops[*p]) p++;
    switch (*p) {
      case '*':
        if (p[1] == '/') return p + 2;
        p++;
        break;
      case '\n':
      case '\r':
        *multiLine = true;
        p++;
        break;
      case 0xE2:
        if (isLineSeparator(p)) *multiLine = true;
        p++;
        break;
      default:  // NUL
        if (p == end) return p;
        p++;
    }
  }
}

// "\u" and four hex digits, or "\u{" hex digits "}"; nullptr when p holds no such escape.
const uint8_t* consumeUnicodeEscape(const uint8_t* p) {
  if (p[0] != '\\' || p[1] != 'u') return nullptr;
  if (p[2] == '{') {
    const uint8_t* q = p + 3;
    if (!isHex(*q)) return nullptr;
    while (isHex(*q)) q++;
    return *q == '}' ? q + 1 : nullptr;
  }
  if (isHex(p[2]) && isHex(p[3]) && isHex(p[4]) && isHex(p[5])) return p + 6;
  return nullptr;
}

// Identifier-part characters from p on.
const uint8_t* consumeIdentifierParts(const uint8_t* p) {
  for (;;) {
    while (isIdPart(*p)) p++;
    if (*p < 0xC0) return p;
    Rune r = decode(p);
    if (r.r != 0x200C && r.r != 0x200D && !unicode::IsIdContinue(r.r)) return p;
    p += r.n;
  }
}

// The identifier starting at p, or nullptr. An escape is accepted only as the first
// character; a later backslash ends the identifier.
const uint8_t* consumeIdentifier(const uint8_t* p) {
  if (isIdStart(*p)) {
    p++;
  } else if (*p == '\\') {
    p = consumeUnicodeEscape(p);
    if (!p) return nullptr;
  } else if (*p >= 0xC0) {
    Rune r = decode(p);
    if (!unicode::IsIdStart(r.r)) return nullptr;
    p += r.n;
  } else {
    return nullptr;
  }
  return consumeIdentifierParts(p);
}

// Digits of one class with numeric separators: a '_' belongs to the number only between
// two digits.
template <class IsDigit>
const uint8_t* consumeDigits(const uint8_t* p, IsDigit is) {
  for (;;) {
    while (is(*p)) p++;
    if (*p != '_' || !is(p[1])) return p;
    p += 2;
  }
}

// The number starting at p (a digit or '.'), or nullptr for a '.' that starts none.
const uint8_t* consumeNumeric(const uint8_t* p) {
  if (p[0] == '0') {
    uint8_t x = p[1] | 0x20;
    bool (*digit)(uint8_t) = x == 'x' ? isHex : x == 'o' ? isOctal : x == 'b' ? isBinary : nullptr;
    if (digit) {
      if (!digit(p[2])) return p + 1;  // "0x" without digits: the "0" alone
      p = consumeDigits(p + 2, digit);
      return *p == 'n' ? p + 1 : p;
    }
  }
  const uint8_t* q = p;
  if (*q == '0') {
    q++;  // "012" is "0" and "12": a legacy octal literal is not a decimal one
  } else if (isDigit(*q)) {
    q = consumeDigits(q, isDigit);
  }
  bool integer = true;
  if (*q == '.' && isDigit(q[1])) {
    q = consumeDigits(q + 1, isDigit);
    integer = false;
  } else if (q == p) {
    return nullptr;  // a '.' with no digit after it
  }
  if ((*q | 0x20) == 'e') {
    const uint8_t* e = q + 1;
    if (*e == '+' || *e == '-') e++;
    if (isDigit(*e)) {
      q = consumeDigits(e, isDigit);
      integer = false;
    }
  }
  if (integer && *q == 'n') q++;  // BigInt
  return q;
}

// The string literal starting at the quote p, or nullptr when a raw LF or CR comes before
// its closing quote. U+2028 and U+2029 are string content.
const uint8_t* consumeString(const uint8_t* p, const uint8_t* end, const uint8_t* wide) {
  const uint8_t quote = *p++;
  for (;;) {
    p = skipToStop<'\'', '"', '\\', '\n', '\r', 0>(p, wide);
    while (!stringStops[*p]) p++;
    uint8_t c = *p;
    if (c == quote) return p + 1;
    switch (c) {
      case '\\':
        if (int n = lineTerminatorLen(p + 1)) {
          p += 1 + n;  // a line continuation
        } else if (p[1] == 0) {
          p++;  // the NUL is looked at by the loop
        } else {
          p += 2;
        }
        break;
      case '\n':
      case '\r':
        return nullptr;
      case 0:
        if (p == end) return p;  // unterminated at the end of the input
        p++;
        break;
      default:  // the other quote
        p++;
    }
  }
}

// The regular expression starting at the '/' p, or nullptr when a line terminator comes
// before its closing '/'.
const uint8_t* consumeRegexp(const uint8_t* p, const uint8_t* end) {
  p++;
  bool inClass = false;
  for (;;) {
    while (!regexpStops[*p]) p++;
    switch (*p) {
      case '/':
        if (!inClass) {
          p++;
          return consumeIdentifierParts(p);  // the flags
        }
        p++;
        break;
      case '[':
        inClass = true;
        p++;
        break;
      case ']':
        inClass = false;
        p++;
        break;
      case '\\':
        if (lineTerminatorLen(p + 1)) return nullptr;
        p += p[1] == 0 ? 1 : 2;  // a NUL after it is looked at by the loop
        break;
      case '\n':
      case '\r':
        return nullptr;
      case 0xE2:
        if (isLineSeparator(p)) return nullptr;
        p++;
        break;
      default:  // NUL
        if (p == end) return p;
        p++;
    }
  }
}

}  // namespace

namespace detail {

const uint8_t* consumeIdentifierRest(const uint8_t* p) { return consumeIdentifierParts(p); }
const uint8_t* scanNumber(const uint8_t* p) { return consumeNumeric(p); }
const uint8_t* scanString(const uint8_t* p, const uint8_t* end, const uint8_t* wide) {
  return consumeString(p, end, wide);
}
const uint8_t* scanRegexp(const uint8_t* p, const uint8_t* end) { return consumeRegexp(p, end); }
const uint8_t* scanIdentifier(const uint8_t* p) { return consumeIdentifier(p); }

const KeywordFilter keywordFilter = [] {
  KeywordFilter f{};
  for (Hash k : Hash_table) {
    std::string_view w = String(k);
    if (w.empty()) continue;
    f.first[w.size()] |= 1u << (w.front() - 'a');
    f.last[w.size()] |= 1u << (w.back() - 'a');
  }
  // Two words that are not in the table change what a '/' after them means (keywordState).
  for (std::string_view w : {"of", "await"}) {
    f.first[w.size()] |= 1u << (w.front() - 'a');
    f.last[w.size()] |= 1u << (w.back() - 'a');
  }
  return f;
}();

}  // namespace detail

Lexer::Lexer(buffer::Lexer rr) : r(std::move(rr)) {
  stack.reserve(16);
  Span b = r.Bytes();
  base = pos = b.ptr;
  end = b.ptr + b.len - 1;
  capEnd = b.ptr + b.cap;
}

// Everything but the buffer, which stays with o: a fork reads o's array through the pointers.
Lexer::Lexer(const Lexer& o, ForkTag)
    : word(o.word),
      wordEnd(o.wordEnd),
      stack(o.stack),
      state(o.state),
      emptyLine(o.emptyLine),
      fork(true),
      reading(o.reading),
      lastParen(o.lastParen),
      lastBrace(o.lastBrace),
      parenEnd(o.parenEnd),
      skipAfter(o.skipAfter),
      pos(o.pos),
      base(o.base),
      end(o.end),
      capEnd(o.capEnd) {}

Lexer Lexer::Fork(const Token& t) const {
  Lexer f(*this, ForkTag{});
  f.pos = t.text.ptr;
  if (t.type == RegexpToken) {
    // A regular expression changes nothing but the state, which is an operand's after it
    // as after a name: from there, the '/' divides.
    f.state = SubscriptState;
  } else {
    // An HTML-like comment changes nothing at all; as a module, the same bytes are code.
    f.reading |= kModule;
  }
  return f;
}

bool Lexer::SameReading(const Lexer& o) const {
  return pos == o.pos && resolvedState() == o.resolvedState() && emptyLine == o.emptyLine &&
         stack == o.stack && lastParen == o.lastParen && lastBrace == o.lastBrace &&
         parenEnd == o.parenEnd;
}

Lexer NewLexerBytes(Span b) {
  return Lexer(buffer::NewLexerBytes(b));
}

// A template piece from the backtick or '}' at p: up to and including the closing backtick
// (the literal ends: SubscriptState) or "${" (a substitution opens: TemplateContext is pushed,
// ExprState). nullptr when the input ends first.
const uint8_t* Lexer::consumeTemplate(const uint8_t* p) {
  p++;
  for (;;) {
    while (!templateStops[*p]) p++;
    switch (*p) {
      case '`':
        state = SubscriptState;
        return p + 1;
      case '$':
        if (p[1] == '{') {
          enterContext(TemplateContext);
          state = ExprState;
          return p + 2;
        }
        p++;
        break;
      case '\\':
        p += p[1] == 0 ? 1 : 2;
        break;
      default:  // NUL
        if (p == end) return nullptr;
        p++;
    }
  }
}

// ---- NextRuns: the last token of a stretch, read back from its bytes ------------------------

namespace {

// The length of the punctuator at p, one of those NextRuns passes over (not '/', brackets
// or braces), by the longest match.
size_t punctuatorLen(const uint8_t* p) {
  switch (*p) {
    case '=':
      return p[1] == '=' ? (p[2] == '=' ? 3 : 2) : p[1] == '>' ? 2 : 1;
    case '!':
      return p[1] == '=' ? (p[2] == '=' ? 3 : 2) : 1;
    case '&':
    case '|':
    case '+':
    case '-':
      return p[1] == *p || p[1] == '=' ? 2 : 1;
    case '*':
    case '%':
    case '^':
      return p[1] == '=' ? 2 : 1;
    case '<':
      return p[1] == '<' ? (p[2] == '=' ? 3 : 2) : p[1] == '=' ? 2 : 1;
    case '>':
      if (p[1] == '>') return p[2] == '>' ? (p[3] == '=' ? 4 : 3) : p[2] == '=' ? 3 : 2;
      return p[1] == '=' ? 2 : 1;
    default:
      return 1;
  }
}

}  // namespace

void Lexer::replay(const uint8_t* from, const uint8_t* to, bool lineStart,
                   const uint8_t** lastStart, TokenType* lastType) {
  const uint8_t* p = from;
  while (p < to) {
    const uint8_t* const s = p;
    TokenType tt = PunctuatorToken;
    const uint8_t c = *p;
    if (cls[c] & kIdStart) {
      p = readName(s);
      tt = IdentifierToken;
    } else if ((cls[c] & kDigit) || (c == '.' && (cls[p[1]] & kDigit))) {
      p = consumeNumeric(p);
      state = SubscriptState;
      tt = NumericToken;
    } else if (c == '.') {
      p++;
      state = PropNameState;
    } else if (c == ']') {
      p++;
      state = SubscriptState;
    } else if ((c == '+' || c == '-') && p[1] == c) {
      p += 2;
      TokenState before = resolvedState();
      if (unsure(before)) {
        state = kUnsureState;
      } else if (before != SubscriptState || lineStart) {
        state = ExprState;
      }
    } else {
      p += punctuatorLen(p);
      state = ExprState;
    }
    *lastStart = s;
    *lastType = tt;
    lineStart = false;
  }
}

void Lexer::lastAt(const uint8_t* kp, const uint8_t* p, bool lineStart, const uint8_t** lastStart,
                   TokenType* lastType) {
  const uint8_t b = p[-1];
  if (cls[b] & kIdPart) {
    const uint8_t* w = p - 1;
    while (w > kp && (cls[w[-1]] & kIdPart)) w--;
    if (!(cls[*w] & kDigit)) {
      // One name from w: nothing before it in the stretch belongs to it.
      *lastStart = w;
      *lastType = IdentifierToken;
      if (w > kp ? w[-1] == '.' : state == PropNameState) {
        state = SubscriptState;
      } else {
        state = kWordState;
        word = w;
        wordEnd = p;
      }
      return;
    }
    // A number, which may have begun before w and may have a name after it.
  } else if (b == ']' || b == '.') {
    *lastStart = p - 1;
    *lastType = PunctuatorToken;
    state = b == ']' ? SubscriptState : PropNameState;
    return;
  } else if (b != '+' && b != '-') {
    // Punctuators after which an expression may start, whatever came before them: the first
    // of a run of them starts a token (no name or number ends in one), and the longest match
    // splits the run.
    const uint8_t* u = p - 1;
    while (u > kp && !(cls[u[-1]] & kIdPart) && u[-1] != '+' && u[-1] != '-' && u[-1] != '.' &&
           u[-1] != ']') {
      u--;
    }
    if (u == kp || (cls[u[-1]] & kIdPart)) {
      const uint8_t* t = u;
      while (t + punctuatorLen(t) < p) t += punctuatorLen(t);
      *lastStart = t;
      *lastType = PunctuatorToken;
      state = ExprState;
      return;
    }
  }
  replay(kp, p, lineStart, lastStart, lastType);
}

ParsingContext Lexer::parensAt(const uint8_t* kp, const uint8_t* p, bool lineStart) {
  if (!(cls[p[-1]] & kIdPart)) return ExprParensContext;
  const uint8_t* w = p - 1;
  while (w > kp && (cls[w[-1]] & kIdPart)) w--;
  if (cls[*w] & kDigit) {
    // A number, which may have begun before w, and perhaps a name after it ("1.5if(").
    const uint8_t* ls;
    TokenType lt;
    replay(kp, p, lineStart, &ls, &lt);
    return parensNext();
  }
  if (w > kp ? w[-1] == '.' : state == PropNameState) return ExprParensContext;
  return detail::parensAfterWord(w, p);
}

const uint8_t* Lexer::nameStart(const uint8_t* kp, const uint8_t* p) const {
  const uint8_t* w = p;
  while (w > kp && (cls[w[-1]] & kIdPart)) w--;
  if (!(cls[*w] & kDigit)) return w;
  // A number, which may have begun before w: the tokens from kp, to the one that p is in.
  const uint8_t* q = kp;
  for (;;) {
    const uint8_t* e;
    if (cls[*q] & kIdStart) {
      e = identifierEnd(q + 1);
      if (*e >= 0xC0) e = consumeIdentifierParts(e);
    } else if ((cls[*q] & kDigit) || (*q == '.' && (cls[q[1]] & kDigit))) {
      e = consumeNumeric(q);
    } else {
      e = q + punctuatorLen(q);
    }
    if (e >= p) return e == p ? p : q;
    q = e;
  }
}

// ---- The scanner -----------------------------------------------------------------------------
//
// nextScanning is one switch on the byte at the current position, each case handing its rule
// to one of the helpers before it: operators, '/', numbers, quotes, backticks, brackets, '#',
// and everything else (names, the end, Unicode spaces and line separators, unknown code
// points). Comments and strings are scanned sixteen bytes at a time up to `wide`: Next passes
// the end of the room after the array, NextPlain passes the start, so that it scans byte by
// byte. The helpers are inlined into the switch, which compiles to one function.

Token Lexer::NextPlain() { return nextScanning(base); }

// Every token but whitespace and comments ends here: a line terminator starts an empty line,
// anything else ends it.
[[gnu::always_inline]] inline Token Lexer::finishToken(const uint8_t* s, const uint8_t* p,
                                                  TokenType tt) {
  emptyLine = tt == LineTerminatorToken;
  return token(s, p, tt);
}

// The punctuators of one to four bytes that begin with the operator character C, by the
// longest match; and the two HTML-like comments, "<!--" anywhere and "-->" at the start of a
// line, which a module reads as operators. (C is a template argument so that the switch of
// nextScanning is the only dispatch on the first byte.)
template <uint8_t C>
[[gnu::always_inline]] inline Token Lexer::operatorToken(const uint8_t* s, const uint8_t* wide) {
  const uint8_t* p = s;
  switch (C) {
    case '<':
      if (p[1] == '!' && p[2] == '-' && p[3] == '-' && !(reading & kModule)) {
        ambiguous = true;
        return token(s, consumeSingleLineComment(p + 4, end, wide), SingleLineCommentToken);
      }
      p += p[1] == '<' ? (p[2] == '=' ? 3 : 2) : p[1] == '=' ? 2 : 1;
      break;
    case '>':
      if (p[1] == '>') {
        p += p[2] == '>' ? (p[3] == '=' ? 4 : 3) : p[2] == '=' ? 3 : 2;
      } else {
        p += p[1] == '=' ? 2 : 1;
      }
      break;
    case '=':
      p += p[1] == '=' ? (p[2] == '=' ? 3 : 2) : p[1] == '>' ? 2 : 1;
      break;
    case '!':
      p += p[1] == '=' ? (p[2] == '=' ? 3 : 2) : 1;
      break;
    case '-':
      if (emptyLine && p[1] == '-' && p[2] == '>' && !(reading & kModule)) {
        ambiguous = true;
        return token(s, consumeSingleLineComment(p + 3, end, wide), SingleLineCommentToken);
      }
      [[fallthrough]];
    case '+':
      if (p[1] == C) {
        // "a++ / 2": a postfix operator leaves an operand behind, so '/' divides. After a
        // line break "++" is prefix (no line break may precede a postfix one). After a word
        // that may be a name or an operator ("await++ / 2", "yield ++x") it stays unsure.
        p += 2;
        TokenState before = resolvedState();
        if (unsure(before)) {
          state = kUnsureState;
        } else if (before != SubscriptState || emptyLine) {
          state = ExprState;
        }
        return finishToken(s, p, PunctuatorToken);
      }
      p += p[1] == '=' ? 2 : 1;
      break;
    case '&':
    case '|':
      p += p[1] == C || p[1] == '=' ? 2 : 1;
      break;
    default:  // '*', '%', '^'
      p += p[1] == '=' ? 2 : 1;
      break;
  }
  state = ExprState;
  return finishToken(s, p, PunctuatorToken);
}

// A '/': a comment, a regular expression where an expression may start (and, unless told to
// divide, where one may or may not), else a division. A regular expression that a line
// terminator cuts falls back to the '/' alone (FellBack).
[[gnu::always_inline]] inline Token Lexer::slashToken(const uint8_t* s, const uint8_t* wide) {
  const uint8_t* p = s;
  ambiguous = false;
  if (p[1] == '/') {
    return token(s, consumeSingleLineComment(p + 2, end, wide), SingleLineCommentToken);
  }
  if (p[1] == '*') {
    bool multi = false;
    p = consumeBlockComment(p + 2, end, wide, &multi);
    if (multi) {
      emptyLine = true;
      return token(s, p, MultiLineCommentToken);
    }
    return token(s, p, SingleLineCommentToken);
  }
  fellBack = false;
  TokenState st = resolvedState();
  const bool maybe = unsure(st);
  if (st == ExprState || (maybe && !(reading & kDivideWhenUnsure))) {
    if (const uint8_t* q = consumeRegexp(p, end)) {
      state = SubscriptState;
      ambiguous = maybe;
      return finishToken(s, q, RegexpToken);
    }
    fellBack = true;
  }
  p += p[1] == '=' ? 2 : 1;
  state = ExprState;
  return finishToken(s, p, PunctuatorToken);
}

// A number from a digit or a '.' (C), or a '.' that starts none (a property access follows).
template <uint8_t C>
[[gnu::always_inline]] inline Token Lexer::numberToken(const uint8_t* s) {
  const uint8_t* q = consumeNumeric(s);
  if (C == '.' && !q) {
    state = PropNameState;
    return finishToken(s, s + 1, PunctuatorToken);
  }
  state = SubscriptState;
  return finishToken(s, q, NumericToken);
}

// A string literal, or the quote alone when a line terminator comes before the closing quote
// (FellBack).
[[gnu::always_inline]] inline Token Lexer::quoteToken(const uint8_t* s, const uint8_t* wide) {
  if (const uint8_t* q = consumeString(s, end, wide)) {
    fellBack = false;
    state = SubscriptState;
    return finishToken(s, q, StringToken);
  }
  fellBack = true;
  return finishToken(s, s + 1, UnknownToken);
}

// A template piece from its backtick, or the backtick alone when the input ends first.
[[gnu::always_inline]] inline Token Lexer::backtickToken(const uint8_t* s) {
  if (const uint8_t* q = consumeTemplate(s)) return finishToken(s, q, TemplateToken);
  return finishToken(s, s + 1, UnknownToken);
}

// Brackets, braces and the separators of one byte, C. A '}' that closes a template's
// substitution resumes the template.
template <uint8_t C>
[[gnu::always_inline]] inline Token Lexer::bracketToken(const uint8_t* s) {
  switch (C) {
    case '(':
      openParens(parensNext());
      break;
    case ')':
      closeParens(s);
      break;
    case '{':
      openBraces(s);
      break;
    case '}':
      if (const uint8_t* q = closeBraces(s)) return finishToken(s, q, TemplateToken);
      break;
    case ']':
      state = SubscriptState;
      break;
    default:  // '[', ';', ',', '~', '?', ':'
      state = ExprState;
      break;
  }
  return finishToken(s, s + 1, PunctuatorToken);
}

// "#!" at the very start, the interpreter line of an executable script; else a private name
// ('#' and an identifier, one operand), or the '#' alone.
[[gnu::always_inline]] inline Token Lexer::hashToken(const uint8_t* s, const uint8_t* wide) {
  if (s == base && s[1] == '!') {
    return token(s, consumeSingleLineComment(s + 2, end, wide), SingleLineCommentToken);
  }
  if (const uint8_t* q = consumeIdentifier(s + 1)) {
    state = SubscriptState;
    return finishToken(s, q, IdentifierToken);
  }
  return finishToken(s, s + 1, UnknownToken);
}

// Everything else: a name (escapes and Unicode letters included), the end of the input, an
// unknown byte below 0xC0 (a NUL inside the input among them), and from a lead byte of 0xC0
// and above a Unicode space, U+2028 or U+2029, or an unknown code point.
[[gnu::always_inline]] inline Token Lexer::otherToken(const uint8_t* s) {
  const uint8_t* p = s;
  if (const uint8_t* q = consumeIdentifier(p)) {
    state = identifierState(p, size_t(q - p));
    return finishToken(s, q, IdentifierToken);
  }
  if (*p < 0xC0) {
    if (*p == 0 && p == end) {
      if (!fork) r.Move(s - (base + r.Offset()));  // the buffer's position, for Err()
      return token(s, s, ErrorToken);
    }
    return finishToken(s, p + 1, UnknownToken);
  }
  if (int n = unicodeSpaceLen(p)) return token(s, consumeWhitespace(p + n), WhitespaceToken);
  if (isLineSeparator(p)) return finishToken(s, consumeLineTerminators(p), LineTerminatorToken);
  return finishToken(s, p + decode(p).n, UnknownToken);
}

Token Lexer::nextScanning(const uint8_t* wide) {
  const uint8_t* const s = pos;
  switch (*s) {
    case '\t':
    case '\v':
    case '\f':
    case ' ':
      return token(s, consumeWhitespace(s + 1), WhitespaceToken);
    case '\n':
    case '\r':
      return finishToken(s, consumeLineTerminators(s), LineTerminatorToken);
    case '<':
      return operatorToken<'<'>(s, wide);
    case '>':
      return operatorToken<'>'>(s, wide);
    case '=':
      return operatorToken<'='>(s, wide);
    case '!':
      return operatorToken<'!'>(s, wide);
    case '-':
      return operatorToken<'-'>(s, wide);
    case '+':
      return operatorToken<'+'>(s, wide);
    case '&':
      return operatorToken<'&'>(s, wide);
    case '|':
      return operatorToken<'|'>(s, wide);
    case '*':
      return operatorToken<'*'>(s, wide);
    case '%':
      return operatorToken<'%'>(s, wide);
    case '^':
      return operatorToken<'^'>(s, wide);
    case '/':
      return slashToken(s, wide);
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9':
      return numberToken<'0'>(s);
    case '.':
      return numberToken<'.'>(s);
    case '\'':
    case '"':
      return quoteToken(s, wide);
    case '`':
      return backtickToken(s);
    case '(':
      return bracketToken<'('>(s);
    case ')':
      return bracketToken<')'>(s);
    case '{':
      return bracketToken<'{'>(s);
    case '}':
      return bracketToken<'}'>(s);
    case '[':
      return bracketToken<'['>(s);
    case ']':
      return bracketToken<']'>(s);
    case ';':
      return bracketToken<';'>(s);
    case ',':
      return bracketToken<','>(s);
    case '~':
      return bracketToken<'~'>(s);
    case '?':
      return bracketToken<'?'>(s);
    case ':':
      return bracketToken<':'>(s);
    case '#':
      return hashToken(s, wide);
    default:
      return otherToken(s);
  }
}

}  // namespace lexkit::js
