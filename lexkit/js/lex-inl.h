// The JavaScript lexer's inline fast paths: Next, SkipBlanks and NextRuns, and the byte
// tables and the helpers they are made of. The contract is in lex.h, which includes this file
// at its end; nothing here is meant to be called from outside the lexer and its minifier.
//
// Next reads the common tokens in its own switch and leaves every other construct to the
// scanner's switch in lex.cc (nextScanning). NextRuns reads stretches of tokens with nothing
// between them in one of two ways (tokenStretch, token by token; skipStretch, looking only at
// the bytes that can change the lexer's state) and leaves the rest to Next; both must leave
// the lexer in the state that Next would, which the lexer's fuzz target checks.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "lexkit/js/hash.h"
#include "lexkit/js/lex.h"

namespace lexkit::js {

namespace detail {

// ASCII byte classes, one bit each.
enum : uint8_t {
  kWs = 1,         // tab, vertical tab, form feed, space
  kIdStart = 2,    // $ _ A-Z a-z
  kIdPart = 4,     // $ _ 0-9 A-Z a-z
  kDigit = 8,      // 0-9
  kHex = 16,       // 0-9 a-f A-F
  kLineStop = 32,  // LF CR NUL 0xE2: where a line comment may end (0xE2 leads U+2028/9)
  kNumberTail = 64,  // . e E _ n x X o O b B: what may extend a run of digits
  kPunctHead = 128,  // = ! < > + - * % & | ^: what may begin a punctuator of several bytes
};

constexpr std::array<uint8_t, 256> makeClasses() {
  std::array<uint8_t, 256> t{};
  t['\t'] = t['\v'] = t['\f'] = t[' '] = kWs;
  for (int c = 'a'; c <= 'z'; c++) t[c] |= kIdStart | kIdPart;
  for (int c = 'A'; c <= 'Z'; c++) t[c] |= kIdStart | kIdPart;
  t['$'] |= kIdStart | kIdPart;
  t['_'] |= kIdStart | kIdPart;
  for (int c = '0'; c <= '9'; c++) t[c] |= kIdPart | kDigit | kHex;
  for (int c = 'a'; c <= 'f'; c++) t[c] |= kHex;
  for (int c = 'A'; c <= 'F'; c++) t[c] |= kHex;
  t['\n'] |= kLineStop;
  t['\r'] |= kLineStop;
  t[0] |= kLineStop;
  t[0xE2] |= kLineStop;
  for (uint8_t c : {'.', 'e', 'E', '_', 'n', 'x', 'X', 'o', 'O', 'b', 'B'}) t[c] |= kNumberTail;
  for (uint8_t c : {'=', '!', '<', '>', '+', '-', '*', '%', '&', '|', '^'}) t[c] |= kPunctHead;
  return t;
}
inline constexpr std::array<uint8_t, 256> cls = makeClasses();

// What SkipBlanks passes: 1 for space and tab, 2 for line feed.
inline constexpr std::array<uint8_t, 256> blank = [] {
  std::array<uint8_t, 256> t{};
  t[' '] = t['\t'] = 1;
  t['\n'] = 2;
  return t;
}();

// Bytes where NextRuns must look (Lexer::nextLook).
inline constexpr std::array<bool, 256> look = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x21; c++) t[c] = true;
  for (int c = 0x7F; c < 0x100; c++) t[c] = true;
  for (uint8_t c : {'(', ')', '{', '}', '/', '\'', '"', '`', '\\', '#', '<', '@'}) t[c] = true;
  return t;
}();

// The rest of an identifier from a byte of 0xC0 or above inside it.
const uint8_t* consumeIdentifierRest(const uint8_t* p);
// The scanners of lex.cc, for NextRuns: each returns the end of the construct at p, or nullptr
// when none can be read there (see Next for what they read).
const uint8_t* scanNumber(const uint8_t* p);
const uint8_t* scanString(const uint8_t* p, const uint8_t* end, const uint8_t* wide);
const uint8_t* scanRegexp(const uint8_t* p, const uint8_t* end);
const uint8_t* scanIdentifier(const uint8_t* p);

