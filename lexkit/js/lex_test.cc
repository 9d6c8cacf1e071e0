#include "lexkit/js/lex.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>


namespace lexkit::js {
namespace {

using enum TokenType;
using Toks = std::vector<std::pair<TokenType, std::string>>;

std::string name(TokenType t) { return std::string(kTokenNames[size_t(t)]); }

// Lexes `in` (scanned in place, with spare room for the sentinel) up to ErrorToken, through
// the inline fast path or, with `plain`, through the one switch that handles everything.
Toks lex(std::string_view in, Err* endErr = nullptr, bool plain = false) {
  std::vector<uint8_t> buf(in.begin(), in.end());
  buf.push_back('X');  // room for the sentinel, which must be put back
  Toks out;
  {
    Lexer l = js::NewLexerBytes(Span::Prefix(buf, in.size()));
    for (int i = 0; i < 10000; i++) {
      Token t = plain ? l.NextPlain() : l.Next();
      if (t.type == ErrorToken) {
        EXPECT_EQ(t.text.len, 0u);
        EXPECT_EQ(l.Next().type, ErrorToken) << "ErrorToken again after the end";
        if (endErr) *endErr = l.Err();
        break;
      }
      EXPECT_GT(t.text.len, 0u) << name(t.type);
      out.emplace_back(t.type, t.text.str());
    }
  }
  EXPECT_EQ(buf.back(), 'X') << "the sentinel's byte was not put back";
  return out;
}

std::string show(const Toks& ts) {
  std::string s;
  for (auto& [t, x] : ts) s += name(t) + "«" + x + "» ";
  return s;
}

void expectTokens(std::string_view in, const Toks& want) {
  SCOPED_TRACE(std::string("input: «") + std::string(in) + "»");
  Toks got = lex(in);
  EXPECT_EQ(show(got), show(want));
  EXPECT_EQ(show(lex(in, nullptr, /*plain=*/true)), show(got)) << "the two paths disagree";
  std::string joined;
  for (auto& [t, x] : got) joined += x;
  EXPECT_EQ(joined, in) << "the tokens must reproduce the input";
}

// Only the non-blank tokens, for cases about decisions rather than spacing.
void expectSolid(std::string_view in, const Toks& want) {
  SCOPED_TRACE(std::string("input: «") + std::string(in) + "»");
  Toks got;
  for (auto& t : lex(in)) {
    if (t.first != WhitespaceToken && t.first != LineTerminatorToken) got.push_back(t);
  }
  EXPECT_EQ(show(got), show(want));
}

constexpr TokenType I = IdentifierToken, P = PunctuatorToken, N = NumericToken,
                    S = StringToken, R = RegexpToken, T = TemplateToken, U = UnknownToken,
                    W = WhitespaceToken, L = LineTerminatorToken, C = SingleLineCommentToken,
                    M = MultiLineCommentToken;

TEST(JsLex, RegexpOrDivision) {
  expectSolid("a = b / c / d", {{I, "a"}, {P, "="}, {I, "b"}, {P, "/"}, {I, "c"}, {P, "/"}, {I, "d"}});
  expectSolid("x = /ab+c/gi.test(s)",
              {{I, "x"}, {P, "="}, {R, "/ab+c/gi"}, {P, "."}, {I, "test"}, {P, "("}, {I, "s"}, {P, ")"}});
  expectSolid("if (a) /re/.test(b)", {{I, "if"}, {P, "("}, {I, "a"}, {P, ")"}, {R, "/re/"}, {P, "."},
                                      {I, "test"}, {P, "("}, {I, "b"}, {P, ")"}});
  expectSolid("f(a) / 2", {{I, "f"}, {P, "("}, {I, "a"}, {P, ")"}, {P, "/"}, {N, "2"}});
  expectSolid("return /x/", {{I, "return"}, {R, "/x/"}});
  expectSolid("a.return / 2", {{I, "a"}, {P, "."}, {I, "return"}, {P, "/"}, {N, "2"}});
  expectSolid("a[0] / 2", {{I, "a"}, {P, "["}, {N, "0"}, {P, "]"}, {P, "/"}, {N, "2"}});
  expectSolid("this / 2 / true", {{I, "this"}, {P, "/"}, {N, "2"}, {P, "/"}, {I, "true"}});
  expectSolid("typeof /x/", {{I, "typeof"}, {R, "/x/"}});
  expectSolid("while (x) /y/g", {{I, "while"}, {P, "("}, {I, "x"}, {P, ")"}, {R, "/y/g"}});
  expectSolid("for (f(a);;) /y/", {{I, "for"}, {P, "("}, {I, "f"}, {P, "("}, {I, "a"}, {P, ")"},
                                   {P, ";"}, {P, ";"}, {P, ")"}, {R, "/y/"}});
  expectSolid("}/x/", {{P, "}"}, {R, "/x/"}});
  expectSolid(") / 2", {{P, ")"}, {P, "/"}, {N, "2"}});  // empty stack: SubscriptState
  expectSolid("x = a /= 2", {{I, "x"}, {P, "="}, {I, "a"}, {P, "/="}, {N, "2"}});
  // Classes, escapes and flags.
  expectSolid("x = /[/]\\//u.y", {{I, "x"}, {P, "="}, {R, "/[/]\\//u"}, {P, "."}, {I, "y"}});
  // Postfix "++" leaves an operand, so the '/' divides; a prefix one does not.
  expectSolid("x = a++ / 2 + ' / '", {{I, "x"}, {P, "="}, {I, "a"}, {P, "++"}, {P, "/"}, {N, "2"},
                                      {P, "+"}, {S, "' / '"}});
  expectSolid("x = ++/a/.lastIndex", {{I, "x"}, {P, "="}, {P, "++"}, {R, "/a/"}, {P, "."},
                                      {I, "lastIndex"}});
  expectSolid("a\n++/b/.c", {{I, "a"}, {P, "++"}, {R, "/b/"}, {P, "."}, {I, "c"}});
}

// Next looks up whether an identifier is a keyword only when the next token's meaning depends
// on it ('/', '(', "++", "--") or when State() is asked; NextPlain looks up every identifier.
// Words that look like keywords but are not, and keywords where they are property names,
// must come out as NextPlain decides.
TEST(JsLex, KeywordLookedUpWhereItMatters) {
  struct Case {
    std::string_view in;
    TokenType last;          // the kind of the last token: RegexpToken or PunctuatorToken
    TokenState stateAfterA;  // State() right after the first identifier
  };
  using enum TokenState;
  const Case cases[] = {
      {"if (a) /x/", R, StmtParensState},
      {"iff (a) /x/", P, SubscriptState},
      {"for (a) /x/", R, StmtParensState},
      {"fore (a) /x/", P, SubscriptState},
      {"with (a) /x/", R, StmtParensState},
      {"With (a) /x/", P, SubscriptState},
      {"while (a) /x/", R, StmtParensState},
      {"whilst (a) /x/", P, SubscriptState},
      {"return /x/", R, ExprState},
      {"returns /x/", P, SubscriptState},
      {"typeof /* c */ /x/", R, ExprState},
      {"this /x/", P, SubscriptState},
      {"instanceof /x/", R, ExprState},
      {"a /x/", P, SubscriptState},
      {"in ++/x/", R, ExprState},
      {"ab ++/x/", P, SubscriptState},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    for (bool plain : {false, true}) {
      std::vector<uint8_t> buf(c.in.begin(), c.in.end());
      buf.push_back('X');
      Lexer l = NewLexerBytes(Span::Prefix(buf, c.in.size()));
      Token t = plain ? l.NextPlain() : l.Next();
      EXPECT_EQ(t.type, I);
      EXPECT_EQ(l.State(), c.stateAfterA) << "plain " << plain;
      TokenType last = ErrorToken;
      auto next = [&] { return plain ? l.NextPlain() : l.Next(); };
      for (t = next(); t.type != ErrorToken; t = next()) last = t.type;
      EXPECT_EQ(name(last), name(c.last)) << "plain " << plain;
    }
  }
  // After '.' a keyword is a property name: what follows it is an operator.
  expectSolid("a.if / 2", {{I, "a"}, {P, "."}, {I, "if"}, {P, "/"}, {N, "2"}});
  expectSolid("a.while (x) / 2", {{I, "a"}, {P, "."}, {I, "while"}, {P, "("}, {I, "x"}, {P, ")"},
                                  {P, "/"}, {N, "2"}});
}

// Lexes `in` read as `how` (the plain path), solid tokens only, with each ambiguous token
// marked by a '?' after its kind.
std::string readAs(std::string_view in, uint8_t how) {
  std::vector<uint8_t> buf(in.begin(), in.end());
  buf.push_back('X');
  Lexer l = NewLexerBytes(Span::Prefix(buf, in.size()));
  l.SetReading(how);
  std::string s;
  for (Token t = l.NextPlain(); t.type != ErrorToken; t = l.NextPlain()) {
    if (t.type == WhitespaceToken || t.type == LineTerminatorToken) continue;
    bool unsure = (t.type == RegexpToken || t.type == SingleLineCommentToken) && l.Ambiguous();
    s += name(t.type) + (unsure ? "?" : "") + "«" + t.text.str() + "» ";
  }
  return s;
}

// After some tokens the previous token cannot tell whether a '/' divides: the lexer reads a
// regular expression and says that it may be a division (or divides when asked to).
TEST(JsLex, UnsureSlash) {
  struct Case {
    std::string_view in;
    bool unsure;  // a '/' at the end of `in` may do either
  };
  const Case cases[] = {
      {"await", true},   {"yield", true},           {"of", true},
      {"{}", true},      {"f(function(){}", true},  {"await (x)", true},
      {"await++", true}, {"return", false},         {"typeof", false},
      {"a", false},      {"a.await", false},        {"let", false},
      {"static", false}, {"async", false},          {"get", false},
      {"set", false},    {"public", false},         {"for (x of y)", false},
      {"f(x)", false},   {"`${a}`", false},         {"x++", false},
      {"a.of", false},   {"if (a) {} else", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    for (bool plain : {false, true}) {
      std::vector<uint8_t> buf(c.in.begin(), c.in.end());
      buf.push_back('X');
      Lexer l = NewLexerBytes(Span::Prefix(buf, c.in.size()));
      while ((plain ? l.NextPlain() : l.Next()).type != ErrorToken) {
      }
      EXPECT_EQ(l.Unsure(), c.unsure) << "plain " << plain;
    }
    std::string x = std::string(c.in) + " /a b/g";
    std::string regexp = readAs(x, kScript), division = readAs(x, kDivideWhenUnsure);
    if (c.unsure) {
      EXPECT_NE(regexp.find("Regexp?«/a b/g»"), std::string::npos) << regexp;
      EXPECT_EQ(division.find("Regexp"), std::string::npos) << division;
    } else {
      EXPECT_EQ(regexp.find('?'), std::string::npos) << regexp;
      EXPECT_EQ(regexp, division);
    }
  }
  // A '/' that cannot start a regular expression here divides, unsure or not.
  EXPECT_EQ(readAs("await / 2\n/ 1", kScript),
            "Identifier«await» Punctuator«/» Numeric«2» Punctuator«/» Numeric«1» ");
}

TEST(JsLex, ModuleReading) {
  EXPECT_EQ(readAs("a <!--b\nc", kScript),
            "Identifier«a» SingleLineComment?«<!--b» Identifier«c» ");
  EXPECT_EQ(
      readAs("a <!--b\nc", kModule),
      "Identifier«a» Punctuator«<» Punctuator«!» Punctuator«--» Identifier«b» Identifier«c» ");
  EXPECT_EQ(readAs("a\n--> b", kScript), "Identifier«a» SingleLineComment?«--> b» ");
  EXPECT_EQ(readAs("a\n--> b", kModule),
            "Identifier«a» Punctuator«--» Punctuator«>» Identifier«b» ");
  // Other comments are the same in both.
  EXPECT_EQ(readAs("a // b", kScript), "Identifier«a» SingleLineComment«// b» ");
}

// A fork reads the ambiguous token the other way and goes on from there; where the two
// readings meet again they say so.
TEST(JsLex, Fork) {
  std::string in = "x = await /a/.b; y";
  std::vector<uint8_t> buf(in.begin(), in.end());
  buf.push_back('X');
  Lexer l = NewLexerBytes(Span::Prefix(buf, in.size()));
  Token t;
  do t = l.Next();
  while (t.type != RegexpToken);
  ASSERT_TRUE(l.Ambiguous());
  EXPECT_EQ(t.text.str(), "/a/");
  Lexer f = l.Fork(t);
  EXPECT_FALSE(f.SameReading(l));
  std::string other;
  for (int i = 0; i < 3; i++) other += f.NextPlain().text.str() + " ";
  EXPECT_EQ(other, "/ a / ");
  EXPECT_FALSE(f.SameReading(l)) << "a division leaves an operator behind, a regexp an operand";
  EXPECT_EQ(l.Next().text.str(), ".");
  EXPECT_EQ(f.NextPlain().text.str(), ".");
  EXPECT_TRUE(f.SameReading(l));
  // The fork leaves the input to its owner.
  { Lexer g = l.Fork(t); }
  EXPECT_EQ(l.Next().text.str(), "b");
  // A fork of an HTML-like comment reads on as a module.
  std::string in2 = "a <!--b";
  std::vector<uint8_t> buf2(in2.begin(), in2.end());
  Lexer m = NewLexerBytes(Span::Of(buf2));
  m.Next();
  m.Next();
  Token c = m.Next();
  ASSERT_EQ(c.type, SingleLineCommentToken);
  ASSERT_TRUE(m.Ambiguous());
  Lexer g = m.Fork(c);
  EXPECT_EQ(g.NextPlain().text.str(), "<");
  EXPECT_EQ(g.NextPlain().text.str(), "!");
  EXPECT_EQ(g.NextPlain().text.str(), "--");
  EXPECT_EQ(g.NextPlain().text.str(), "b");
  EXPECT_EQ(g.NextPlain().type, ErrorToken);
}

// The ')' that closes "if (...)", "for (...)", "while (...)", "with (...)" or
// "for await (...)" may be followed by a statement.
TEST(JsLex, LastParen) {
  using enum ParsingContext;
  const std::pair<std::string_view, ParsingContext> cases[] = {
      {"if (a)", StmtParensContext},
      {"for (;;)", StmtParensContext},
      {"while (f(a))", StmtParensContext},
      {"with (o)", StmtParensContext},
      {"for await (x of y)", AwaitParensContext},
      {"f(a)", ExprParensContext},
      {"a.if(b)", ExprParensContext},
      {")", GlobalContext},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    std::vector<uint8_t> buf(in.begin(), in.end());
    buf.push_back('X');
    Lexer l = NewLexerBytes(Span::Prefix(buf, in.size()));
    while (l.Next().type != ErrorToken) {
    }
    EXPECT_EQ(l.LastParen(), want);
  }
}

TEST(JsLex, LastBrace) {
  using enum ParsingContext;
  const std::pair<std::string_view, ParsingContext> cases[] = {
      {"if (a) {}", BlockContext},
      {"for (;;)\n\t{}", BlockContext},
      {"while (a) { b }", BlockContext},
      {"with (o) {}", BlockContext},
      {"if (a) {} else {}", BlockContext},
      {"try {}", BlockContext},
      {"try {} finally {}", BlockContext},
      {"do {}", BlockContext},
      {"if (a) { x = {} }", BlockContext},
      {"if (a) x = {}", BracesContext},
      {"if (a) /* c */ {}", BracesContext},
      {"if (a) x\n{}", BracesContext},
      {"try {} catch (e) {}", BracesContext},
      {"x = {}", BracesContext},
      {"a.do {}", BracesContext},
      {"function f() {}", BracesContext},
      {"`${a}`", TemplateContext},
      {"}", GlobalContext},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    // Token by token, and by stretches read both ways.
    for (size_t skip : {size_t(-1), size_t(0), size_t(1000)}) {
      std::vector<uint8_t> buf(in.begin(), in.end());
      buf.push_back('X');
      Lexer l = NewLexerBytes(Span::Prefix(buf, in.size()));
      l.SetSkipAfter(skip);
      if (skip != size_t(-1)) {
        while (l.NextRuns([](const Lexer::Gap&) { return true; }).lastType != ErrorToken ||
               l.Next().type != ErrorToken) {
        }
      } else {
        while (l.Next().type != ErrorToken) {
        }
      }
      EXPECT_EQ(l.LastBrace(), want);
    }
  }
}

TEST(JsLex, RegexpFallsBack) {
  // A line terminator before the closing '/' makes the '/' a punctuator.
  expectTokens("= /a\n/", {{P, "="}, {W, " "}, {P, "/"}, {I, "a"}, {L, "\n"}, {P, "/"}});
  expectTokens("= /a\\\n/",
               {{P, "="}, {W, " "}, {P, "/"}, {I, "a"}, {U, "\\"}, {L, "\n"}, {P, "/"}});
  expectTokens("= /a\xE2\x80\xA8/",
               {{P, "="}, {W, " "}, {P, "/"}, {I, "a"}, {L, "\xE2\x80\xA8"}, {P, "/"}});
  // At the end of the input the regular expression ends as it stands.
  expectTokens("= / 2", {{P, "="}, {W, " "}, {R, "/ 2"}});
  expectTokens("= /a\\", {{P, "="}, {W, " "}, {R, "/a\\"}});
}

TEST(JsLex, Templates) {
  expectTokens("`a${b}c`", {{T, "`a${"}, {I, "b"}, {T, "}c`"}});
  expectTokens("`a${b}c${d}e`", {{T, "`a${"}, {I, "b"}, {T, "}c${"}, {I, "d"}, {T, "}e`"}});
  // Braces inside a substitution do not end it.
  expectSolid("`${ {a:1}.a }x` / 2", {{T, "`${"}, {P, "{"}, {I, "a"}, {P, ":"}, {N, "1"}, {P, "}"},
                                       {P, "."}, {I, "a"}, {T, "}x`"}, {P, "/"}, {N, "2"}});
  expectSolid("`a${`b${c}`}d`", {{T, "`a${"}, {T, "`b${"}, {I, "c"}, {T, "}`"}, {T, "}d`"}});
  expectTokens("`\\`$\\${x}`", {{T, "`\\`$\\${x}`"}});
  expectTokens("`a\nb`", {{T, "`a\nb`"}});
  // Unterminated: the backtick alone is unknown and the rest is code.
  expectTokens("`a b", {{U, "`"}, {I, "a"}, {W, " "}, {I, "b"}});
  expectTokens("`${a} b", {{T, "`${"}, {I, "a"}, {P, "}"}, {W, " "}, {I, "b"}});
}

TEST(JsLex, Numbers) {
  expectTokens("0x1F", {{N, "0x1F"}});
  expectTokens("0b2", {{N, "0"}, {I, "b2"}});
  expectTokens("0o17 0B11 0X", {{N, "0o17"}, {W, " "}, {N, "0B11"}, {W, " "}, {N, "0"}, {I, "X"}});
  expectTokens("1.5e+3", {{N, "1.5e+3"}});
  expectTokens("1e", {{N, "1"}, {I, "e"}});
  expectTokens("1e-", {{N, "1"}, {I, "e"}, {P, "-"}});
  expectTokens(".5", {{N, ".5"}});
  expectTokens(".", {{P, "."}});
  expectTokens("1.", {{N, "1"}, {P, "."}});
  expectTokens("1..a", {{N, "1"}, {P, "."}, {P, "."}, {I, "a"}});
  expectTokens("012", {{N, "0"}, {N, "12"}});
  expectTokens("0.5", {{N, "0.5"}});
  // Numeric separators and BigInt suffixes belong to the number.
  expectTokens("1_000_000", {{N, "1_000_000"}});
  expectTokens("0xFF_FF 1_ 1__0", {{N, "0xFF_FF"}, {W, " "}, {N, "1"}, {I, "_"}, {W, " "}, {N, "1"},
                                   {I, "__0"}});
  expectTokens("7n 0x1Fn 1.5n", {{N, "7n"}, {W, " "}, {N, "0x1Fn"}, {W, " "}, {N, "1.5"}, {I, "n"}});
}

TEST(JsLex, Strings) {
  expectTokens("'a\\'b' \"c\\\"\"", {{S, "'a\\'b'"}, {W, " "}, {S, "\"c\\\"\""}});
  expectTokens("'a\"b'", {{S, "'a\"b'"}});
  expectTokens("'a\\\nb'", {{S, "'a\\\nb'"}});  // a line continuation
  expectTokens("'a\\\r\nb'", {{S, "'a\\\r\nb'"}});
  expectTokens("'a\\\\' b", {{S, "'a\\\\'"}, {W, " "}, {I, "b"}});
  // A raw line terminator: the quote is unknown and the rest is code.
  expectTokens("'abc\n", {{U, "'"}, {I, "abc"}, {L, "\n"}});
  expectTokens("'a\rb'", {{U, "'"}, {I, "a"}, {L, "\r"}, {I, "b"}, {S, "'"}});
  // U+2028 and U+2029 are legal inside a string literal.
  expectTokens("'a\xE2\x80\xA8 b\xE2\x80\xA9'", {{S, "'a\xE2\x80\xA8 b\xE2\x80\xA9'"}});
  // Unterminated at the end of the input.
  expectTokens("'abc", {{S, "'abc"}});
  expectTokens("'abc\\", {{S, "'abc\\"}});
}

TEST(JsLex, Comments) {
  expectTokens("/* x\n y */", {{M, "/* x\n y */"}});
  expectTokens("/* x */", {{C, "/* x */"}});
  expectTokens("/* x \xE2\x80\xA9*/", {{M, "/* x \xE2\x80\xA9*/"}});
  expectTokens("a// c\nb", {{I, "a"}, {C, "// c"}, {L, "\n"}, {I, "b"}});
  expectTokens("// c\xE2\x80\xA8x", {{C, "// c"}, {L, "\xE2\x80\xA8"}, {I, "x"}});
  expectTokens("/* open", {{C, "/* open"}});
  expectTokens("/** ends **/x", {{C, "/** ends **/"}, {I, "x"}});
  // HTML-like comments: "<!--" anywhere, "-->" only where a line holds nothing before it.
  expectTokens("a<!--b\nc", {{I, "a"}, {C, "<!--b"}, {L, "\n"}, {I, "c"}});
  expectTokens("-->x", {{C, "-->x"}});
  expectTokens("a\n  -->x", {{I, "a"}, {L, "\n"}, {W, "  "}, {C, "-->x"}});
  expectTokens("a\n/* */-->x", {{I, "a"}, {L, "\n"}, {C, "/* */"}, {C, "-->x"}});
  expectTokens("a /*\n*/-->x", {{I, "a"}, {W, " "}, {M, "/*\n*/"}, {C, "-->x"}});
  expectTokens("a-->b", {{I, "a"}, {P, "--"}, {P, ">"}, {I, "b"}});
  // A hashbang at the very start is a comment; elsewhere '#' is no comment.
  expectTokens("#!/usr/bin/env node\nx", {{C, "#!/usr/bin/env node"}, {L, "\n"}, {I, "x"}});
  expectTokens(" #!x", {{W, " "}, {U, "#"}, {P, "!"}, {I, "x"}});
}

TEST(JsLex, NulBytes) {
  using namespace std::string_literals;
  // A NUL inside the input is content inside a construct and unknown elsewhere.
  expectTokens("a\0b"s, {{I, "a"}, {U, "\0"s}, {I, "b"}});
  expectTokens("'a\0 b'"s, {{S, "'a\0 b'"s}});
  expectTokens("/* \0 */x"s, {{C, "/* \0 */"s}, {I, "x"}});
  expectTokens("// \0 x\ny"s, {{C, "// \0 x"s}, {L, "\n"}, {I, "y"}});
  expectTokens("`\0 ${a}`"s, {{T, "`\0 ${"s}, {I, "a"}, {T, "}`"}});
  expectTokens("= /\0 /"s, {{P, "="}, {W, " "}, {R, "/\0 /"s}});
  // A NUL that ends the input is content too: the sentinel goes after it.
  expectTokens("ab\0"s, {{I, "ab"}, {U, "\0"s}});
  expectTokens("'a\0"s, {{S, "'a\0"s}});
  Err e;
  lex("ab\0"s, &e);
  EXPECT_EQ(e, ErrEOF);
}

TEST(JsLex, UnicodeAndIdentifiers) {
  expectTokens("a\xC2\xA0" "b", {{I, "a"}, {W, "\xC2\xA0"}, {I, "b"}});  // U+00A0
  expectTokens("a\xEF\xBB\xBF\xE3\x80\x80 b", {{I, "a"}, {W, "\xEF\xBB\xBF\xE3\x80\x80 "}, {I, "b"}});
  expectTokens("a\xE2\x80\xA8" "b", {{I, "a"}, {L, "\xE2\x80\xA8"}, {I, "b"}});
  expectTokens("\r\n\n\xE2\x80\xA9x", {{L, "\r\n\n\xE2\x80\xA9"}, {I, "x"}});
  expectTokens("\\u0061bc", {{I, "\\u0061bc"}});
  expectTokens("a\\u0062", {{I, "a"}, {I, "\\u0062"}});
  expectTokens("\\u{1F600}x \\u{}", {{I, "\\u{1F600}x"}, {W, " "}, {U, "\\"}, {I, "u"}, {P, "{"}, {P, "}"}});
  expectTokens("caf\xC3\xA9 \xCF\x80", {{I, "caf\xC3\xA9"}, {W, " "}, {I, "\xCF\x80"}});
  expectTokens("x\xE2\x80\x8C\xE2\x80\x8D", {{I, "x\xE2\x80\x8C\xE2\x80\x8D"}});  // ZWNJ, ZWJ
  expectTokens("a\xCC\x81", {{I, "a\xCC\x81"}});            // combining mark continues
  expectTokens("\xCC\x81", {{U, "\xCC\x81"}});              // but starts nothing
  expectTokens("\xE2\x84\x98", {{I, "\xE2\x84\x98"}});      // U+2118, Other_ID_Start
  expectTokens("a\xC2\xB7", {{I, "a\xC2\xB7"}});            // U+00B7, Other_ID_Continue
  expectTokens("\xF0\x9F\x98\x80", {{U, "\xF0\x9F\x98\x80"}});  // an emoji is no identifier
  expectTokens("@x", {{U, "@"}, {I, "x"}});
  // Malformed UTF-8: stray bytes and cut sequences are unknown bytes of their own, and never
  // take the ASCII byte after them along.
  expectTokens("\x80x", {{U, "\x80"}, {I, "x"}});
  expectTokens("x\xE2", {{I, "x"}, {U, "\xE2"}});
  expectTokens("x\xF0\x9F", {{I, "x"}, {U, "\xF0"}, {U, "\x9F"}});
  expectTokens("\xE2\x80\n", {{U, "\xE2"}, {U, "\x80"}, {L, "\n"}});  // not U+200A
  expectTokens("\xC2` `", {{U, "\xC2"}, {T, "` `"}});                  // not U+00A0
  expectTokens("\xF8\x88\x80\x80\x80", {{U, "\xF8"}, {U, "\x88"}, {U, "\x80"}, {U, "\x80"}, {U, "\x80"}});
}

// Identifiers are scanned many bytes at a time: every byte that is no identifier character
// must end one, wherever it falls in a step, and the room after the input must not count.
TEST(JsLex, IdentifierEnds) {
  for (int c = 1; c < 0x80; c++) {
    bool part = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '_' || c == '$';
    for (size_t at : {1, 7, 15, 16, 17, 31}) {
      std::string word = std::string(at, 'k');
      std::string in = word + char(c) + "yz" + std::string(20, ' ');
      SCOPED_TRACE(testing::Message() << "byte " << c << " after " << at);
      Toks fast = lex(in), plain = lex(in, nullptr, /*plain=*/true);
      ASSERT_FALSE(fast.empty());
      EXPECT_EQ(fast.front().second, part ? word + char(c) + "yz" : word);
      EXPECT_EQ(show(fast), show(plain));
    }
  }
  // At the very end, with no room after the sentinel.
  std::vector<uint8_t> v = ToBytes("abcdefghijklmnopqrstuvwxyz");
  Lexer l = NewLexerBytes(Span::Of(v));
  EXPECT_EQ(l.Next().text.str(), "abcdefghijklmnopqrstuvwxyz");
  EXPECT_EQ(l.Next().type, ErrorToken);
}

// Comments and strings are scanned many bytes at a time by Next and byte by byte by NextPlain:
// every byte where a scan must stop and look ends the step it falls in, at any offset.
TEST(JsLex, CommentsAndStringsAtEveryOffset) {
  using namespace std::string_literals;
  for (size_t k : {0, 1, 14, 15, 16, 17, 31, 32, 33, 47}) {
    SCOPED_TRACE(testing::Message() << "offset " << k);
    const std::string x(k, 'x');
    const std::string pad(20, ' ');
    expectTokens("//" + x + "\ny" + pad, {{C, "//" + x}, {L, "\n"}, {I, "y"}, {W, pad}});
    expectTokens("//" + x + "\r\ny", {{C, "//" + x}, {L, "\r\n"}, {I, "y"}});
    expectTokens("//" + x + "\xE2\x80\xA8y", {{C, "//" + x}, {L, "\xE2\x80\xA8"}, {I, "y"}});
    expectTokens("//" + x + "\xE2\x82\xAC" + x + "\ny",  // a euro sign goes on
                 {{C, "//" + x + "\xE2\x82\xAC" + x}, {L, "\n"}, {I, "y"}});
    expectTokens("//" + x + "\0"s + x + "\ny", {{C, "//" + x + "\0"s + x}, {L, "\n"}, {I, "y"}});
    expectTokens("/*" + x + "*/y" + pad, {{C, "/*" + x + "*/"}, {I, "y"}, {W, pad}});
    expectTokens("/*" + x + "*" + x + "**/y", {{C, "/*" + x + "*" + x + "**/"}, {I, "y"}});
    expectTokens("/*" + x + "\n" + x + "*/y", {{M, "/*" + x + "\n" + x + "*/"}, {I, "y"}});
    expectTokens("/*" + x + "\xE2\x80\xA9*/y", {{M, "/*" + x + "\xE2\x80\xA9*/"}, {I, "y"}});
    expectTokens("/*" + x, {{C, "/*" + x}});
    expectTokens("'" + x + "'y" + pad, {{S, "'" + x + "'"}, {I, "y"}, {W, pad}});
    expectTokens("'" + x + "\"" + x + "\\'" + x + "'", {{S, "'" + x + "\"" + x + "\\'" + x + "'"}});
    expectTokens("\"" + x + "\\\n" + x + "\"", {{S, "\"" + x + "\\\n" + x + "\""}});
    expectTokens("\"" + x + "\0"s + x + "\"", {{S, "\"" + x + "\0"s + x + "\""}});
    if (k > 0) expectTokens("'" + x + "\nb", {{U, "'"}, {I, x}, {L, "\n"}, {I, "b"}});
  }
}

// Tokens that Next scans itself and NextPlain's switch scans too: both must agree, including
// where Next hands a case on ("0x", "--", the '}' that resumes a template).
TEST(JsLex, ZeroMinusAndClosingBrace) {
  expectTokens("[0,0]", {{P, "["}, {N, "0"}, {P, ","}, {N, "0"}, {P, "]"}});
  expectTokens("0;0)0", {{N, "0"}, {P, ";"}, {N, "0"}, {P, ")"}, {N, "0"}});
  expectTokens("0a 00", {{N, "0"}, {I, "a"}, {W, " "}, {N, "0"}, {N, "0"}});
  expectTokens("0_1 0n 0e1 0.5 0.x", {{N, "0"}, {I, "_1"}, {W, " "}, {N, "0n"}, {W, " "},
                                     {N, "0e1"}, {W, " "}, {N, "0.5"}, {W, " "}, {N, "0"},
                                     {P, "."}, {I, "x"}});
  expectTokens("-a-=1-b--",
               {{P, "-"}, {I, "a"}, {P, "-="}, {N, "1"}, {P, "-"}, {I, "b"}, {P, "--"}});
  expectTokens("a - -b", {{I, "a"}, {W, " "}, {P, "-"}, {W, " "}, {P, "-"}, {I, "b"}});
  expectTokens("}}{}", {{P, "}"}, {P, "}"}, {P, "{"}, {P, "}"}});
  expectTokens("`${{}}`}", {{T, "`${"}, {P, "{"}, {P, "}"}, {T, "}`"}, {P, "}"}});
  expectTokens("{`${a}`}", {{P, "{"}, {T, "`${"}, {I, "a"}, {T, "}`"}, {P, "}"}});
  expectSolid("{} /x/", {{P, "{"}, {P, "}"}, {R, "/x/"}});
  expectSolid("x = 0 / 2", {{I, "x"}, {P, "="}, {N, "0"}, {P, "/"}, {N, "2"}});
}

TEST(JsLex, PrivateNames) {
  expectSolid("class A { #x = 1; m() { return this.#x / 2 } }",
              {{I, "class"}, {I, "A"}, {P, "{"}, {I, "#x"}, {P, "="}, {N, "1"}, {P, ";"}, {I, "m"},
               {P, "("}, {P, ")"}, {P, "{"}, {I, "return"}, {I, "this"}, {P, "."}, {I, "#x"},
               {P, "/"}, {N, "2"}, {P, "}"}, {P, "}"}});
  expectSolid("#if / 2", {{I, "#if"}, {P, "/"}, {N, "2"}});  // never a keyword
  expectTokens("# x", {{U, "#"}, {W, " "}, {I, "x"}});
}

TEST(JsLex, Punctuators) {
  expectSolid(">>>= >>> >>= >> >= > <<= << <= <",
              {{P, ">>>="}, {P, ">>>"}, {P, ">>="}, {P, ">>"}, {P, ">="}, {P, ">"}, {P, "<<="},
               {P, "<<"}, {P, "<="}, {P, "<"}});
  expectSolid("=== == => = !== != !", {{P, "==="}, {P, "=="}, {P, "=>"}, {P, "="}, {P, "!=="},
                                       {P, "!="}, {P, "!"}});
  expectSolid("&& &= & || |= | ++ += -- -= *= %= ^=",
              {{P, "&&"}, {P, "&="}, {P, "&"}, {P, "||"}, {P, "|="}, {P, "|"}, {P, "++"}, {P, "+="},
               {P, "--"}, {P, "-="}, {P, "*="}, {P, "%="}, {P, "^="}});
  expectTokens("a**b?.c??d...e", {{I, "a"}, {P, "*"}, {P, "*"}, {I, "b"}, {P, "?"}, {P, "."}, {I, "c"},
                                  {P, "?"}, {P, "?"}, {I, "d"}, {P, "."}, {P, "."}, {P, "."}, {I, "e"}});
}

TEST(JsLex, End) {
  Err e;
  EXPECT_TRUE(lex("", &e).empty());
  EXPECT_EQ(e, ErrEOF);
}

TEST(JsLex, InputWithoutRoomIsCopied) {
  std::vector<uint8_t> v = ToBytes("a b");
  {
    Lexer l = NewLexerBytes(Span::Of(v));
    EXPECT_EQ(l.Next().text.str(), "a");
  }
  EXPECT_EQ(View(v), "a b");
}

}  // namespace
}  // namespace lexkit::js

namespace lexkit::js {
namespace {

// SkipBlanks passes exactly what Next would return as blanks, in runs of any length, and
// says which kinds it passed.
TEST(JsLex, SkipBlanks) {
  struct Case {
    std::string_view in;
    unsigned want;        // what SkipBlanks reports after "a"
    std::string_view next;  // the token after the blanks
  };
  const Case cases[] = {
      {"a b", 1, "b"},
      {"a\tb", 1, "b"},
      {"a\nb", 2, "b"},
      {"a\n                   \t b", 3, "b"},
      {"a        b", 1, "b"},
      {"a                ", 1, ""},
      // Runs longer than one sixteen-byte step, and runs that end near the end of the input.
      {"a\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\nb                 ", 2, "b"},
      {"a                                        \tb                ", 1, "b"},
      {"a                \n                x                ", 3, "x"},
      {"a   \n  ", 3, ""},
      {"a \r                 ", 1, "\r"},
      {"a  \r\n b", 1, "\r\n"},  // CR is left to Next
      {"a\xC2\xA0 b", 0, "\xC2\xA0 "},  // so are Unicode spaces
      {"ab", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    std::vector<uint8_t> buf(c.in.begin(), c.in.end());
    buf.push_back('X');
    Lexer l = NewLexerBytes(Span::Prefix(buf, c.in.size()));
    EXPECT_EQ(l.Next().text.str().substr(0, 1), "a");
    EXPECT_EQ(l.SkipBlanks(), c.want);
    EXPECT_EQ(l.Next().text.str(), c.next);
  }
}

}  // namespace
}  // namespace lexkit::js
