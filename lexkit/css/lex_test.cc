/*
 * Checks the lexer against token lists written out by hand, and the keyword, identifier, URL and
 * colour helpers against small tables. A lexer case goes to expectTokens, which has lex read the
 * input twice, once through Next and once through NextPlain, and compares the rendered lists. The
 * same input is then rebuilt from the token texts, so a lost or doubled byte fails even where the
 * expected list is wrong too. lex gives the lexer a private, writable copy of the input and looks
 * at the byte after it once the lexer is destroyed. No state passes from one test to another.
 */
#include "lexkit/css/lex.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "lexkit/css/util.h"

namespace lexkit::css {
namespace {

using enum TokenType;
using Toks = std::vector<std::pair<TokenType, std::string>>;

// Lexes `in` (scanned in place, with spare room for the sentinel) up to ErrorToken, through
// the inline fast path or, with `plain`, through the one switch that reads everything.
Toks lex(std::string_view in, Err* endErr = nullptr, bool plain = false) {
  // The lexer writes its sentinel into the array it scans, so a literal cannot be handed over
  // directly; this copy can be written to.
  std::vector<uint8_t> buf(in.begin(), in.end());
  buf.push_back('X');  // room for the sentinel, which must be put back
  // Declared outside the block because it outlives the lexer. It holds strings of its own, since a
  // token's Data points into buf, which is gone when this function returns.
  Toks out;
  {
    // The span's length leaves out the 'X', so that byte is room and not input. The block around
    // the lexer matters: its end destroys the lexer, which puts the byte back before the check
    // below reads it.
    Lexer l = css::NewLexerBytes(Span::Prefix(buf, in.size()));
    // The bound turns a lexer that stops advancing into a failed test instead of a hang. An input
    // of 10000 tokens or more would be cut short here, with endErr left unset.
    for (int i = 0; i < 10000; i++) {
      Token t = plain ? l.NextPlain() : l.Next();
      if (t.TokenType == ErrorToken) {
        EXPECT_EQ(t.Data.len, 0u);
        // Asked through Next in both modes, so after a plain run this also shows that the two
        // paths can be mixed on one lexer.
        EXPECT_EQ(l.Next().TokenType, ErrorToken) << "ErrorToken again after the end";
        // Read while the lexer is alive and standing at the end; before the end, Err is empty.
        if (endErr) *endErr = l.Err();
        break;
      }
      // An empty token other than ErrorToken would mean that the position did not move. The
      // expectation does not stop the loop; the bound does.
      EXPECT_GT(t.Data.len, 0u) << TokenName(t.TokenType);
      out.emplace_back(t.TokenType, t.Data.str());
    }
  }
  EXPECT_EQ(buf.back(), 'X') << "the sentinel's byte was not put back";
  return out;
}

// Renders a token list as one line, so that a failed comparison prints something readable: "1."
// becomes Number«1» Delim«.» with a space after each. The marks make whitespace at the edges of a
// token visible.
std::string show(const Toks& ts) {
  std::string s;
  for (auto& [t, x] : ts) s += std::string(TokenName(t)) + "«" + x + "» ";
  return s;
}

// Runs one case through both paths. The trace names the input in every failure, which matters
// because one test holds many cases.
void expectTokens(std::string_view in, const Toks& want) {
  SCOPED_TRACE(std::string("input: «") + std::string(in) + "»");
  Toks got = lex(in);
  EXPECT_EQ(show(got), show(want));
  // The plain path is compared with the fast path's result rather than with want, so a
  // disagreement between the paths is reported apart from a wrong expectation.
  EXPECT_EQ(show(lex(in, nullptr, /*plain=*/true)), show(got)) << "the two paths disagree";
  std::string joined;
  for (auto& [t, x] : got) joined += x;
  EXPECT_EQ(joined, in) << "the tokens must reproduce the input";
}

// Short names for the kinds that fill the tables below. Kinds without one, such as the brackets
// and operators, are spelled out there.
constexpr TokenType I = IdentToken, F = FunctionToken, A = AtKeywordToken, H = HashToken,
                    S = StringToken, BS = BadStringToken, U = URLToken, BU = BadURLToken,
                    D = DelimToken, N = NumberToken, P = PercentageToken, Dim = DimensionToken,
                    UR = UnicodeRangeToken, W = WhitespaceToken, C = CommentToken,
                    CP = CustomPropertyNameToken;

// Where a number stops: a dot belongs to it only before a digit, an "e" is an exponent only before
// a digit or a signed digit, and otherwise the name that follows is the unit.
TEST(CssLex, Numbers) {
  expectTokens("1.", {{N, "1"}, {D, "."}});
  // Three routes to a fraction: ".5" and "-.5" jump straight to the fast path's fraction label,
  // while "+.5" has no digit right after the plus and is left to NextPlain.
  expectTokens(".5 +.5 -.5", {{N, ".5"}, {W, " "}, {N, "+.5"}, {W, " "}, {N, "-.5"}});
  expectTokens(".", {{D, "."}});
  expectTokens("1e3 1E+3 1e-3", {{N, "1e3"}, {W, " "}, {N, "1E+3"}, {W, " "}, {N, "1e-3"}});
  expectTokens("1e", {{Dim, "1e"}});
  // The sign after "e" makes the fast path give up. NextPlain finds no digit behind it, so "e" is
  // the unit and "+", which is no name byte, stands alone.
  expectTokens("1e+", {{Dim, "1e"}, {D, "+"}});
  expectTokens("1.e5", {{N, "1"}, {D, "."}, {I, "e5"}});
  expectTokens("5%", {{P, "5%"}});
  expectTokens("5px 5-x -5px", {{Dim, "5px"}, {W, " "}, {Dim, "5-x"}, {W, " "}, {Dim, "-5px"}});
  expectTokens("1\\9", {{Dim, "1\\9"}});  // the IE hack keeps its unit
  // A number takes one fraction: after "1.5" the second dot has a digit behind it and so starts
  // the number ".5".
  expectTokens("1.5.5", {{N, "1.5"}, {N, ".5"}});
  expectTokens("+ - +a", {{D, "+"}, {W, " "}, {D, "-"}, {W, " "}, {D, "+"}, {I, "a"}});
  expectTokens("10e3px", {{Dim, "10e3px"}});
  expectTokens("1--x", {{N, "1"}, {CP, "--x"}});  // "--x" is no unit: no identifier
}

TEST(CssLex, IdentifiersAndFunctions) {
  expectTokens("-moz-calc(", {{F, "-moz-calc("}});
  expectTokens("--main-color", {{CP, "--main-color"}});
  expectTokens("var(--main-color)",
               {{F, "var("}, {CP, "--main-color"}, {RightParenthesisToken, ")"}});
  // After "--" any name bytes make one name, as CSS reads them: "--00-l" is a property.
  expectTokens("--1 --00-l ---", {{CP, "--1"}, {W, " "}, {CP, "--00-l"}, {W, " "}, {CP, "---"}});
  // The backslash is no ASCII name byte, so the fast path leaves this to NextPlain, which accepts
  // an escape as the start of the name.
  expectTokens("--\\31", {{CP, "--\\31"}});
  expectTokens("--", {{D, "-"}, {D, "-"}});
  expectTokens("-- x", {{D, "-"}, {D, "-"}, {W, " "}, {I, "x"}});
  expectTokens("-->", {{CDCToken, "-->"}});
  expectTokens("<!--", {{CDOToken, "<!--"}});
  // Without the full "<!--" the lexer falls back to single bytes, not to a partial token.
  expectTokens("<!-", {{D, "<"}, {D, "!"}, {D, "-"}});
  expectTokens("\\41 b", {{I, "\\41 b"}});  // the hex escape swallows one space
  expectTokens("\\41  b", {{I, "\\41 "}, {W, " "}, {I, "b"}});
  expectTokens("a\\\nb", {{I, "a"}, {D, "\\"}, {W, "\n"}, {I, "b"}});
  expectTokens("a\\", {{I, "a\\"}});  // an escape at the very end is the lone backslash
  expectTokens("\\", {{I, "\\"}});
  expectTokens("caf\xC3\xA9 \xE2\x9C\x93", {{I, "caf\xC3\xA9"}, {W, " "}, {I, "\xE2\x9C\x93"}});
  expectTokens("_a -_b", {{I, "_a"}, {W, " "}, {I, "-_b"}});
  expectTokens("a(b)", {{F, "a("}, {I, "b"}, {RightParenthesisToken, ")"}});
  // A malformed UTF-8 lead byte after a backslash escapes only itself.
  expectTokens(
      "\\\xF0"
      "a)",
      {{I,
        "\\\xF0"
        "a"},
       {RightParenthesisToken, ")"}});
  // C3 announces a two-byte sequence, but ")" is no continuation byte. Were it taken into the
  // escape, the closing parenthesis would vanish from the token stream.
  expectTokens(
      "\\\xC3"
      ")",
      {{I, "\\\xC3"}, {RightParenthesisToken, ")"}});
  expectTokens("\\\xC3\xA9)", {{I, "\\\xC3\xA9"}, {RightParenthesisToken, ")"}});
}

TEST(CssLex, HashesAndAtKeywords) {
  // A hash needs only name bytes after it, so "#1a" is one token although "1a" is no identifier.
  // In the last one the space ends the hex escape and is part of it, so "x" still belongs to the
  // name.
  expectTokens("#-x #1a #\\31 x", {{H, "#-x"}, {W, " "}, {H, "#1a"}, {W, " "}, {H, "#\\31 x"}});
  expectTokens("#", {{D, "#"}});
  expectTokens("# a", {{D, "#"}, {W, " "}, {I, "a"}});
  expectTokens("#\\\n", {{D, "#"}, {D, "\\"}, {W, "\n"}});
  expectTokens("@media @-webkit-keyframes", {{A, "@media"}, {W, " "}, {A, "@-webkit-keyframes"}});
  // Unlike a hash, an at-keyword needs an identifier after it: a digit or "--" leaves the "@" as a
  // delimiter, and the rest is lexed on its own.
  expectTokens("@ @1 @--x",
               {{D, "@"}, {W, " "}, {D, "@"}, {N, "1"}, {W, " "}, {D, "@"}, {CP, "--x"}});
}

TEST(CssLex, URLs) {
  expectTokens("url(a.png)", {{U, "url(a.png)"}});
  expectTokens("URL( a.png )", {{U, "URL( a.png )"}});
  expectTokens("url('a.png')", {{U, "url('a.png')"}});
  expectTokens("url( \"a b.png\" )", {{U, "url( \"a b.png\" )"}});
  expectTokens("url(a b) x", {{BU, "url(a b)"}, {W, " "}, {I, "x"}});
  expectTokens("url(a", {{U, "url(a"}});
  expectTokens("url(", {{U, "url("}});
  expectTokens("url(\"a\nb\") x", {{BU, "url(\"a\nb\")"}, {W, " "}, {I, "x"}});
  expectTokens("u\\rl(x)", {{U, "u\\rl(x)"}});  // backslashes are left out of the comparison
  // A bad URL ends at the first unescaped ")"; parentheses inside are not counted, so "c" is
  // already outside.
  expectTokens("url(a(b)c", {{BU, "url(a(b)"}, {I, "c"}});
  expectTokens("url(a\\)b)", {{U, "url(a\\)b)"}});
  expectTokens("url(a\\\nb)", {{BU, "url(a\\\nb)"}});
  expectTokens("url('a' b)", {{BU, "url('a' b)"}});
  expectTokens("url(a\\)", {{U, "url(a\\)"}});  // the escape takes the ")", the end closes it
  // The explicit lengths keep the NUL, at which a plain C string would end. Nine bytes go in; the
  // bad URL takes eight and "c" is left.
  expectTokens(std::string_view("url(a\0b)c", 9), {{BU, std::string("url(a\0b)", 8)}, {I, "c"}});
  expectTokens("url(a'b) c", {{BU, "url(a'b)"}, {W, " "}, {I, "c"}});
  expectTokens("urls(x)", {{F, "urls("}, {I, "x"}, {RightParenthesisToken, ")"}});
}

TEST(CssLex, Strings) {
  expectTokens("'abc\nx", {{BS, "'abc\n"}, {I, "x"}});
  // Only the CR ends the bad string; the LF after it is lexed as whitespace. Behind a backslash,
  // two lines below, the pair counts as one line break.
  expectTokens("'abc\r\nx", {{BS, "'abc\r"}, {W, "\n"}, {I, "x"}});
  expectTokens("'a\\\nb'", {{S, "'a\\\nb'"}});
  expectTokens("'a\\\r\nb'", {{S, "'a\\\r\nb'"}});
  expectTokens("'abc", {{S, "'abc"}});
  expectTokens("'a\\", {{S, "'a\\"}});
  // The fast path stops at either kind of quote. Finding the wrong one it gives up, and NextPlain
  // reads the string again from its start.
  expectTokens("\"a'b\" 'a\"b'", {{S, "\"a'b\""}, {W, " "}, {S, "'a\"b'"}});
  // Hex 27 is the apostrophe, but written as an escape it does not close the string.
  expectTokens("'\\27'", {{S, "'\\27'"}});
  expectTokens("'\\''", {{S, "'\\''"}});
  expectTokens(std::string_view("'a\0b'", 5), {{S, std::string("'a\0b'", 5)}});
}

// The fast path reads these itself and must stop where the plain switch stops.
TEST(CssLex, FastPathEdges) {
  expectTokens("-5px -.5em +5 +.5 -x --x-1 -->", {{Dim, "-5px"},
                                                  {W, " "},
                                                  {Dim, "-.5em"},
                                                  {W, " "},
                                                  {N, "+5"},
                                                  {W, " "},
                                                  {N, "+.5"},
                                                  {W, " "},
                                                  {I, "-x"},
                                                  {W, " "},
                                                  {CP, "--x-1"},
                                                  {W, " "},
                                                  {CDCToken, "-->"}});
  // In "1e-x" no digit follows the sign, yet "-" is a name byte, so the unit is "e-x"; compare
  // "1e+", which splits before the plus.
  expectTokens("1em 1e3 1e+3 1e-x 1E", {{Dim, "1em"},
                                        {W, " "},
                                        {N, "1e3"},
                                        {W, " "},
                                        {N, "1e+3"},
                                        {W, " "},
                                        {Dim, "1e-x"},
                                        {W, " "},
                                        {Dim, "1E"}});
  // The fast path reads "10px", meets the backslash and starts over in NextPlain, so the token is
  // not cut at "px". The byte C3 after "1" has the same effect.
  expectTokens("10px\\9;1\xC3\xA9 5-x 5_x", {{Dim, "10px\\9"},
                                             {SemicolonToken, ";"},
                                             {Dim, "1\xC3\xA9"},
                                             {W, " "},
                                             {Dim, "5-x"},
                                             {W, " "},
                                             {Dim, "5_x"}});
  expectTokens("a\\62 c d\xC3\xA9 url(x) URL(y) urlx(z)", {{I, "a\\62 c"},
                                                           {W, " "},
                                                           {I, "d\xC3\xA9"},
                                                           {W, " "},
                                                           {U, "url(x)"},
                                                           {W, " "},
                                                           {U, "URL(y)"},
                                                           {W, " "},
                                                           {F, "urlx("},
                                                           {I, "z"},
                                                           {RightParenthesisToken, ")"}});
  // There is no whitespace token after "\2 " or "\62 ": the single space ends the hex escape and
  // lies inside the token.
  expectTokens("#a-1\\2 #\xC3\xA9 @a-b @a\\62 @\xC3\xA9", {{H, "#a-1\\2 "},
                                                           {H, "#\xC3\xA9"},
                                                           {W, " "},
                                                           {A, "@a-b"},
                                                           {W, " "},
                                                           {A, "@a\\62 "},
                                                           {A, "@\xC3\xA9"}});
  expectTokens("'a\"b' \"a\\\"b\" 'a",
               {{S, "'a\"b'"}, {W, " "}, {S, "\"a\\\"b\""}, {W, " "}, {S, "'a"}});
  expectTokens("!>&=.a", {{D, "!"}, {D, ">"}, {D, "&"}, {D, "="}, {D, "."}, {I, "a"}});
}

TEST(CssLex, CommentsAndDelims) {
  expectTokens("/* x", {{C, "/* x"}});
  expectTokens("/**/a/* * / */", {{C, "/**/"}, {I, "a"}, {C, "/* * / */"}});
  expectTokens("/*/", {{C, "/*/"}});
  expectTokens("/x", {{D, "/"}, {I, "x"}});
  expectTokens("~= |= ^= $= *= ||", {{IncludeMatchToken, "~="},
                                     {W, " "},
                                     {DashMatchToken, "|="},
                                     {W, " "},
                                     {PrefixMatchToken, "^="},
                                     {W, " "},
                                     {SuffixMatchToken, "$="},
                                     {W, " "},
                                     {SubstringMatchToken, "*="},
                                     {W, " "},
                                     {ColumnToken, "||"}});
  // The spaces matter: set side by side, pairs such as "^=" or "||" would join into one token.
  expectTokens("| ~ ^ $ * ! & > =", {{D, "|"},
                                     {W, " "},
                                     {D, "~"},
                                     {W, " "},
                                     {D, "^"},
                                     {W, " "},
                                     {D, "$"},
                                     {W, " "},
                                     {D, "*"},
                                     {W, " "},
                                     {D, "!"},
                                     {W, " "},
                                     {D, "&"},
                                     {W, " "},
                                     {D, ">"},
                                     {W, " "},
                                     {D, "="}});
  expectTokens("a{b:c;d,e}[f](g)", {{I, "a"},
                                    {LeftBraceToken, "{"},
                                    {I, "b"},
                                    {ColonToken, ":"},
                                    {I, "c"},
                                    {SemicolonToken, ";"},
                                    {I, "d"},
                                    {CommaToken, ","},
                                    {I, "e"},
                                    {RightBraceToken, "}"},
                                    {LeftBracketToken, "["},
                                    {I, "f"},
                                    {RightBracketToken, "]"},
                                    {LeftParenthesisToken, "("},
                                    {I, "g"},
                                    {RightParenthesisToken, ")"}});
  expectTokens(" \t\r\n\f x", {{W, " \t\r\n\f "}, {I, "x"}});
}

TEST(CssLex, UnicodeRanges) {
  expectTokens("U+0025-00FF", {{UR, "U+0025-00FF"}});
  expectTokens("U+26 u+0-7f", {{UR, "U+26"}, {W, " "}, {UR, "u+0-7f"}});
  expectTokens("U+-1", {{I, "U"}, {D, "+"}, {N, "-1"}});
  expectTokens("U+4??", {{UR, "U+4??"}});
  expectTokens("U+?", {{UR, "U+?"}});
  expectTokens("U+??????", {{UR, "U+??????"}});
  expectTokens("U+???????", {{UR, "U+??????"}, {D, "?"}});
  expectTokens("U+12????", {{UR, "U+12????"}});
  expectTokens("U+12?????", {{UR, "U+12????"}, {D, "?"}});
  expectTokens("U+123456?", {{UR, "U+123456?"}});
  expectTokens("U+123456??", {{UR, "U+123456?"}, {D, "?"}});
  // A seventh digit is not dropped and does not spoil the range; it starts a number of its own.
  expectTokens("U+1234567", {{UR, "U+123456"}, {N, "7"}});
  // A "-" without a hex digit after it makes the whole range fail, not just its second half. The
  // lexer goes back to "U", and "+1" then reads as a signed number.
  expectTokens("U+1-", {{I, "U"}, {N, "+1"}, {D, "-"}});
  expectTokens("U+1?-2", {{UR, "U+1?"}, {N, "-2"}});
  expectTokens("U+", {{I, "U"}, {D, "+"}});
  expectTokens("Ux", {{I, "Ux"}});
  expectTokens("u+a{}", {{UR, "u+a"}, {LeftBraceToken, "{"}, {RightBraceToken, "}"}});
}

TEST(CssLex, NulBytesAndEnd) {
  // The length is given so that the NUL is counted as input. The lexer must tell it from its
  // sentinel by position, since both are the same byte.
  expectTokens(std::string_view("a\0b", 3), {{I, "a"}, {D, std::string(1, '\0')}, {I, "b"}});
  // A NUL that ends the input is content like any other.
  expectTokens(std::string_view("a\0", 2), {{I, "a"}, {D, std::string(1, '\0')}});
  Err end;
  lex("a b", &end);
  EXPECT_EQ(end, ErrEOF);
  lex("", &end);
  EXPECT_EQ(end, ErrEOF);
}

TEST(CssLex, KeywordLookup) {
  // The lookup does not fold case: 0 means no keyword, so a caller with mixed-case text has to
  // lower it first to get a match.
  EXPECT_EQ(ToHash("Margin"), 0u);
  EXPECT_EQ(ToHash("margin"), Margin);
  EXPECT_EQ(ToHash(std::string(28, 'a')), 0u);
}

TEST(CssUtil, IsIdentAndIsURLUnquoted) {
  struct Case {
    std::string_view in;
    bool ident, url;
  };
  const Case cases[] = {
      {"sans", true, true},
      {"-moz-x", true, true},
      {"", true, true},
      {"1a", false, true},
      {"--x", false, true},
      {"a b", false, false},
      {"a.png", false, true},
      {"a b.png", false, false},
      {"a(b)", false, false},
      {"a'b", false, false},
      {"a\\ b", true, true},
      {"\\", true, true},
      {"a)", false, false},
      {"\xC3\xA9t\xC3\xA9", true, true},
      {std::string_view("a\0", 2), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.in));
    std::vector<uint8_t> buf(c.in.begin(), c.in.end());
    buf.push_back('X');
    EXPECT_EQ(IsIdent(Span::Prefix(buf, c.in.size())), c.ident);
    // Runs on the same array as the call before it, so it also depends on IsIdent having put the
    // byte back.
    EXPECT_EQ(IsURLUnquoted(Span::Prefix(buf, c.in.size())), c.url);
    EXPECT_EQ(buf.back(), 'X') << "the sentinel's byte was not put back";
    // Without room after it the text is copied, with the same answers.
    std::vector<uint8_t> tight(c.in.begin(), c.in.end());
    // For the empty case this is a span over an empty vector, whose data pointer may be null.
    EXPECT_EQ(IsIdent(Span::Of(tight)), c.ident);
    EXPECT_EQ(IsURLUnquoted(Span::Of(tight)), c.url);
  }
}

// Hue is a fraction of a full turn, not degrees; saturation, lightness and the resulting channels
// run from 0 to 1.
TEST(CssUtil, HSL2RGB) {
  struct Case {
    double h, s, l;
    RGB want;
  };
  // For hue 0.5, saturation 1 and lightness 0.25 the channels spread over 1 - |2 * 0.25 - 1| = 0.5
  // around the lightness, from 0 to 0.5, and half a turn is cyan: 0, 0.5, 0.5. With lightness 0.75
  // the spread is again 0.5, from 0.5 to 1.
  const Case cases[] = {
      {0, 1, 0.5, {1, 0, 0}},
      {1.0 / 3, 1, 0.5, {0, 1, 0}},
      {2.0 / 3, 1, 0.5, {0, 0, 1}},
      {0, 0, 1, {1, 1, 1}},
      {0, 0, 0, {0, 0, 0}},
      {0.5, 1, 0.25, {0, 0.5, 0.5}},
      {1.0 / 6, 1, 0.75, {1, 1, 0.5}},
  };
  for (const Case& c : cases) {
    RGB got = HSL2RGB(c.h, c.s, c.l);
    // Compared with a tolerance because hues such as 1/3 and 1/6 have no exact double.
    EXPECT_NEAR(got.r, c.want.r, 1e-9) << c.h << " " << c.s << " " << c.l;
    EXPECT_NEAR(got.g, c.want.g, 1e-9) << c.h << " " << c.s << " " << c.l;
    EXPECT_NEAR(got.b, c.want.b, 1e-9) << c.h << " " << c.s << " " << c.l;
  }
}

}  // namespace
}  // namespace lexkit::css