// The kind of the token that a byte begins where the byte alone tells it: a name, a number,
// a punctuator; ErrorToken for anything else ('/', '}', quotes, backticks, '#', '\\',
// non-ASCII, blanks, NUL, unknown bytes). '.', '-' and '<' need a look at what follows
// (kindAt).
inline constexpr std::array<TokenType, 256> firstKinds = [] {
  std::array<TokenType, 256> t{};
  for (auto& k : t) k = TokenType::ErrorToken;
  for (int c = 'a'; c <= 'z'; c++) t[c] = t[c - 'a' + 'A'] = TokenType::IdentifierToken;
  t['$'] = t['_'] = TokenType::IdentifierToken;
  for (int c = '0'; c <= '9'; c++) t[c] = TokenType::NumericToken;
  for (uint8_t c : {'(', ')', '{', '[', ']', ',', ':', '?', '~', '=', '!',
                    '&', '|', '*', '%', '^', '+', '>', ';', '.', '-', '<'}) {
    t[c] = TokenType::PunctuatorToken;
  }
  return t;
}();

// The kind of the token at p by its first bytes, as firstKinds; ErrorToken for "<!--" and
// "-->", which may be comments.
inline TokenType kindAt(const uint8_t* p) {
  const TokenType k = firstKinds[*p];
  if (k != TokenType::PunctuatorToken) return k;
  switch (*p) {
    case '.':
      return cls[p[1]] & kDigit ? TokenType::NumericToken : TokenType::PunctuatorToken;
    case '-':
      return p[1] == '-' && p[2] == '>' ? TokenType::ErrorToken : TokenType::PunctuatorToken;
    case '<':
      return p[1] == '!' && p[2] == '-' && p[3] == '-' ? TokenType::ErrorToken
                                                       : TokenType::PunctuatorToken;
    default:
      return TokenType::PunctuatorToken;
  }
}

// A cheap test that lets most identifiers skip the keyword lookup: bit c - 'a' of first[n]
// (last[n]) is set when some keyword of n bytes begins (ends) with c. Built from the keyword
// table when the program starts.
struct KeywordFilter {
  uint32_t first[16];
  uint32_t last[16];
};
extern const KeywordFilter keywordFilter;

}  // namespace detail

// The end of the ASCII identifier characters ($ _ 0-9 A-Z a-z) from p on. Sixteen bytes at a
// time while sixteen may be read: the scan stops at the first other byte, at the latest at
// the sentinel, so bytes of the room after it are read but never used.
[[gnu::always_inline]] inline const uint8_t* Lexer::identifierEnd(const uint8_t* p) const {
#if defined(__SSE2__)
  while (capEnd - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // c - ('a' + 128) is below 26 - 128 as a signed byte exactly when c is 'a'..'z'; c | 0x20
    // folds 'A'..'Z' onto them and sends no other byte there.
    const __m128i letter = _mm_cmplt_epi8(
        _mm_sub_epi8(_mm_or_si128(v, _mm_set1_epi8(0x20)), _mm_set1_epi8(char('a' + 128))),
        _mm_set1_epi8(char(26 - 128)));
    const __m128i digit = _mm_cmplt_epi8(_mm_sub_epi8(v, _mm_set1_epi8(char('0' + 128))),
                                         _mm_set1_epi8(char(10 - 128)));
    const __m128i other = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('_')),
                                       _mm_cmpeq_epi8(v, _mm_set1_epi8('$')));
    const unsigned in = unsigned(
        _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(letter, digit), other)));
    const unsigned k = unsigned(__builtin_ctz(~in));  // 16 when all sixteen belong
    p += k;
    if (k < 16) return p;
  }
#endif
  while (detail::cls[*p] & detail::kIdPart) p++;
  return p;
}

inline unsigned Lexer::SkipBlanks() {
  unsigned seen = 0;
  const uint8_t* p = skipBlanks(pos, &seen);
  emptyLine |= seen >> 1;
  pos = p;
  return seen;
}

