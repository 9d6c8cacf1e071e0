// The CSS lexer: splits a style sheet, or the text of a style attribute, into tokens.
//
// Its tokens are those of CSS Syntax Level 3, with comments and custom property names as
// tokens of their own. It neither decodes nor validates: a token's data is the span of input
// bytes it covers, escapes included as written, and every byte of the input belongs to exactly
// one token, so writing all token texts back reproduces the input.
//
// The lexer never rejects input. What it cannot read becomes a token of a "bad" kind, a
// one-byte DelimToken, or a token that runs to the end of the input:
//   'abc<LF>      BadStringToken through the line feed (a form feed or a lone carriage
//                 return too; of a CR LF pair only the CR), then the next line goes on
//   'abc<EOF>     StringToken without its closing quote; likewise "/* x<EOF>" is a
//                 CommentToken and "url(a<EOF>" a URLToken
//   url(a b)      BadURLToken through the next ')' (or the end): whitespace inside, a quote,
//                 a '(' or a control byte in an unquoted URL, or a quoted one cut by a line
//                 feed
//   \<LF>         a backslash before a newline escapes nothing: a DelimToken outside strings,
//                 a line continuation inside them
//   a\<EOF>       an escape at the very end is the lone backslash: IdentToken "a\"
//   U+-1          a unicode range that fails is the identifier "U", then "+" and "-1"
//   <NUL>         a NUL byte ends the input only when it is the buffer's sentinel; inside the
//                 input it is a one-byte DelimToken (or content of a string or comment)
//   \<F0>a        malformed UTF-8 after a backslash escapes the lead byte alone: a stray lead
//                 byte never takes the ASCII bytes after it into the escape
//   --1 --00-l    "--" and any name bytes is a CustomPropertyNameToken, as CSS reads it;
//                 "--" alone is two DelimTokens
//
// Unicode ranges with question marks: hex digits (up to six) followed by question marks form
// one token while hex digits and question marks number six at most ("U+4??", "U+?",
// "U+0000??"); after six hex digits one further '?' still belongs to the token
// ("U+123456?"). More question marks than that are DelimTokens of their own. A range with a
// '?' takes no "-end" part.
#pragma once

#include <array>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "lexkit/buffer/lexer.h"
#include "lexkit/css/hash.h"
#include "lexkit/err.h"
#include "lexkit/span.h"

namespace lexkit::css {

// The kinds of token. The values are fixed: the parser and the minifier compare against them.
enum class TokenType : uint8_t {
  ErrorToken,                // empty: the end of the input
  IdentToken,                // color  -moz-x  \31 0
  FunctionToken,             // rgb(   the span includes the parenthesis
  AtKeywordToken,            // @media
  HashToken,                 // #fff  #-x  #1a
  StringToken,               // "a"  'b\'c'  (unterminated at the end of input: 'abc)
  BadStringToken,            // 'abc<LF>  through the newline byte
  URLToken,                  // url( a.png )  the whole construct
  BadURLToken,               // url(a b)  through the ')' or the end
  DelimToken,                // one byte that starts no other token: !  .  >  &
  NumberToken,               // -1.5e3  .5  +2
  PercentageToken,           // 50%
  DimensionToken,            // 10px  1e  5-x
  UnicodeRangeToken,         // U+0025-00FF  u+4??
  IncludeMatchToken,         // ~=
  DashMatchToken,            // |=
  PrefixMatchToken,          // ^=
  SuffixMatchToken,          // $=
  SubstringMatchToken,       // *=
  ColumnToken,               // ||
  WhitespaceToken,           // a run of space, tab, LF, FF, CR
  CDOToken,                  // <!--
  CDCToken,                  // -->
  ColonToken,                // :
  SemicolonToken,            // ;
  CommaToken,                // ,
  LeftBracketToken,          // [
  RightBracketToken,         // ]
  LeftParenthesisToken,      // (
  RightParenthesisToken,     // )
  LeftBraceToken,            // {
  RightBraceToken,           // }
  CommentToken,              // /* x */  (unterminated at the end of input: /* x)
  EmptyToken,                // reserved; never produced
  CustomPropertyNameToken,   // --main-color
  CustomPropertyValueToken,  // never from the lexer: the parser's raw custom property value
  Count
};
inline constexpr std::string_view kTokenNames[] = {"Error",
                                                   "Ident",
                                                   "Function",
                                                   "AtKeyword",
                                                   "Hash",
                                                   "String",
                                                   "BadString",
                                                   "URL",
                                                   "BadURL",
                                                   "Delim",
                                                   "Number",
                                                   "Percentage",
                                                   "Dimension",
                                                   "UnicodeRange",
                                                   "IncludeMatch",
                                                   "DashMatch",
                                                   "PrefixMatch",
                                                   "SuffixMatch",
                                                   "SubstringMatch",
                                                   "Column",
                                                   "Whitespace",
                                                   "CDO",
                                                   "CDC",
                                                   "Colon",
                                                   "Semicolon",
                                                   "Comma",
                                                   "LeftBracket",
                                                   "RightBracket",
                                                   "LeftParenthesis",
                                                   "RightParenthesis",
                                                   "LeftBrace",
                                                   "RightBrace",
                                                   "Comment",
                                                   "Empty",
                                                   "CustomPropertyName",
                                                   "CustomPropertyValue"};
static_assert(std::size(kTokenNames) == size_t(TokenType::Count), "name every token kind");

inline std::string_view TokenName(TokenType t) {
  return kTokenNames[size_t(t)];
}

struct Token {
  css::TokenType TokenType;
  Span Data;  // points into the input (or, for a few parser tokens, a constant text)
};

namespace detail {
struct FastTables;
extern const FastTables fast;
}  // namespace detail

class Lexer {
 public:
  // A lexer over an input buffer; the buffer's Restore runs when the lexer is destroyed.
  explicit Lexer(buffer::Lexer r);
  Lexer(Lexer&&) = default;
  Lexer& operator=(Lexer&&) = default;

