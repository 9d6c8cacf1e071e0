// The JavaScript lexer: splits a script into tokens for the streaming minifier.
//
// It does not parse. It keeps just enough state to answer the two questions that a minifier
// cannot answer from single characters: does this '/' start a regular expression or divide,
// and does this '}' close a block or resume a template literal. The state is one TokenState
// (what may come next) and a stack of open brackets (ParsingContext).
//
// Every byte of the input belongs to exactly one token, whitespace, line terminators and
// comments included, so writing all token texts back reproduces the input. Token texts are
// spans of the input array and stay valid while that array lives.
//
// The lexer never rejects input. A construct that does not complete falls back or runs to the
// end of the input:
//   'abc<LF>      the quote alone is an UnknownToken, then "abc" is lexed as code
//   /ab<LF>       the '/' is a punctuator (the regular expression fell back)
//   `abc<EOF>     the backtick alone is an UnknownToken
//   'abc<EOF>     one unterminated StringToken; likewise comments and regular expressions
// A NUL byte ends the input only when it is the buffer's sentinel; a NUL inside the script is
// ordinary content inside strings, templates, regular expressions and comments, and an
// UnknownToken of one byte elsewhere.
//
// Decisions beyond the plain token rules, each because the plain rule would let a minifier
// change what a script means:
//   #name         a private name is one IdentifierToken (text begins with '#'); the minifier
//                 separates it like any identifier ("a = 1<LF>#b = 2" keeps its line break)
//   #!...         a hashbang at offset 0 is a SingleLineCommentToken running to the line end
//   '..U+2028..'  U+2028 and U+2029 do not end a string literal (they are legal inside one)
//   1_000 7n      numeric separators and the BigInt suffix belong to the number
//   a++ / b       after a postfix "++" or "--" a '/' divides: "++" and "--" keep the operand
//                 state unless they start a line or follow an operator
//   \xE2\x80<LF>  malformed UTF-8 is one-byte unknown tokens: a stray lead byte never takes
//                 the ASCII byte after it into a code point (here U+200A, a space)
//
// Some places allow two readings, and the previous token alone cannot tell which one a script
// means. A '/' after "await", "yield" or "of" (keywords in some functions, names elsewhere),
// after a '}' (a block's end or an object literal's) or after "await (...)" (a call, or the
// head of "for await") may start a regular expression or divide; "<!--" anywhere and "-->" at
// the start of a line open a comment in a classic script and are operators in a module. The
// lexer reads the first way (a regular expression, a comment) and reports the token as
// Ambiguous(); Fork() then gives a lexer that reads the other way from the same token on, so
// that a minifier can keep the bytes as they stand until both readings agree again.
#pragma once

#include <cstdint>
#include <iterator>
#include <string_view>
#include <vector>

#include "lexkit/buffer/lexer.h"
#include "lexkit/err.h"
#include "lexkit/span.h"

namespace lexkit::js {

// The kinds of token. The order is fixed: minifiers compare against these values.
enum class TokenType : uint8_t {
  ErrorToken,              // empty text: the end of the input
  UnknownToken,            // one code point that starts no other token: @  \  a lone quote
  WhitespaceToken,         // a run of whitespace, Unicode spaces included
  LineTerminatorToken,     // a run of LF, CR, CRLF, U+2028, U+2029
  SingleLineCommentToken,  // // x   <!-- x   --> x   /* x */   #!/usr/bin/env node
  MultiLineCommentToken,   // /* a block comment holding a line terminator */
  IdentifierToken,         // name  if  \u0061b  #priv
  PunctuatorToken,         // =>  >>>=  (  }  .
  NumericToken,            // 0x1F  1.5e+3  .5  1_000  7n
  StringToken,             // 'a'  "b\"c"   (unterminated at the end of input: 'abc)
  RegexpToken,             // /ab+c/gi
  TemplateToken,           // `a${   }b${   }c`   `whole`
  Count
};
inline constexpr std::string_view kTokenNames[] = {
    "Error",      "Unknown",    "Whitespace", "LineTerminator", "SingleLineComment",
    "MultiLineComment", "Identifier", "Punctuator", "Numeric", "String",
    "Regexp",     "Template"};
static_assert(std::size(kTokenNames) == size_t(TokenType::Count), "name every token kind");

// What may come next; decides the meaning of '/' and of the next '(' or identifier.
enum class TokenState : uint8_t {
  ExprState,        // an expression may start: '/' starts a regular expression
  StmtParensState,  // after if, while, for, with: the next '(' opens a statement head
  SubscriptState,   // after an operand: '/' divides
  PropNameState,    // after '.': the next identifier is a property name, never a keyword
};

// The kind of an open bracket, kept on the context stack.
enum class ParsingContext : uint32_t {
  GlobalContext,       // never pushed; what popping an empty stack yields
  StmtParensContext,   // '(' opened in StmtParensState: its ')' is followed by a statement
  ExprParensContext,   // any other '('
  BracesContext,       // '{'
  TemplateContext,     // "${" inside a template literal: its '}' resumes the template
  AwaitParensContext,  // '(' after "await": a call's arguments, or the head of "for await"
  BlockContext,        // '{' that opens a statement's block (see LastBrace)
};

// How a lexer reads what a script's own context decides (see the top of this file). The
// default is a classic script, with a regular expression wherever one may start.
enum Reading : uint8_t {
  kScript = 0,
  kModule = 1,            // "<!--" and "-->" are operators, never comments
  kDivideWhenUnsure = 2,  // a '/' that may divide or start a regular expression divides
};

struct Token {
  TokenType type;
  Span text;  // points into the input; valid while the input array lives
};

class Lexer;

// A lexer over b, scanned in place when b has room for the sentinel (else over a copy); the
// byte borrowed for the sentinel goes back when the lexer is destroyed.
Lexer NewLexerBytes(Span b);

class Lexer {
 public:
  // A lexer over an input buffer; the buffer's Restore runs when the lexer is destroyed.
  explicit Lexer(buffer::Lexer r);