[[gnu::always_inline]] inline const uint8_t* Lexer::skipBlanks(const uint8_t* p,
                                                               unsigned* seenOut) const {
  if (!detail::blank[*p]) return p;
  // The most common gap of all: one space between two tokens.
  if (*p == ' ' && !detail::blank[p[1]]) {
    *seenOut |= 1;
    return p + 1;
  }
  unsigned seen = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time while sixteen may be read: a line break and its indentation are
  // usually one step. The scan stops at the first byte that is not a blank, at the latest at
  // the sentinel, so bytes of the room after it (read, never used) cannot count.
  while (capEnd - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const unsigned lf = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))));
    const unsigned ws = unsigned(_mm_movemask_epi8(_mm_or_si128(
        _mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\t')))));
    const unsigned k = unsigned(__builtin_ctz(~(lf | ws)));  // 16 when all sixteen are blanks
    const unsigned passed = (1u << k) - 1;
    seen |= unsigned((ws & passed) != 0) | unsigned((lf & passed) != 0) << 1;
    p += k;
    if (k < 16) {
      *seenOut |= seen;
      return p;
    }
  }
#endif
  for (;;) {
    // Runs of spaces (indentation) a word at a time while eight bytes remain before the
    // sentinel: the count of leading spaces is the count of leading zero bytes of w ^ "        ".
    if (std::endian::native == std::endian::little && end - p >= 8) {
      uint64_t w;
      std::memcpy(&w, p, 8);
      w ^= 0x2020202020202020u;
      size_t k = w ? size_t(__builtin_ctzll(w)) >> 3 : 8;
      if (k) {
        seen |= 1;
        p += k;
        if (k == 8) continue;
      }
    }
    unsigned b = detail::blank[*p];
    if (!b) break;
    seen |= b;
    p++;
  }
  *seenOut |= seen;
  return p;
}

[[gnu::always_inline]] inline TokenState Lexer::identifierState(const uint8_t* p, size_t n) const {
  if (state == TokenState::PropNameState) return TokenState::SubscriptState;
  return keywordState(p, n);
}

// What may follow the word p[0:n] where a keyword may stand: an operand after a name, this,
// true, false, null; a statement head after if, while, for, with; an expression after any
// other keyword (return /re/, typeof /re/, case /re/). The words reserved only in strict code
// (let, static, public ...) are names wherever a '/' may follow them: as keywords they are
// never followed by one. After "await", "yield" and "of" a '/' may be either (kUnsureState,
// kAwaitState).
[[gnu::always_inline]] inline TokenState Lexer::keywordState(const uint8_t* p, size_t n) {
  if (n < 2 || n > 10) return TokenState::SubscriptState;
  unsigned f = p[0] - 'a', l = p[n - 1] - 'a';
  if (f >= 26 || l >= 26 || !(detail::keywordFilter.first[n] >> f & 1) ||
      !(detail::keywordFilter.last[n] >> l & 1)) {
    return TokenState::SubscriptState;
  }
  switch (ToHash(p, n)) {
    case 0:
      // Not in the table, but let through by the filter, which knows these two as well.
      if (n == 2 && p[0] == 'o' && p[1] == 'f') return kUnsureState;
      if (n == 5 && std::memcmp(p, "await", 5) == 0) return kAwaitState;
      return TokenState::SubscriptState;
    case This:
    case False:
    case True:
    case Null:
    case Let:
    case Static:
    case Implements:
    case Interface:
    case Package:
    case Private:
    case Protected:
    case Public:
      return TokenState::SubscriptState;
    case If:
    case While:
    case For:
    case With:
      return TokenState::StmtParensState;
    case Yield:
      return kUnsureState;
    default:
      return TokenState::ExprState;
  }
}

inline ParsingContext Lexer::braceAt(const uint8_t* p) const {
  // Only blanks between the token before and p: a comment could hide what comes before.
  auto follows = [p](const uint8_t* q) {
    while (q < p && detail::blank[*q]) q++;
    return q == p;
  };
  if (state == kWordState) {
    // "else {", "try {", "finally {", "do {".
    const std::string_view w(reinterpret_cast<const char*>(word), size_t(wordEnd - word));
    if ((w == "else" || w == "try" || w == "finally" || w == "do") && follows(wordEnd)) {
      return ParsingContext::BlockContext;
    }
    return ParsingContext::BracesContext;
  }
  return lastParen == ParsingContext::StmtParensContext && follows(parenEnd)
             ? ParsingContext::BlockContext
             : ParsingContext::BracesContext;
}

namespace detail {
// What a '(' opens after the name w..e: a statement head after if, for, with and while, the
// operand of await, else an expression.
[[gnu::always_inline]] inline ParsingContext parensAfterWord(const uint8_t* w, const uint8_t* e) {
  using enum ParsingContext;
  switch (e - w) {
    case 2:
      return w[0] == 'i' && w[1] == 'f' ? StmtParensContext : ExprParensContext;
    case 3:
      return w[0] == 'f' && w[1] == 'o' && w[2] == 'r' ? StmtParensContext : ExprParensContext;
    case 4:
      return std::memcmp(w, "with", 4) == 0 ? StmtParensContext : ExprParensContext;
    case 5:
      return std::memcmp(w, "while", 5) == 0   ? StmtParensContext
             : std::memcmp(w, "await", 5) == 0 ? AwaitParensContext
                                               : ExprParensContext;
    default:
      return ExprParensContext;
  }
}
}  // namespace detail

inline ParsingContext Lexer::parensNext() const {
  using enum ParsingContext;
  if (state != kWordState) {
    return state == TokenState::StmtParensState ? StmtParensContext
           : state == kAwaitState               ? AwaitParensContext
                                                : ExprParensContext;
  }
  return detail::parensAfterWord(word, wordEnd);
}

// The bytes that begin an ASCII name ($ _ A-Z a-z), as the case labels of the switches of
// Next and tokenStretch; a macro, since no function can hold case labels. It leaves off the
// last colon: `LEXKIT_JS_NAME_START_CASES:`.
// clang-format off
#define LEXKIT_JS_NAME_START_CASES                                                           \
  case 'a': case 'b': case 'c': case 'd': case 'e': case 'f': case 'g': case 'h': case 'i':  \
  case 'j': case 'k': case 'l': case 'm': case 'n': case 'o': case 'p': case 'q': case 'r':  \
  case 's': case 't': case 'u': case 'v': case 'w': case 'x': case 'y': case 'z':            \
  case 'A': case 'B': case 'C': case 'D': case 'E': case 'F': case 'G': case 'H': case 'I':  \
  case 'J': case 'K': case 'L': case 'M': case 'N': case 'O': case 'P': case 'Q': case 'R':  \
  case 'S': case 'T': case 'U': case 'V': case 'W': case 'X': case 'Y': case 'Z':            \
  case '$': case '_'
// clang-format on

// Whether the name is a keyword is left to whoever needs to know (kWordState); after a '.' it
// is a property name, never a keyword, and an operand.
[[gnu::always_inline]] inline const uint8_t* Lexer::readName(const uint8_t* s) {
  const uint8_t* p = identifierEnd(s + 1);
  if (*p >= 0xC0) p = detail::consumeIdentifierRest(p);
  state = state == TokenState::PropNameState ? TokenState::SubscriptState : kWordState;
  word = s;
  wordEnd = p;
  return p;
}

[[gnu::always_inline]] inline void Lexer::openParens(ParsingContext c) {
  enterContext(c);
  state = TokenState::ExprState;
}

[[gnu::always_inline]] inline void Lexer::closeParens(const uint8_t* p) {
  lastParen = leaveContext();
  parenEnd = p + 1;  // braceAt asks whether only blanks stand between it and a '{'
  state = afterParen(lastParen);
}

[[gnu::always_inline]] inline void Lexer::openBraces(const uint8_t* p) {
  enterContext(braceAt(p));
  state = TokenState::ExprState;
}

// A '}' that closes a template's substitution resumes the template; one whose template never
// ends is a punctuator, as any other.
[[gnu::always_inline]] inline const uint8_t* Lexer::closeBraces(const uint8_t* p) {
  lastBrace = leaveContext();
  if (lastBrace == ParsingContext::TemplateContext) {
    if (const uint8_t* q = consumeTemplate(p)) return q;
  }
  state = kUnsureState;  // a block's end, or an object literal's
  return nullptr;
}

[[gnu::always_inline]] inline Token Lexer::Next() {
  using namespace detail;
  using enum TokenType;
  using enum TokenState;
  const uint8_t* const s = pos;
  const uint8_t* p = s;
  switch (*p) {
    case ' ':
    case '\t':
      do p++;
      while (cls[*p] & kWs);
      if (*p >= 0xC0) break;  // perhaps a Unicode space goes on with it
      return token(s, p, WhitespaceToken);
    case '\n':
      do p++;
      while (*p == '\n');
      if (*p == '\r' || *p == 0xE2) break;
      emptyLine = true;
      return token(s, p, LineTerminatorToken);

    LEXKIT_JS_NAME_START_CASES:
      p = readName(s);
      emptyLine = false;
      return token(s, p, IdentifierToken);

    case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
      do p++;
      while (cls[*p] & kDigit);
      if (cls[*p] & kNumberTail) break;
      state = SubscriptState;
      emptyLine = false;
      return token(s, p, NumericToken);

    case '(':
      openParens(parensNext());
      emptyLine = false;
      return token(s, p + 1, PunctuatorToken);
    case ')':
      closeParens(p);
      emptyLine = false;
      return token(s, p + 1, PunctuatorToken);
    case '{':
      openBraces(p);
      emptyLine = false;
      return token(s, p + 1, PunctuatorToken);
    case ']':
      state = SubscriptState;
      emptyLine = false;
      return token(s, p + 1, PunctuatorToken);
    case '[':
    case ';':
    case ',':
    case ':':
    case '?':
    case '~':
      state = ExprState;
      emptyLine = false;
      return token(s, p + 1, PunctuatorToken);
    case '.':
      if (cls[p[1]] & kDigit) break;
      state = PropNameState;
      emptyLine = false;
      return token(s, p + 1, PunctuatorToken);
    case '=':
      p += p[1] == '=' ? (p[2] == '=' ? 3 : 2) : p[1] == '>' ? 2 : 1;
      state = ExprState;
      emptyLine = false;
      return token(s, p, PunctuatorToken);
    case '!':
      p += p[1] == '=' ? (p[2] == '=' ? 3 : 2) : 1;
      state = ExprState;
      emptyLine = false;
      return token(s, p, PunctuatorToken);
    case '&':
    case '|':
      p += p[1] == *p || p[1] == '=' ? 2 : 1;
      state = ExprState;
      emptyLine = false;
      return token(s, p, PunctuatorToken);
    case '*':
    case '%':
    case '^':
      p += p[1] == '=' ? 2 : 1;
      state = ExprState;
      emptyLine = false;
      return token(s, p, PunctuatorToken);
    case '+':
    case '-':
      if (p[1] == *p) break;  // "++", "--", and "-->" at the start of a line
      p += p[1] == '=' ? 2 : 1;
      state = ExprState;
      emptyLine = false;
      return token(s, p, PunctuatorToken);
    case '}':
      // A substitution's '}' is left to the scanner, which resumes its template. Past this
      // test, closeBraces less its own: the compiler keeps both tests where it is called here.
      if (!stack.empty() && stack.back() == ParsingContext::TemplateContext) break;
      lastBrace = leaveContext();
      state = kUnsureState;
      emptyLine = false;
      return token(s, p + 1, PunctuatorToken);
    case '0':
      if (cls[p[1]] & kNumberTail) break;  // "0x1F", "0.5", "0e1", "0n", "0_1"
      state = SubscriptState;
      emptyLine = false;
      return token(s, p + 1, NumericToken);
    default:
      break;
  }
  return nextScanning(capEnd);
}

// The first byte at or after p where NextRuns must look (see there): '(' ')' '{' '}' '/', quotes,
// backticks, '\\', '#', '<', '@', blanks and every other byte below 0x21 (NUL included, so the
// scan stops at the sentinel), DEL and every byte of 0x80 and above. Sixteen bytes at a time
// while sixteen may be read.
[[gnu::always_inline]] inline const uint8_t* Lexer::nextLook(const uint8_t* p) const {
  // Between blanks the next place to look is often a byte or two away.
  if (detail::look[p[0]]) return p;
  if (detail::look[p[1]]) return p + 1;
#if defined(__SSE2__)
  while (capEnd - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    auto eq = [&](char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
    // Signed: below 0x21 are the controls and blanks, and every byte of 0x80 and above.
    __m128i m = _mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x21)), eq(0x7F));
    m = _mm_or_si128(m, _mm_or_si128(eq('('), eq(')')));
    m = _mm_or_si128(m, _mm_or_si128(eq('{'), eq('}')));
    m = _mm_or_si128(m, _mm_or_si128(eq('/'), eq('\'')));
    m = _mm_or_si128(m, _mm_or_si128(eq('"'), eq('`')));
    m = _mm_or_si128(m, _mm_or_si128(eq('\\'), eq('#')));
    m = _mm_or_si128(m, _mm_or_si128(eq('<'), eq('@')));
    if (const unsigned bits = unsigned(_mm_movemask_epi8(m))) return p + __builtin_ctz(bits);
    p += 16;
  }