  // The next token; its data runs from the end of the previous token. At the end of the input
  // ErrorToken with empty data, again on every later call.
  // Inline: the common tokens (whitespace, ASCII names, plain numbers, punctuation) are read
  // here and everything else by NextPlain's switch.
  Token Next();
  // The same token as Next, giving only its type: its data is SpanFrom(Mark()) as Mark() was
  // before the call. For callers that keep the token in registers rather than in a Token.
  TokenType NextType();
  Span SpanFrom(const uint8_t* from) const {
    return Span(const_cast<uint8_t*>(from), size_t(pos - from), size_t(capEnd - from));
  }
  // The same as Next, always through the one switch that reads every construct; Next must
  // agree with it token for token (the lexer's fuzz target checks that).
  Token NextPlain();

  // Empty while input remains, ErrEOF at the end.
  lexkit::Err Err() const { return r.PeekErr(pos - base); }
  // Puts back the byte that the sentinel borrowed from the caller's array.
  void Restore() { r.Restore(); }

  // Moves past whitespace at the current position, exactly as Next would return it as a
  // WhitespaceToken, and says whether there was any. For a caller that drops whitespace and
  // only needs to know it was there (the parser), this saves a token per gap.
  bool SkipWhitespace();

  // The position of the next token, for a caller that reads ahead and comes back (the parser
  // does so where only the end of a construct tells what it is). Rewinding to a position
  // returned by Mark lexes the same tokens again, as long as nobody rewrote those bytes.
  const uint8_t* Mark() const { return pos; }
  void Rewind(const uint8_t* mark) { pos = mark; }

  // A positioned parse error at the current position (just after the last token), over the
  // whole input.
  lexkit::Err NewError(ErrorCode code, std::string message);

 private:
  css::TokenType advance(const uint8_t* to, css::TokenType tt) {
    pos = to;
    return tt;
  }
  Token token(const uint8_t* from, const uint8_t* to, css::TokenType tt) {
    pos = to;
    return {tt, Span(const_cast<uint8_t*>(from), size_t(to - from), size_t(capEnd - from))};
  }

  // The end of the ASCII name bytes (a-z A-Z 0-9 - _) from p on, and of the whitespace bytes.
  // Both scan sixteen bytes at a time while sixteen may be read before capEnd: a scan stops at
  // the first byte outside its class, at the latest at the sentinel (a NUL), so bytes of the
  // room after the sentinel are read but never used. Nearer the end they go byte by byte.
  const uint8_t* asciiNameEnd(const uint8_t* p) const;
  const uint8_t* whitespaceEnd(const uint8_t* p) const;