  // The next token: its kind and its text, which runs from the end of the previous token.
  // At the end ErrorToken with an empty text, again on every later call.
  // Inline (lex-inl.h): the common tokens are scanned there, everything else by NextPlain's
  // switch, with comments and strings scanned sixteen bytes at a time.
  Token Next();
  // The same as Next, always through the one switch that handles every construct; the fast
  // path of Next must agree with it token for token (the lexer's fuzz target checks that).
  Token NextPlain();

  // The first bytes of the input (at most n; fewer when the input is shorter), for a caller
  // that must look at its start before any token (a byte order mark).
  std::string_view Start(size_t n) const {
    size_t len = size_t(end - base);
    return {reinterpret_cast<const char*>(base), len < n ? len : n};
  }

  // The end of the room after the input array: bytes up to it may be read (each token's
  // text.cap reaches it).
  const uint8_t* RoomEnd() const { return capEnd; }
  // Where the next token starts. Its first byte may be read, and each byte after one that is
  // not NUL.
  const uint8_t* Here() const { return pos; }

  // Empty while input remains, ErrEOF at the end.
  lexkit::Err Err() const { return r.Err(); }
  // Puts back the byte that the sentinel borrowed from the caller's array.
  void Restore() { r.Restore(); }

  // Meaningful for the token just returned when it is an UnknownToken quote or a '/' or "/="
  // punctuator: true when that token is a string or regular expression that fell back
  // because a line terminator came before its end. Such a token lexes the same only while
  // the rest of its line does: a minifier must keep the next line break.
  bool FellBack() const { return fellBack; }

  // What may come next, after the token just returned. Where a '/' may be either, this is
  // ExprState, the reading that the lexer takes first.
  TokenState State() const {
    TokenState s = resolvedState();
    return unsure(s) ? TokenState::ExprState : s;
  }
  // Whether a '/' here may start a regular expression as well as divide (after "await",
  // "yield", "of", a '}' that closes no template, and the ')' of "await (...)").
  bool Unsure() const { return unsure(resolvedState()); }

  // Meaningful for the token just returned when it is a RegexpToken or a comment: true when
  // the script may mean something else there (a division, or code in a module). Fork() then
  // reads the other way.
  bool Ambiguous() const { return ambiguous; }
  // A lexer over the same input that reads the token t, which Next just returned and
  // Ambiguous() reported, the other way: a division instead of a regular expression, or
  // code as a module reads it instead of an HTML-like comment. It then goes on as any lexer
  // does (a module stays a module); it shares the input and leaves it alone when destroyed.
  Lexer Fork(const Token& t) const;
  // Whether this lexer and o, over the same input, stand at the same position in the same
  // state: from here on they return the same tokens (as long as neither meets something
  // that a module reads otherwise, which each of them reports).
  bool SameReading(const Lexer& o) const;
  // How the lexer reads what only the script's context decides; before the first token.
  void SetReading(uint8_t how) { reading = how; }

  // The bracket that the last ')' closed: StmtParensContext or AwaitParensContext when a
  // statement may follow it ("if (a);", "for await (x of y);").
  ParsingContext LastParen() const { return lastParen; }
  // The bracket that the last '}' closed: BlockContext when it ended the block right after the
  // head of an "if", "for", "while" or "with", or after "else", "try", "finally" or "do" (with
  // only blanks between), after which a line break never ends a statement ("if (a) {}<LF>b"
  // reads as "if(a){}b"). Other blocks are BracesContext, as object literals are.
  ParsingContext LastBrace() const { return lastBrace; }