#endif
  while (!detail::look[*p]) p++;
  return p;
}

[[gnu::always_inline]] inline void Lexer::lastAtNear(const uint8_t* kp, const uint8_t* p,
                                                     bool lineStart, const uint8_t** lastStart,
                                                     TokenType* lastType) {
  using namespace detail;
  const uint8_t b = p[-1];
  if (cls[b] & kIdPart) {
    const uint8_t* w = p - 1;
    while (w > kp && (cls[w[-1]] & kIdPart)) w--;
    if (!(cls[*w] & kDigit)) {
      *lastStart = w;
      *lastType = TokenType::IdentifierToken;
      if (w > kp ? w[-1] == '.' : state == TokenState::PropNameState) {
        state = TokenState::SubscriptState;
      } else {
        state = kWordState;
        word = w;
        wordEnd = p;
      }
      return;
    }
  } else if (p - 1 == kp || !(cls[p[-2]] & kPunctHead)) {
    // A punctuator of one byte: nothing before it can make it part of a longer one.
    *lastStart = p - 1;
    *lastType = TokenType::PunctuatorToken;
    state = b == ']'   ? TokenState::SubscriptState
            : b == '.' ? TokenState::PropNameState
                       : TokenState::ExprState;
    return;
  }
  lastAt(kp, p, lineStart, lastStart, lastType);
}