  buffer::Lexer r;        // owns the input and the sentinel; its own position is not used
  const uint8_t* pos;     // the next byte to read
  const uint8_t* base;    // r's array; it never moves while the lexer lives
  const uint8_t* end;     // the sentinel: the NUL that ends the input
  const uint8_t* capEnd;  // the end of the room after the array, for the tokens' spans
};

// A lexer over b, scanned in place when b has room for the sentinel.
Lexer NewLexerBytes(Span b);

namespace detail {
// The scanners behind IsIdent and IsURLUnquoted (lexkit/css/util.h), over an array that ends
// in a NUL at `end`: the end of an identifier at p, or nullptr when none starts there; the end
// of unquoted URL content at p (at a ')' or the end of the input, or where it stops early).
const uint8_t* ConsumeIdent(const uint8_t* p, const uint8_t* end);
const uint8_t* ConsumeUnquotedURL(const uint8_t* p, const uint8_t* end);
}  // namespace detail

// ---------------------------------------------------------------------------------------------
// The inline fast path. Callers need nothing below this line.

namespace detail {

// What the fast path does with a first byte.
enum : uint8_t {
  kFastNone,    // NextPlain decides
  kFastWs,      // whitespace
  kFastLetter,  // a-z A-Z _: an identifier or function (u, U: a unicode range perhaps)
  kFastDigit,   // 0-9: a number, percentage or dimension
  kFastPunct,   // : ; , { } ( ) [ ]
  kFastDelim,   // ! > & =: always a delimiter
  kFastDash,    // -: a number, identifier or custom property name, as what follows says
  kFastPlus,    // +: a number when a digit follows
  kFastDot,     // .: a delimiter unless a digit follows
  kFastHash,    // #
  kFastQuote,   // " '
  kFastAt,      // @
};

struct FastTables {
  uint8_t first[256];        // kFast* by first byte
  TokenType punct[256];      // the token of a punctuation byte
  uint8_t asciiName[256];    // 1 for a-z A-Z 0-9 - _
  uint8_t asciiLetter[256];  // 1 for a-z A-Z _
  uint8_t ws[256];           // 1 for space, tab, LF, FF, CR
  uint8_t slow[256];         // 1 where a name may go on beyond ASCII: \ and 0x80 and above
  uint8_t stringStop[256];   // 1 for " ' \ LF FF CR NUL: where a string must look
};
extern const FastTables fast;

inline bool isDigit(uint8_t c) {
  return uint8_t(c - '0') < 10;
}

#if defined(__SSE2__)
// How many of the sixteen bytes at p, from the first on, are ASCII name bytes (16 when all
// are).
inline unsigned nameRun16(const uint8_t* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  // c - ('a' + 128) is below 26 - 128 as a signed byte exactly when c is 'a'..'z'; c | 0x20
  // folds 'A'..'Z' onto them and sends no other byte there.
  const __m128i letter = _mm_cmplt_epi8(
      _mm_sub_epi8(_mm_or_si128(v, _mm_set1_epi8(0x20)), _mm_set1_epi8(char('a' + 128))),
      _mm_set1_epi8(char(26 - 128)));
  const __m128i digit = _mm_cmplt_epi8(_mm_sub_epi8(v, _mm_set1_epi8(char('0' + 128))),
                                       _mm_set1_epi8(char(10 - 128)));
  const __m128i other =
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('-')), _mm_cmpeq_epi8(v, _mm_set1_epi8('_')));
  const unsigned in = unsigned(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(letter, digit), other)));
  return unsigned(__builtin_ctz(~in));
}

// How many of the sixteen bytes at p, from the first on, are whitespace bytes.
inline unsigned whitespaceRun16(const uint8_t* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  // Tab, LF, VT, FF and CR are 9..13; of them only VT (11) is no whitespace.
  const __m128i control =
      _mm_cmplt_epi8(_mm_sub_epi8(v, _mm_set1_epi8(char(9 + 128))), _mm_set1_epi8(char(5 - 128)));
  const __m128i ws = _mm_andnot_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(11)),
                                      _mm_or_si128(control, _mm_cmpeq_epi8(v, _mm_set1_epi8(' '))));
  return unsigned(__builtin_ctz(~unsigned(_mm_movemask_epi8(ws))));
}
#endif

}  // namespace detail

[[gnu::always_inline]] inline const uint8_t* Lexer::asciiNameEnd(const uint8_t* p) const {
#if defined(__SSE2__)
  while (capEnd - p >= 16) {
    const unsigned k = detail::nameRun16(p);
    p += k;
    if (k < 16) return p;
  }
#endif
  while (detail::fast.asciiName[*p]) p++;
  return p;
}

