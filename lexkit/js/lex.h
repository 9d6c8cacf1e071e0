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
#pragma once

#include <cstdint>
#include <iterator>
#include <string_view>
#include <vector>

#include "lexkit/buffer/lexer.h"
#include "lexkit/err.h"
#include "lexkit/io.h"
#include "lexkit/span.h"

namespace lexkit::js {

// The kinds of token. The order is fixed: minifiers compare against these values.
enum class TokenType : uint8_t {
  ErrorToken,              // empty text: end of input or a read error; Err() says which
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
  GlobalContext,      // never pushed; what popping an empty stack yields
  StmtParensContext,  // '(' opened in StmtParensState: its ')' is followed by a statement
  ExprParensContext,  // any other '('
  BracesContext,      // '{'
  TemplateContext,    // "${" inside a template literal: its '}' resumes the template
};

struct Token {
  TokenType type;
  Span text;  // points into the input; valid while the input array lives
};

class Lexer {
 public:
  // A lexer over an input buffer; the buffer's Restore runs when the lexer is destroyed.
  explicit Lexer(buffer::Lexer r);

  // The next token: its kind and its text, which runs from the end of the previous token.
  // At the end (or at a read error) ErrorToken with an empty text, again on every later call.
  Token Next();

  // Empty while input remains, ErrEOF at the end, or the read error of the source.
  lexkit::Err Err() const { return r.Err(); }
  // Puts back the byte that the sentinel borrowed from the caller's array.
  void Restore() { r.Restore(); }

  // Meaningful for the token just returned when it is an UnknownToken quote or a '/' or "/="
  // punctuator: true when that token is a string or regular expression that fell back
  // because a line terminator came before its end. Such a token lexes the same only while
  // the rest of its line does: a minifier must keep the next line break.
  bool FellBack() const { return fellBack; }

  TokenState State() const { return state; }

 private:
  Token emit(const uint8_t* from, const uint8_t* to, TokenType tt) {
    r.Move(to - from);
    return {tt, r.Shift()};
  }
  void enterContext(ParsingContext c) { stack.push_back(c); }
  ParsingContext leaveContext() {
    if (stack.empty()) return ParsingContext::GlobalContext;
    ParsingContext c = stack.back();
    stack.pop_back();
    return c;
  }
  const uint8_t* consumeTemplate(const uint8_t* p);

  buffer::Lexer r;
  std::vector<ParsingContext> stack;  // open brackets, innermost last
  TokenState state = TokenState::ExprState;
  bool emptyLine = true;  // only whitespace and comments since the last line terminator
  bool fellBack = false;
  const uint8_t* base;  // r's array; the input never moves while the lexer lives
  const uint8_t* end;   // the sentinel: the NUL that ends the input
};

// A lexer over everything r holds (scanned in place when r can hand out its array).
Lexer NewLexer(io::Reader* r);
// A lexer over b, scanned in place when b has room for the sentinel.
Lexer NewLexerBytes(Span b);

}  // namespace lexkit::js