// A stretch from pos token by token, as Next would take each: quick where tokens are short
// and stretches too (code with blanks between its tokens).
[[gnu::always_inline]] inline Lexer::Stretch Lexer::tokenStretch() {
  using namespace detail;
  using enum TokenType;
  using enum TokenState;
  const uint8_t* p = pos;
  const uint8_t* last = p;
  TokenType lt = ErrorToken;
  bool lineStart = emptyLine;  // nothing but blanks and comments before p on its line
  bool gap = false;
  for (;;) {
    const uint8_t* const s = p;
    TokenType tt = PunctuatorToken;
    switch (*p) {
      LEXKIT_JS_NAME_START_CASES:
        p = readName(s);
        tt = IdentifierToken;
        break;
      // clang-format off
      case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
      // clang-format on
        do p++;
        while (cls[*p] & kDigit);
        if (cls[*p] & kNumberTail) p = scanNumber(s);
        state = SubscriptState;
        tt = NumericToken;
        break;
      case '0':
        p = cls[p[1]] & kNumberTail ? scanNumber(p) : p + 1;
        state = SubscriptState;
        tt = NumericToken;
        break;
      case '.':
        if (cls[p[1]] & kDigit) {
          p = scanNumber(p);
          state = SubscriptState;
          tt = NumericToken;
        } else {
          p++;
          state = PropNameState;
        }
        break;
      case '(':
        openParens(parensNext());
        p++;
        break;
      case ')':
        closeParens(p);
        p++;
        break;
      case '{':
        openBraces(p);
        p++;
        break;
      case '}':
        if (const uint8_t* q = closeBraces(p)) {
          p = q;
          tt = TemplateToken;
        } else {
          p++;
        }
        break;
      case ']':
        state = SubscriptState;
        p++;
        break;
      case ';':
        if (p[1] == '}') goto stop;  // the minifier may leave this one out
        [[fallthrough]];
      case '[':
      case ',':
      case ':':
      case '?':
      case '~':
        state = ExprState;
        p++;
        break;
      case '=':
        p += p[1] == '=' ? (p[2] == '=' ? 3 : 2) : p[1] == '>' ? 2 : 1;
        state = ExprState;
        break;
      case '!':
        p += p[1] == '=' ? (p[2] == '=' ? 3 : 2) : 1;
        state = ExprState;
        break;
      case '&':
      case '|':
        p += p[1] == *p || p[1] == '=' ? 2 : 1;
        state = ExprState;
        break;
      case '*':
      case '%':
      case '^':
        p += p[1] == '=' ? 2 : 1;
        state = ExprState;
        break;
      case '<':
        if (p[1] == '!' && p[2] == '-' && p[3] == '-') goto stop;  // perhaps a comment
        p += p[1] == '<' ? (p[2] == '=' ? 3 : 2) : p[1] == '=' ? 2 : 1;
        state = ExprState;
        break;
      case '>':
        if (p[1] == '>') {
          p += p[2] == '>' ? (p[3] == '=' ? 4 : 3) : p[2] == '=' ? 3 : 2;
        } else {
          p += p[1] == '=' ? 2 : 1;
        }
        state = ExprState;
        break;
      case '+':
      case '-':
        if (p[1] == *p) {
          if (lineStart && p[2] == '>' && *p == '-') goto stop;  // perhaps a comment
          p += 2;
          TokenState before = resolvedState();
          if (unsure(before)) {
            state = kUnsureState;
          } else if (before != SubscriptState || lineStart) {
            state = ExprState;
          }
        } else {
          p += p[1] == '=' ? 2 : 1;
          state = ExprState;
        }
        break;
      case '/': {
        if (p[1] == '/' || p[1] == '*') goto stop;
        TokenState st = resolvedState();
        if (unsure(st)) goto stop;  // two readings: Next says so
        if (st == ExprState) {
          const uint8_t* q = scanRegexp(p, end);
          if (!q) goto stop;  // falls back: Next says so
          p = q;
          state = SubscriptState;
          tt = RegexpToken;
        } else {
          p += p[1] == '=' ? 2 : 1;
          state = ExprState;
        }
        break;
      }
      case '\'':
      case '"': {
        const uint8_t* q = scanString(p, end, capEnd);
        if (!q) goto stop;
        p = q;
        state = SubscriptState;
        tt = StringToken;
        break;
      }
      case '`': {
        const uint8_t* q = consumeTemplate(p);
        if (!q) goto stop;
        p = q;
        tt = TemplateToken;
        break;
      }
      case '#': {
        const uint8_t* q = p == base ? nullptr : scanIdentifier(p + 1);
        if (!q) goto stop;
        p = q;
        state = SubscriptState;
        tt = IdentifierToken;
        break;
      }
      case ' ':
      case '\t':
      case '\n':
        gap = true;
        goto stop;
      default:
        goto stop;
    }
    last = s;
    lt = tt;
    lineStart = false;
  }
stop:
  if (lt != ErrorToken) emptyLine = false;
  pos = p;
  return {{p, last, lt}, gap};
}

