// The CSS lexer's scanner.
//
// Next() is one switch on the byte at the current position; each construct is read by a small
// function over a raw pointer into the input buffer's array, which ends in a NUL sentinel. A
// scanner returns the pointer past its construct, or nullptr when the construct does not start
// here, so the switch can try the next construct of its row from the same byte. Loops stop at
// a NUL byte through their class tables and only then compare the pointer with `end` to tell
// the end of the input from a NUL inside it. A pointer moves past byte k only after byte k was
// seen to be something other than the sentinel, so no read passes the array.
//
// Bytes are classified by one 256-entry table built at compile time. The only look-ahead is
// four bytes ("<!--"); everything else is decided byte by byte.
#include "lexkit/css/lex.h"

#include "lexkit/parse_error.h"

namespace lexkit::css {
namespace {

using enum TokenType;

enum : uint8_t {
  kWs = 1,            // space, tab, LF, FF, CR
  kNewline = 2,       // LF, FF, CR
  kNameStart = 4,     // a-z A-Z _ and every byte of 0x80 or above
  kName = 8,          // a name-start byte, 0-9 or -
  kDigit = 16,        // 0-9
  kHex = 32,          // 0-9 a-f A-F
  kURLStop = 64,      // where unquoted URL content must look: ) " ' ( \ 0x00-0x20 0x7F
  kStringStop = 128,  // where a string must look: " ' \ LF FF CR NUL
};

constexpr std::array<uint8_t, 256> makeClasses() {
  std::array<uint8_t, 256> t{};
  for (uint8_t c : {' ', '\t', '\n', '\f', '\r'}) t[c] |= kWs;
  for (uint8_t c : {'\n', '\f', '\r'}) t[c] |= kNewline;
  for (int c = 'a'; c <= 'z'; c++) t[c] |= kNameStart | kName;
  for (int c = 'A'; c <= 'Z'; c++) t[c] |= kNameStart | kName;
  for (int c = 0x80; c <= 0xFF; c++) t[c] |= kNameStart | kName;
  t['_'] |= kNameStart | kName;
  t['-'] |= kName;
  for (int c = '0'; c <= '9'; c++) t[c] |= kName | kDigit | kHex;
  for (int c = 'a'; c <= 'f'; c++) t[c] |= kHex;
  for (int c = 'A'; c <= 'F'; c++) t[c] |= kHex;
  for (int c = 0; c <= 0x20; c++) t[c] |= kURLStop;
  for (char c : {')', '"', '\'', '(', '\\', '\x7F'}) t[uint8_t(c)] |= kURLStop;
  for (char c : {'"', '\'', '\\', '\n', '\f', '\r', '\0'}) t[uint8_t(c)] |= kStringStop;
  return t;
}
constexpr std::array<uint8_t, 256> cls = makeClasses();

inline bool isWs(uint8_t c) {
  return cls[c] & kWs;
}
inline bool isNewline(uint8_t c) {
  return cls[c] & kNewline;
}
inline bool isNameStart(uint8_t c) {
  return cls[c] & kNameStart;
}
inline bool isName(uint8_t c) {
  return cls[c] & kName;
}
inline bool isDigit(uint8_t c) {
  return cls[c] & kDigit;
}
inline bool isHex(uint8_t c) {
  return cls[c] & kHex;
}

// The length of the UTF-8 sequence at p (lead byte 0xC0 or above) when its continuation bytes
// are all there, else 1. Each byte is checked in turn, so a NUL (the sentinel) ends the check.
inline int sequenceLen(const uint8_t* p) {
  auto cont = [](uint8_t b) { return (b & 0xC0) == 0x80; };
  uint8_t b0 = p[0];
  if (b0 < 0xE0) return cont(p[1]) ? 2 : 1;
  if (b0 < 0xF0) return cont(p[1]) && cont(p[2]) ? 3 : 1;
  if (b0 < 0xF8) return cont(p[1]) && cont(p[2]) && cont(p[3]) ? 4 : 1;
  return 1;
}

// An escape at the backslash p: the end of it, or nullptr when a newline follows.
//   \41 x   up to six hex digits and one whitespace byte (of CR LF only the CR)
//   \é      a whole UTF-8 character;  \<EOF>  the lone backslash;  \x  one byte
inline const uint8_t* consumeEscape(const uint8_t* p, const uint8_t* end) {
  const uint8_t c = p[1];
  if (isNewline(c)) return nullptr;
  if (isHex(c)) {
    const uint8_t* q = p + 2;
    for (int n = 1; n < 6 && isHex(*q); n++) q++;
    if (isWs(*q)) q++;
    return q;
  }
  if (c >= 0xC0) return p + 1 + sequenceLen(p + 1);
  if (p + 1 >= end) return p + 1;
  return p + 2;
}

// Name bytes and escapes from p on.
inline const uint8_t* consumeNameRest(const uint8_t* p, const uint8_t* end) {
  for (;;) {
    while (isName(*p)) p++;
    if (*p != '\\') return p;
    const uint8_t* q = consumeEscape(p, end);
    if (!q) return p;
    p = q;
  }
}

// An identifier: an optional '-', then a name-start byte or an escape, then the rest. Text
// that begins with "--" is never one.
inline const uint8_t* consumeIdent(const uint8_t* p, const uint8_t* end) {
  if (*p == '-') p++;
  if (isNameStart(*p)) return consumeNameRest(p + 1, end);
  if (*p != '\\') return nullptr;
  const uint8_t* q = consumeEscape(p, end);
  return q ? consumeNameRest(q, end) : nullptr;
}

// A number: [+-]? digits ('.' digits)? ([eE] [+-]? digits)?, or with '.' digits alone. A '.'
// that no digit follows ends the number before it, and then no exponent is looked for.
inline const uint8_t* consumeNumber(const uint8_t* p) {
  if (*p == '+' || *p == '-') p++;
  const uint8_t* const digits = p;
  while (isDigit(*p)) p++;
  if (*p == '.') {
    if (isDigit(p[1])) {
      p += 2;
      while (isDigit(*p)) p++;
    } else if (p != digits) {
      return p;
    } else {
      return nullptr;
    }
  } else if (p == digits) {
    return nullptr;
  }
  if (*p == 'e' || *p == 'E') {
    const uint8_t* q = p + 1;
    if (*q == '+' || *q == '-') q++;
    if (isDigit(*q)) {
      do q++;
      while (isDigit(*q));
      p = q;
    }
  }
  return p;
}

// A url( construct's content from p (just past the whitespace after "("): the end of the
// unquoted content at a ')' or the end of the input (not consuming the ')'), or, when it stops
// early, the byte where it stopped (a quote, '(', a control byte, whitespace, 0x7F or a
// backslash that escapes nothing). Returns the stop position; *early says which.
inline const uint8_t* scanUnquotedURL(const uint8_t* p, const uint8_t* end, bool* early) {
  for (;;) {
    while (!(cls[*p] & kURLStop)) p++;
    const uint8_t c = *p;
    if (c == ')' || (c == 0 && p >= end)) {
      *early = false;
      return p;
    }
    if (c == '\\') {
      if (const uint8_t* q = consumeEscape(p, end)) {
        p = q;
        continue;
      }
    }
    *early = true;
    return p;
  }
}

// What is left of a bad URL: through the next ')' or to the end, escapes stepped over whole.
inline const uint8_t* consumeRemnantsBadURL(const uint8_t* p, const uint8_t* end) {
  for (;;) {
    if (*p == ')') return p + 1;
    if (p >= end) return p;
    if (*p == '\\') {
      if (const uint8_t* q = consumeEscape(p, end)) {
        p = q;
        continue;
      }
    }
    p++;
  }
}

struct Scanned {
  const uint8_t* to;
  TokenType tt;
};

// A string at the quote p: through the closing quote (StringToken), through a newline byte
// that cuts it (BadStringToken), or to the end of the input (StringToken).
inline Scanned consumeString(const uint8_t* p, const uint8_t* end) {
  const uint8_t delim = *p++;
  for (;;) {
    while (!(cls[*p] & kStringStop)) p++;
    const uint8_t c = *p;
    if (c == delim) return {p + 1, StringToken};
    switch (c) {
      case '\n':
      case '\f':
      case '\r':
        return {p + 1, BadStringToken};
      case '\\':
        if (const uint8_t* q = consumeEscape(p, end)) {
          p = q;
        } else {
          // A backslash before a newline continues the string; CR LF is one newline.
          p += p[1] == '\r' && p[2] == '\n' ? 3 : 2;
        }
        break;
      case 0:
        if (p >= end) return {p, StringToken};
        p++;
        break;
      default:  // the other quote
        p++;
    }
  }
}

// Whether p[0:n] is "url" once backslashes are left out, ignoring ASCII case.
bool isURLName(const uint8_t* p, size_t n) {
  static constexpr char kURL[] = "url";
  size_t k = 0;
  for (size_t i = 0; i < n; i++) {
    if (p[i] == '\\') continue;
    if (k == 3) return false;
    const uint8_t want = uint8_t(kURL[k++]);
    if (p[i] != want && uint8_t(p[i] + 32) != want) return false;
  }
  return k == 3;
}

// An identifier, function or URL at p, or nullptr when no identifier starts here.
inline Scanned consumeIdentlike(const uint8_t* p, const uint8_t* end) {
  const uint8_t* q = consumeIdent(p, end);
  if (!q) return {nullptr, ErrorToken};
  if (*q != '(') return {q, IdentToken};
  if (!isURLName(p, size_t(q - p))) return {q + 1, FunctionToken};

  q++;
  while (isWs(*q)) q++;
  if (*q == '"' || *q == '\'') {
    Scanned s = consumeString(q, end);
    if (s.tt == BadStringToken) return {consumeRemnantsBadURL(s.to, end), BadURLToken};
    q = s.to;
  } else {
    bool early;
    q = scanUnquotedURL(q, end, &early);
    if (early) {
      if (!isWs(*q)) return {consumeRemnantsBadURL(q, end), BadURLToken};
      q++;
    }
  }
  while (isWs(*q)) q++;
  if (*q == ')') return {q + 1, URLToken};
  if (q >= end) return {q, URLToken};
  return {consumeRemnantsBadURL(q, end), BadURLToken};
}

// A number, percentage or dimension at p, or nullptr.
inline Scanned consumeNumeric(const uint8_t* p, const uint8_t* end) {
  const uint8_t* q = consumeNumber(p);
  if (!q) return {nullptr, ErrorToken};
  if (*q == '%') return {q + 1, PercentageToken};
  if (const uint8_t* u = consumeIdent(q, end)) return {u, DimensionToken};
  return {q, NumberToken};
}

// "U+" or "u+" and a range at p, or nullptr. See the header for the question-mark rule.
inline const uint8_t* consumeUnicodeRange(const uint8_t* p) {
  if (p[1] != '+') return nullptr;
  const uint8_t* q = p + 2;
  int hex = 0;
  while (hex < 6 && isHex(*q)) q++, hex++;
  if (hex > 0 && *q == '-') {
    const uint8_t* r = q + 1;
    int more = 0;
    while (more < 6 && isHex(*r)) r++, more++;
    return more > 0 ? r : nullptr;
  }
  int marks = 0;
  while (hex + marks < 6 && *q == '?') q++, marks++;
  if (hex == 6 && *q == '?') q++, marks++;
  return hex + marks > 0 ? q : nullptr;
}

}  // namespace

namespace detail {

constexpr FastTables makeFast() {
  FastTables t{};
  for (int c : {' ', '\t', '\n', '\f', '\r'}) t.first[c] = kFastWs, t.ws[c] = 1;
  for (int c = 'a'; c <= 'z'; c++) t.first[c] = kFastLetter;
  for (int c = 'A'; c <= 'Z'; c++) t.first[c] = kFastLetter;
  t.first[uint8_t('_')] = kFastLetter;
  for (int c = '0'; c <= '9'; c++) t.first[c] = kFastDigit;
  const std::pair<char, TokenType> punct[] = {{':', ColonToken},
                                              {';', SemicolonToken},
                                              {',', CommaToken},
                                              {'{', LeftBraceToken},
                                              {'}', RightBraceToken},
                                              {'(', LeftParenthesisToken},
                                              {')', RightParenthesisToken},
                                              {'[', LeftBracketToken},
                                              {']', RightBracketToken}};
  for (auto [c, tt] : punct) t.first[uint8_t(c)] = kFastPunct, t.punct[uint8_t(c)] = tt;
  const std::pair<char, uint8_t> other[] = {
      {'!', kFastDelim}, {'>', kFastDelim},  {'&', kFastDelim}, {'=', kFastDelim},
      {'-', kFastDash},  {'+', kFastPlus},   {'.', kFastDot},   {'#', kFastHash},
      {'"', kFastQuote}, {'\'', kFastQuote}, {'@', kFastAt}};
  for (auto [c, kind] : other) t.first[uint8_t(c)] = kind;
  for (int c = 0; c < 256; c++) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    t.asciiLetter[c] = letter;
    t.asciiName[c] = letter || (c >= '0' && c <= '9') || c == '-';
    t.slow[c] = c == '\\' || c >= 0x80;
  }
  for (char c : {'"', '\'', '\\', '\n', '\f', '\r', '\0'}) t.stringStop[uint8_t(c)] = 1;
  return t;
}
constinit const FastTables fast = makeFast();

const uint8_t* ConsumeIdent(const uint8_t* p, const uint8_t* end) {
  return consumeIdent(p, end);
}
const uint8_t* ConsumeUnquotedURL(const uint8_t* p, const uint8_t* end) {
  bool early;
  return scanUnquotedURL(p, end, &early);
}
}  // namespace detail

