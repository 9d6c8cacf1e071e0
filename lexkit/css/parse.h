// The CSS parser: turns the lexer's tokens into a flat stream of grammar units.
//
// It builds no tree. Each call of Next returns one unit (an at-rule, the opening or closing of
// a block, one selector, one declaration, a comment or a stray token) and Values gives the
// unit's tokens, with whitespace already reduced to single-space WhitespaceTokens where it
// separates two tokens that need it. A stack of parsing states, one per open block, tells
// whether a block holds rules, declarations or content the parser does not know.
//
// Two entry modes: a whole style sheet, and an inline declaration list (the content of a style
// attribute).
//
// The parser never stops on bad input: it reports ErrorGrammar with a positioned parse error
// and goes on at the next call.
//   a{x y;z:1}    "unexpected token in declaration": Next reports "x", Values holds the rest of
//                 the broken declaration (" ", "y", ";"), whitespace and comments between its
//                 tokens kept as spaces, so writing it back changes nothing
//   a{(x)}        the same, reporting "(" and holding the rest
//   a{b:c}d       "unexpected ending in qualified rule, expected left brace token"
//   a{b:c)}d{}    a bracket without its partner shifts the bracket depth (`level`) for the
//                 rest of the input: the parser keeps going, reading later text as part of
//                 the value
//
// Rules that keep the meaning of what the parser does not rewrite:
//   - Blocks of at-rules it does not know (@foo{...}, @page margin boxes) pass through token by
//     token, and a WhitespaceToken unit (data " ") stands wherever whitespace separated two of
//     their tokens, except just inside the braces and next to ';'.
//   - @container, @layer, @scope and @starting-style hold rules like @media; nested inside a
//     style rule, these group rules and @media, @supports and @document hold declarations and
//     rules like the style rule itself.
//   - Nested style rules (".card{& p{...}}", ".a{b:hover{...}}", ".a{:hover>&{...}}") are
//     recognised by the "{" that ends their selector and come out as rules
//     (QualifiedRuleGrammar, BeginRulesetGrammar ... EndRulesetGrammar), so their selectors
//     keep their descendant spaces. A property name is lower-cased, and a "*" joined to the
//     name after it, only once its declaration is known not to be such a rule.
//   - Whitespace before ':' in a prelude is kept inside selector(...) and in the prelude of
//     @scope, where it is a descendant combinator. In selectors the spaces just inside the
//     parentheses of ":is( a )" go.
//   - A DelimToken "\" (a backslash that escapes nothing) stands before a newline in the input;
//     whoever writes the tokens back must keep a newline after it, or it escapes the next byte.
//
// In-place writes: the parser lower-cases at-keywords and property names in the input buffer
// and writes a "*" hack's name over the bytes after the "*" ("* zoom" becomes "*zoom"); all
// other token data is left as the lexer found it. Tokens of Values point into the input buffer
// (or to constant texts such as the single space) and are valid until the next call of Next.
#pragma once

#include <cstdint>
#include <iterator>
#include <span>
#include <string_view>
#include <vector>

#include "lexkit/css/lex.h"
#include "lexkit/err.h"
#include "lexkit/span.h"

namespace lexkit::css {

// The kinds of unit. The values are fixed.
enum class GrammarType : uint8_t {
  ErrorGrammar,           // a parse error or the end of input; Err() says which
  CommentGrammar,         // a comment at the outermost level of a style sheet
  AtRuleGrammar,          // @import url(a.css);  reports the at-keyword, Values the prelude
  BeginAtRuleGrammar,     // @media screen{       reports the at-keyword, Values the prelude
  EndAtRuleGrammar,       // }  of an at-rule's block
  QualifiedRuleGrammar,   // a,    one selector of a list, ended by a ","
  BeginRulesetGrammar,    // b{    the last selector of a list, ended by the "{"
  EndRulesetGrammar,      // }  of a style rule's block
  DeclarationGrammar,     // color:red   reports the property name, Values the value
  TokenGrammar,           // one token passed through (CDO, CDC, content of unknown blocks)
  CustomPropertyGrammar,  // --x: 1px   Values is one CustomPropertyValueToken, raw
  Count
};
inline constexpr std::string_view kGrammarNames[] = {
    "Error",        "Comment",    "AtRule",      "BeginAtRule", "EndAtRule",     "QualifiedRule",
    "BeginRuleset", "EndRuleset", "Declaration", "Token",       "CustomProperty"};
static_assert(std::size(kGrammarNames) == size_t(GrammarType::Count), "name every grammar kind");

inline std::string_view GrammarName(GrammarType g) {
  return kGrammarNames[size_t(g)];
}

// One unit and the token that Next reports with it.
struct Unit {
  css::GrammarType GrammarType;
  css::TokenType TokenType;
  Span Data;
};

class Parser {
 public:
  Parser(Lexer l, bool isInline);
  Parser(Parser&&) = default;