// A stretch from pos, looking only where it must (see NextRuns): quick where stretches are
// long (code with nothing between its tokens).
[[gnu::always_inline]] inline Lexer::Stretch Lexer::skipStretch() {
  using namespace detail;
  using enum TokenType;
  using enum TokenState;
  // Tokens are not lexed one by one here: only the bytes where something may begin that
  // changes the state or the meaning of what follows are looked at (nextLook), and the names,
  // numbers and punctuators between them are passed over. `kp` is where the lexer's state is
  // known: after the last token that was looked at (kpStart, kpType), or at the start of the
  // stretch. Where the last token before some point matters (a '/', a '(', the end of a
  // stretch), it is found from the bytes before that point (lastAt).
  const uint8_t* p = pos;
  const uint8_t* kp = p;
  const uint8_t* kpStart = p;
  TokenType kpType = ErrorToken;
  bool lineStart = emptyLine;  // at kp: nothing but blanks and comments before it on its line
  // The stretch ends at q, a token boundary at or after kp, before a gap or not.
  auto finish = [&](const uint8_t* q, bool gap = false) -> Stretch {
    Run r{q, q, ErrorToken};
    if (q != kp) {
      lastAtNear(kp, q, lineStart, &r.lastStart, &r.lastType);
    } else if (kpType != ErrorToken) {
      r.lastStart = kpStart;
      r.lastType = kpType;
    }
    if (r.lastType != ErrorToken) emptyLine = false;
    pos = q;
    return {r, gap};
  };
  // After a token looked at, which ran from s to q.
  auto looked = [&](const uint8_t* s, const uint8_t* q, TokenType tt) {
    kpStart = s;
    kp = p = q;
    kpType = tt;
    lineStart = false;
  };
  for (;;) {
    p = nextLook(p);
    const uint8_t* const s = p;
    switch (*p) {
      case '(':
        openParens(p == kp ? parensNext() : parensAt(kp, p, lineStart));
        looked(s, p + 1, PunctuatorToken);
        break;
      case ')':
        closeParens(p);
        looked(s, p + 1, PunctuatorToken);
        break;
      case '{':
        openBraces(p);
        looked(s, p + 1, PunctuatorToken);
        break;
      case '}':
        if (p > kp && p[-1] == ';') return finish(p - 1);  // the minifier may leave it out
        if (const uint8_t* q = closeBraces(p)) {
          looked(s, q, TemplateToken);
        } else {
          looked(s, p + 1, PunctuatorToken);
        }
        break;
      case '/': {
        if (p[1] == '/' || p[1] == '*') return finish(p);
        if (p != kp) {
          lastAtNear(kp, p, lineStart, &kpStart, &kpType);
          kp = p;
          lineStart = false;
        }
        const TokenState st = resolvedState();
        if (unsure(st)) return finish(p);  // two readings: Next says so
        if (st == ExprState) {
          const uint8_t* q = scanRegexp(p, end);
          if (!q) return finish(p);  // falls back: Next says so
          state = SubscriptState;
          looked(s, q, RegexpToken);
        } else {
          state = ExprState;
          looked(s, p + (p[1] == '=' ? 2 : 1), PunctuatorToken);
        }
        break;
      }
      case '\'':
      case '"': {
        const uint8_t* q = scanString(p, end, capEnd);
        if (!q) return finish(p);
        state = SubscriptState;
        looked(s, q, StringToken);
        break;
      }
      case '`': {
        const uint8_t* q = consumeTemplate(p);
        if (!q) return finish(p);
        looked(s, q, TemplateToken);
        break;
      }
      case '#': {
        if (p == base || !(cls[p[1]] & kIdStart)) return finish(p);
        const uint8_t* q = identifierEnd(p + 2);
        if (*q >= 0xC0) q = consumeIdentifierRest(q);
        state = SubscriptState;
        looked(s, q, IdentifierToken);
        break;
      }
      case '<':
        // "<!--" opens a comment where its '<' starts a token: after an even number of '<'.
        if (p[1] == '!' && p[2] == '-' && p[3] == '-') {
          const uint8_t* u = p;
          while (u > kp && u[-1] == '<') u--;
          if ((p - u) % 2 == 0) return finish(p);
        }
        p++;
        break;
      case ' ':
      case '\t':
      case '\n':
        return finish(p, true);
      default:
        if (*p >= 0xC0 && p != kp && (cls[p[-1]] & kIdPart)) {
          // A name that goes on past ASCII: it ends where Next says.
          return finish(nameStart(kp, p));
        }
        return finish(p);
    }
  }
}

template <class OnGap>
typename Lexer::Run Lexer::NextRuns(OnGap&& onGap) {
  using enum TokenType;
  // Each stretch is read one of two ways: token by token, or looking only at the bytes where
  // something may begin that changes the state or the meaning of what follows (skipStretch).
  // The second is far quicker on long stretches and slower on short ones, so each stretch is
  // read the way that suited the one before it.
  if (emptyLine && pos[0] == '-' && pos[1] == '-' && pos[2] == '>') return {pos, pos, ErrorToken};
  bool skipping = skipAfter == 0;
  for (;;) {
    const uint8_t* const from = pos;
    const Stretch st = skipping ? skipStretch() : tokenStretch();
    if (!st.gap) return st.run;
    Gap g{st.run, 0, nullptr, ErrorToken};
    const uint8_t* p = skipBlanks(pos, &g.blanks);
    g.next = p;
    g.nextKind = detail::kindAt(p);
    if (g.blanks & 2) emptyLine = true;
    pos = p;
    if (!onGap(g) || g.nextKind == ErrorToken) return {p, p, ErrorToken};
    skipping = size_t(st.run.end - from) >= skipAfter;
  }
}

}  // namespace lexkit::js

#undef LEXKIT_JS_NAME_START_CASES