  // For a caller that writes most tokens as they stand and decides only what goes between
  // them (the minifier): stretches of tokens that follow each other with nothing between
  // them, taken as Next would return them one by one, with the same state afterwards, and
  // the blanks (spaces, tabs, line feeds) between stretches.
  //
  // A Run is a stretch: it ends at `end`, and its last token runs from `lastStart` to there;
  // an empty one has lastType ErrorToken. A Gap is a stretch followed by blanks: `blanks`
  // says which (1 spaces or tabs, 2 line feeds, 3 both), `next` is where the token after them
  // starts, and `nextKind` its kind where its first byte tells it and NextRuns can take it
  // (a name, a number, a punctuator other than '/' and '}'), else ErrorToken.
  struct Run {
    const uint8_t* end;
    const uint8_t* lastStart;
    TokenType lastType;
  };
  struct Gap {
    Run before;
    unsigned blanks;
    const uint8_t* next;
    TokenType nextKind;
  };
  // Takes stretches from the current position. At each gap it passes the blanks and calls
  // onGap(gap), which gets the stretch before it: true goes on with the token at gap.next,
  // false stops there (the blanks passed; NextRuns then returns an empty Run). It also stops
  // before anything that is no such token: whitespace other than blanks, a comment, an
  // unknown code point or escape, a string, template or regular expression that falls back,
  // a '/' that may be either, "<!--", "-->", and a ';' that a '}' follows; it returns the
  // stretch before that, which onGap has not seen.
  template <class OnGap>
  Run NextRuns(OnGap&& onGap);
  // How long a stretch must be for NextRuns to read the next one by looking only where it
  // must rather than token by token (both give the same tokens and state); for tests.
  void SetSkipAfter(size_t bytes) { skipAfter = bytes; }

  // Moves past ASCII spaces, tabs and line feeds at the current position, exactly as Next
  // would return them as WhitespaceToken and LineTerminatorToken, and says which it passed:
  // 1 for whitespace, 2 for a line terminator, 3 for both. For a caller that drops those
  // tokens and only needs to know they were there (the minifier), this saves a token per gap.
  unsigned SkipBlanks();