  // The next unit. After the end of the input, ErrorGrammar with ErrorToken on every call.
  Unit Next();
  // The tokens of the last unit that has values; valid until the next call of Next.
  std::span<const Token> Values() const { return {buf.data(), nbuf}; }
  // The parse error of the last Next if it made one (BadDeclaration, UnclosedSelector),
  // otherwise the lexer's: none while input remains, ErrEOF at the end.
  lexkit::Err Err() const { return err ? err : l.Err(); }
  // Puts back the byte that the input buffer borrowed for its sentinel.
  void Restore() { l.Restore(); }

 private:
  using State = GrammarType (Parser::*)();

  class Appender;  // appends to buf through a cursor held in registers, not in the parser

  TokenType nextType(bool allowComment, const uint8_t*& from, bool& ws, bool& comment);
  void popToken(bool allowComment);
  void initBuf() { nbuf = 0; }
  void pushBuf(css::TokenType tt, Span data) {
    if (nbuf == buf.size()) buf.resize(buf.size() * 2);
    buf[nbuf++] = {tt, data};
  }
  Token* growBuf(Token* at);
  void pushWhitespace();
  void adjustLevel();
  bool inDeclarationList() const;
  bool nestedAllowed() const { return state.size() > 1; }

  GrammarType parseStylesheet();
  GrammarType parseDeclarationList();
  GrammarType parseAtRuleRuleList();
  GrammarType parseAtRuleDeclarationList();
  GrammarType parseAtRuleUnknown();
  GrammarType parseQualifiedRuleDeclarationList();

  GrammarType parseDeclarationListItem();
  GrammarType parseAtRule();
  GrammarType parseQualifiedRule();
  GrammarType parseDeclaration(bool star);
  GrammarType parseDeclarationError(bool copyFirst, Token reported);
  GrammarType parseCustomProperty();
  GrammarType reparseAsRule();

  Lexer l;
  std::vector<State> state;
  lexkit::Err err;
  std::vector<Token> buf;  // the values are its first nbuf tokens; its size is the room
  size_t nbuf = 0;
  int64_t level = 0;  // bracket depth; never reset, so unbalanced brackets shift it for good
  css::TokenType tt = css::TokenType::ErrorToken;  // the current token
  Span data;
  bool prevWS = false;       // whitespace came before the current token
  bool prevEnd = false;      // the last unit consumed the "}" that closes the enclosing block
  bool prevComment = false;  // a comment came before the current token

  // A token held back while a WhitespaceToken unit is reported before it (unknown blocks).
  bool pending = false;
  Token pendingToken{};
  css::TokenType unknownLast = css::TokenType::LeftBraceToken;  // last token of an unknown block

  // Where the current declaration-list item began, to read it again as a nested style rule.
  const uint8_t* itemStart = nullptr;
  int64_t itemLevel = 0;
  // The "*" of a "*name" hack and whether whitespace or a comment came before the name.
  Span star;
  bool starGap = false;
};

// A parser over b, scanned in place when b has room for the sentinel: a style sheet, or with
// isInline a declaration list.
Parser NewParserBytes(Span b, bool isInline);

}  // namespace lexkit::css