Lexer::Lexer(buffer::Lexer in) : r(std::move(in)) {
  Span b = r.Bytes();
  base = b.ptr;
  end = b.ptr + b.len - 1;
  capEnd = b.ptr + b.cap;
  pos = base;
}

Lexer NewLexerBytes(Span b) {
  return Lexer(buffer::NewLexerBytes(b));
}

lexkit::Err Lexer::NewError(ErrorCode code, std::string message) {
  // The buffer's own position stays at 0 (Err() counts from there): move it for the error's
  // offset and back.
  const ptrdiff_t at = pos - base;
  r.Move(at);
  lexkit::Err e = NewErrorLexer(code, std::move(message), r);
  r.Move(-at);
  return e;
}

Token Lexer::NextPlain() {
  const uint8_t* const s = pos;
  const uint8_t* p = s;
  const uint8_t c = *p;
  switch (c) {
    case ' ':
    case '\t':
    case '\n':
    case '\f':
    case '\r':
      do p++;
      while (isWs(*p));
      return token(s, p, WhitespaceToken);
    case '"':
    case '\'': {
      Scanned str = consumeString(p, end);
      return token(s, str.to, str.tt);
    }
    case '#':
      if (isName(p[1])) return token(s, consumeNameRest(p + 2, end), HashToken);
      if (p[1] == '\\') {
        if (const uint8_t* q = consumeEscape(p + 1, end)) {
          return token(s, consumeNameRest(q, end), HashToken);
        }
      }
      break;
    case '$':
      if (p[1] == '=') return token(s, p + 2, SuffixMatchToken);
      break;
    case '*':
      if (p[1] == '=') return token(s, p + 2, SubstringMatchToken);
      break;
    case '^':
      if (p[1] == '=') return token(s, p + 2, PrefixMatchToken);
      break;
    case '~':
      if (p[1] == '=') return token(s, p + 2, IncludeMatchToken);
      break;
    case '|':
      if (p[1] == '=') return token(s, p + 2, DashMatchToken);
      if (p[1] == '|') return token(s, p + 2, ColumnToken);
      break;
    case '(':
      return token(s, p + 1, LeftParenthesisToken);
    case ')':
      return token(s, p + 1, RightParenthesisToken);
    case '[':
      return token(s, p + 1, LeftBracketToken);
    case ']':
      return token(s, p + 1, RightBracketToken);
    case '{':
      return token(s, p + 1, LeftBraceToken);
    case '}':
      return token(s, p + 1, RightBraceToken);
    case ',':
      return token(s, p + 1, CommaToken);
    case ':':
      return token(s, p + 1, ColonToken);
    case ';':
      return token(s, p + 1, SemicolonToken);
    case '+':
    case '.': {
      Scanned n = consumeNumeric(p, end);
      if (n.to) return token(s, n.to, n.tt);
      break;
    }
    case '-': {
      Scanned n = consumeNumeric(p, end);
      if (n.to) return token(s, n.to, n.tt);
      Scanned id = consumeIdentlike(p, end);
      if (id.to) return token(s, id.to, id.tt);
      if (p[1] == '-' && p[2] == '>') return token(s, p + 3, CDCToken);
      // "--" and at least one name byte or escape: "--x", "--00-l", "---". CSS reads any of
      // them as one identifier; a lexer that read "--01" as "-" and the number "-01" would
      // let the minifier shorten it to "--1".
      if (p[1] == '-') {
        if (isName(p[2])) return token(s, consumeNameRest(p + 3, end), CustomPropertyNameToken);
        if (p[2] == '\\') {
          if (const uint8_t* q = consumeEscape(p + 2, end)) {
            return token(s, consumeNameRest(q, end), CustomPropertyNameToken);
          }
        }
      }
      break;
    }
    case '/':
      if (p[1] == '*') {
        p += 2;
        for (;;) {
          while (*p != '*' && *p != 0) p++;
          if (*p == '*') {
            if (p[1] == '/') return token(s, p + 2, CommentToken);
            p++;
          } else if (p >= end) {
            return token(s, p, CommentToken);
          } else {
            p++;
          }
        }
      }
      break;
    case '<':
      if (p[1] == '!' && p[2] == '-' && p[3] == '-') return token(s, p + 4, CDOToken);
      break;
    case '@':
      if (const uint8_t* q = consumeIdent(p + 1, end)) return token(s, q, AtKeywordToken);
      break;
    case 'U':
    case 'u':
      if (const uint8_t* q = consumeUnicodeRange(p)) return token(s, q, UnicodeRangeToken);
      [[fallthrough]];
    default:
      if (isDigit(c)) {
        Scanned n = consumeNumeric(p, end);
        return token(s, n.to, n.tt);
      }
      if (isNameStart(c) || c == '\\') {
        Scanned id = consumeIdentlike(p, end);
        if (id.to) return token(s, id.to, id.tt);
        break;
      }
      if (c == 0 && p >= end) return token(s, s, ErrorToken);
      break;
  }
  return token(s, p + 1, DelimToken);
}

}  // namespace lexkit::css