[[gnu::always_inline]] inline const uint8_t* Lexer::whitespaceEnd(const uint8_t* p) const {
#if defined(__SSE2__)
  while (capEnd - p >= 16) {
    const unsigned k = detail::whitespaceRun16(p);
    p += k;
    if (k < 16) return p;
  }
#endif
  while (detail::fast.ws[*p]) p++;
  return p;
}

[[gnu::always_inline]] inline bool Lexer::SkipWhitespace() {
  const uint8_t* p = pos;
  if (!detail::fast.ws[*p]) return false;
  pos = whitespaceEnd(p + 1);
  return true;
}

// Every case either returns the token it is sure of or leaves it to NextPlain, which starts
// again from the same byte: the fast path only ever gives up, it never guesses.
[[gnu::always_inline]] inline TokenType Lexer::NextType() {
  using detail::fast;
  using detail::isDigit;
  const uint8_t* const s = pos;
  const uint8_t* p = s;
  switch (fast.first[*p]) {
    case detail::kFastWs:
      do p++;
      while (fast.ws[*p]);
      return advance(p, TokenType::WhitespaceToken);
    case detail::kFastPunct:
      return advance(p + 1, fast.punct[*p]);
    case detail::kFastDelim:
      return advance(p + 1, TokenType::DelimToken);
    case detail::kFastDash:
      if (isDigit(p[1])) {
        p++;
        goto integer;
      }
      if (p[1] == '.' && isDigit(p[2])) {
        p += 2;
        goto fraction;
      }
      if (p[1] == '-') {
        // "--" and a name: a custom property name ("-->" and "--\" are NextPlain's).
        if (!fast.asciiName[p[2]]) break;
        p = asciiNameEnd(p + 3);
        if (fast.slow[*p]) break;
        return advance(p, TokenType::CustomPropertyNameToken);
      }
      if (!fast.asciiLetter[p[1]]) break;
      p++;
      [[fallthrough]];
    case detail::kFastLetter:
      if ((*p | 0x20) == 'u' && p[1] == '+') break;
      p = asciiNameEnd(p + 1);
      if (fast.slow[*p]) break;
      if (*p != '(') return advance(p, TokenType::IdentToken);
      if (p - s == 3 && (s[0] | 0x20) == 'u' && (s[1] | 0x20) == 'r' && (s[2] | 0x20) == 'l') {
        break;
      }
      return advance(p + 1, TokenType::FunctionToken);
    case detail::kFastPlus:
      if (!isDigit(p[1])) break;
      p++;
      goto integer;
    case detail::kFastDot:
      if (!isDigit(p[1])) return advance(p + 1, TokenType::DelimToken);
      p++;
      goto fraction;
    case detail::kFastDigit:
    integer:
      do p++;
      while (isDigit(*p));
      if (*p == '.') {
        // "1." is the number 1 and a delimiter; "1.5" goes on.
        if (!isDigit(p[1])) return advance(p, TokenType::NumberToken);
        p++;
      fraction:
        do p++;
        while (isDigit(*p));
      }
      if (*p == '%') return advance(p + 1, TokenType::PercentageToken);
      if ((*p | 0x20) == 'e') {
        // An exponent when a digit (after an optional sign) follows, else the unit "e...".
        if (isDigit(p[1]) || p[1] == '+' || p[1] == '-') break;
      }
      if (fast.asciiLetter[*p]) {
        p = asciiNameEnd(p + 1);
        if (fast.slow[*p]) break;
        return advance(p, TokenType::DimensionToken);
      }
      if (*p == '-' || fast.slow[*p]) break;
      return advance(p, TokenType::NumberToken);
    case detail::kFastHash:
      if (!fast.asciiName[p[1]]) break;
      p = asciiNameEnd(p + 2);
      if (fast.slow[*p]) break;
      return advance(p, TokenType::HashToken);
    case detail::kFastQuote:
      // A string without escapes or line breaks; anything else is NextPlain's.
      do p++;
      while (!fast.stringStop[*p]);
      if (*p != *s) break;
      return advance(p + 1, TokenType::StringToken);
    case detail::kFastAt:
      if (!fast.asciiLetter[p[1]]) break;
      p = asciiNameEnd(p + 2);
      if (fast.slow[*p]) break;
      return advance(p, TokenType::AtKeywordToken);
    default:
      break;
  }
  return NextPlain().TokenType;
}

[[gnu::always_inline]] inline Token Lexer::Next() {
  const uint8_t* const s = pos;
  const TokenType tt = NextType();
  return token(s, pos, tt);
}

}  // namespace lexkit::css