  // ---- Callers need nothing below: the scanner's machinery (lex.cc) and the inline fast
  // paths' (lex-inl.h).
 private:
  Token token(const uint8_t* from, const uint8_t* to, TokenType tt) {
    pos = to;
    uint8_t* p = const_cast<uint8_t*>(from);
    return {tt, Span(p, size_t(to - from), size_t(capEnd - from))};
  }
  void enterContext(ParsingContext c) { stack.push_back(c); }
  ParsingContext leaveContext() {
    if (stack.empty()) return ParsingContext::GlobalContext;
    ParsingContext c = stack.back();
    stack.pop_back();
    return c;
  }
  struct ForkTag {};
  Lexer(const Lexer& o, ForkTag);
  Token nextScanning(const uint8_t* wide);
  // The rules of nextScanning's switch (lex.cc), by the token's first byte (C where several
  // bytes share a rule); finishToken ends every token but whitespace and comments.
  Token finishToken(const uint8_t* s, const uint8_t* p, TokenType tt);
  template <uint8_t C>
  Token operatorToken(const uint8_t* s, const uint8_t* wide);
  Token slashToken(const uint8_t* s, const uint8_t* wide);
  template <uint8_t C>
  Token numberToken(const uint8_t* s);
  Token quoteToken(const uint8_t* s, const uint8_t* wide);
  Token backtickToken(const uint8_t* s);
  template <uint8_t C>
  Token bracketToken(const uint8_t* s);
  Token hashToken(const uint8_t* s, const uint8_t* wide);
  Token otherToken(const uint8_t* s);
  // Passes the blanks at p and adds what it passed to *seen (see SkipBlanks).
  const uint8_t* skipBlanks(const uint8_t* p, unsigned* seen) const;
  // A stretch and whether a gap of blanks follows it; the two ways NextRuns reads one.
  struct Stretch {
    Run run;
    bool gap;
  };
  Stretch tokenStretch();
  Stretch skipStretch();
  // For NextRuns: the next byte to look at; the last token of the tokens from kp (where the
  // state is known, `lineStart` there) to p, with the state after it; what a '(' at p opens;
  // where the name that p is inside of starts.
  const uint8_t* nextLook(const uint8_t* p) const;
  void lastAt(const uint8_t* kp, const uint8_t* p, bool lineStart, const uint8_t** lastStart,
              TokenType* lastType);
  // lastAt, with its common cases here: a name, a punctuator of one byte.
  void lastAtNear(const uint8_t* kp, const uint8_t* p, bool lineStart, const uint8_t** lastStart,
                  TokenType* lastType);
  ParsingContext parensAt(const uint8_t* kp, const uint8_t* p, bool lineStart);
  const uint8_t* nameStart(const uint8_t* kp, const uint8_t* p) const;
  // Lexes the tokens from `from` to `to` one by one, as Next would, with the state they leave;
  // the last one's start and kind.
  void replay(const uint8_t* from, const uint8_t* to, bool lineStart, const uint8_t** lastStart,
              TokenType* lastType);
  TokenState identifierState(const uint8_t* p, size_t n) const;
  const uint8_t* identifierEnd(const uint8_t* p) const;
  static TokenState keywordState(const uint8_t* p, size_t n);
  // The state with a pending keyword lookup done: one of TokenState's values or kUnsureState.
  TokenState resolvedState() const {
    return state == kWordState ? keywordState(word, size_t(wordEnd - word)) : state;
  }
  // What a '(' opens here: a statement head (after if, while, for, with), the parentheses
  // after "await", or an expression.
  ParsingContext parensNext() const;
  // What a '{' at p opens: a statement's block right after a statement head's ')' (only blanks
  // between: a comment could hide the token before), else braces of any kind.
  ParsingContext braceAt(const uint8_t* p) const;
  // The state after a ')' that closed c.
  static TokenState afterParen(ParsingContext c) {
    return c == ParsingContext::StmtParensContext    ? TokenState::ExprState
           : c == ParsingContext::AwaitParensContext ? kUnsureState
                                                     : TokenState::SubscriptState;
  }
  const uint8_t* consumeTemplate(const uint8_t* p);
  // The rules of the tokens that every reader (Next, both ways of NextRuns, the scanner,
  // replay) takes the same way, written once. readName reads the name from s, whose first byte
  // begins an ASCII name, sets the state after it and returns its end. The brackets open or
  // close a context and set the state after them: openParens opens c, closeParens and
  // openBraces take the byte at p, and closeBraces the '}' at p, returning the end of the
  // template piece it resumes, or nullptr when it ends a block or braces.
  const uint8_t* readName(const uint8_t* s);
  void openParens(ParsingContext c);
  void closeParens(const uint8_t* p);
  void openBraces(const uint8_t* p);
  const uint8_t* closeBraces(const uint8_t* p);

  // After an identifier lexed by Next, `state` is kWordState and the identifier runs from
  // `word` to `wordEnd`: whether it is a keyword (and so what may follow it) is looked up only
  // when something asks. Most identifiers are followed by '.', '(', ',', ')', ';' or '=',
  // whose meaning does not depend on it. NextPlain looks every identifier up at once, so the
  // fuzz target's comparison of the two paths checks that every reader of the state resolves
  // it.
  static constexpr TokenState kWordState = TokenState(4);
  // A '/' here may divide or start a regular expression (see Unsure()); after "await" a '('
  // may also open the head of "for await".
  static constexpr TokenState kUnsureState = TokenState(5);
  static constexpr TokenState kAwaitState = TokenState(6);
  static bool unsure(TokenState s) { return s == kUnsureState || s == kAwaitState; }
  const uint8_t* word = nullptr;
  const uint8_t* wordEnd = nullptr;

  buffer::Lexer r;  // its position is brought up to date at the end only: `pos` runs ahead
  std::vector<ParsingContext> stack;  // open brackets, innermost last
  TokenState state = TokenState::ExprState;
  bool emptyLine = true;  // only whitespace and comments since the last line terminator
  bool fellBack = false;
  bool ambiguous = false;
  bool fork = false;  // made by Fork: `r` is not the input's buffer
  uint8_t reading = kScript;
  ParsingContext lastParen = ParsingContext::GlobalContext;
  ParsingContext lastBrace = ParsingContext::GlobalContext;
  const uint8_t* parenEnd = nullptr;  // the end of the last ')'
  size_t skipAfter = 16;
  const uint8_t* pos;     // the next byte to read
  const uint8_t* base;    // r's array; the input never moves while the lexer lives
  const uint8_t* end;     // the sentinel: the NUL that ends the input
  const uint8_t* capEnd;  // the end of the room after the array, for the tokens' spans
};

}  // namespace lexkit::js

// Next, SkipBlanks, NextRuns and the fast paths they are made of are inline: they are in a
// header of their own, which callers never need to read.
#include "lexkit/js/lex-inl.h"
