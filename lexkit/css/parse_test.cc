/*
 * Tests the CSS parser through its public calls: each unit it returns becomes one line of text,
 * and the list of lines is compared with the expected one. The helper parse drives Next until the
 * end of input, reads Values and Err straight after each call, and then looks at the sentinel's
 * byte and at a further call past the end. The tests state inputs and units through expectUnits,
 * except where they look at the buffer after parsing or at an error's position, which the lines
 * leave out.
 */
#include "lexkit/css/parse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lexkit/parse_error.h"

namespace lexkit::css {
namespace {

using enum GrammarType;

// One line per unit: the grammar, the reported token's text, the values (for the units that
// have them) and, for errors, the message.
//   "Declaration color [red]"   "BeginRuleset  [b|>|c]"   "Error x [ |y|;] unexpected token..."
std::vector<std::string> parse(std::string_view in, bool isInline = false,
                               std::string* input = nullptr) {
  // The parser lower-cases names inside the bytes it scans, so it works on a writable copy.
  std::vector<uint8_t> buf(in.begin(), in.end());
  buf.push_back('X');  // room for the sentinel, which must be put back
  std::vector<std::string> out;
  {
    // The span stops before the 'X', leaving one spare byte after the input. The inner block
    // matters: Restore is not called here, so the byte must come back through the parser's
    // destruction, before the check after the block reads it.
    Parser p = NewParserBytes(Span::Prefix(buf, in.size()), isInline);
    // The bound turns a parser that never reaches the end into a failing test instead of a hang.
    for (int i = 0; i < 10000; i++) {
      Unit u = p.Next();
      std::string line = std::string(GrammarName(u.GrammarType)) + " " + u.Data.str();
      switch (u.GrammarType) {
        case AtRuleGrammar:
        case BeginAtRuleGrammar:
        case QualifiedRuleGrammar:
        case BeginRulesetGrammar:
        case DeclarationGrammar:
        case CustomPropertyGrammar:
        case ErrorGrammar: {
          // This break leaves only the switch; the same check further down leaves the loop. The
          // end of input thus adds no line, while a parse error, which is also an ErrorGrammar,
          // goes on to list its tokens.
          if (u.GrammarType == ErrorGrammar && p.Err() == ErrEOF) break;
          line += " [";
          bool first = true;
          for (const Token& t : p.Values()) {
            line += (first ? "" : "|") + t.Data.str();
            first = false;
          }
          line += "]";
          break;
        }
        default:
          break;
      }
      if (u.GrammarType == ErrorGrammar) {
        if (p.Err() == ErrEOF) break;
        // Msg lacks the position and the source excerpt, which keeps the expected lines short;
        // ErrorPositions checks the full text.
        const Error* e = p.Err().As<Error>();
        line += " " + (e ? e->Msg : p.Err().Message());
      }
      out.push_back(line);
    }
    EXPECT_EQ(p.Next().GrammarType, ErrorGrammar) << "ErrorGrammar again after the end";
  }
  EXPECT_EQ(buf.back(), 'X') << "the sentinel's byte was not put back";
  // Drops the added 'X', so the result is as long as the input and differs from it only by the
  // parser's own writes.
  if (input) *input = std::string(buf.begin(), buf.end() - 1);
  return out;
}

// The trace puts the input into the failure message, since the comparison fails on the same source
// line for every case.
void expectUnits(std::string_view in, const std::vector<std::string>& want, bool isInline = false) {
  SCOPED_TRACE(std::string("input: «") + std::string(in) + "»");
  EXPECT_EQ(parse(in, isInline), want);
}

TEST(CssParse, Rules) {
  // The comma ends the first selector and belongs to no unit's values; the spaces around "," and
  // ">" go, as they separate nothing.
  expectUnits("a , b > c{}", {"QualifiedRule  [a]", "BeginRuleset  [b|>|c]", "EndRuleset }"});
  expectUnits("a[ x = y ]{}", {"BeginRuleset  [a|[|x|=|y|]]", "EndRuleset }"});
  expectUnits("a{color:red}", {"BeginRuleset  [a]", "Declaration color [red]", "EndRuleset }"});
  expectUnits("a{;;color:red;;}", {"BeginRuleset  [a]", "Declaration color [red]", "EndRuleset }"});
  // Two spaces and a newline each shrink to one space. The space before ":hover" must stay, or "c
  // :hover" would turn into "c:hover", another selector.
  expectUnits("a  b\n.c :hover{}", {"BeginRuleset  [a| |b| |.|c| |:|hover]", "EndRuleset }"});
  expectUnits("a ~ b + c>d{}", {"BeginRuleset  [a|~|b|+|c|>|d]", "EndRuleset }"});
  // A comma inside parentheses also splits the list, so ":is(" opens in one unit and its ")"
  // arrives in the next. Whoever writes the units back must put the comma between them.
  expectUnits(":is(a, b){}", {"QualifiedRule  [:|is(|a]", "BeginRuleset  [b|)]", "EndRuleset }"});
  expectUnits("a{b:c}d", {"BeginRuleset  [a]", "Declaration b [c]", "EndRuleset }",
                          "Error  [d] unexpected ending in qualified rule, expected left brace "
                          "token"});
  // At the end of input an open block still gets its closing unit, with empty data in place of
  // "}".
  expectUnits("a{", {"BeginRuleset  [a]", "EndRuleset "});
  expectUnits("a{b:c", {"BeginRuleset  [a]", "Declaration b [c]", "EndRuleset "});
  expectUnits("<!-- a{} -->", {"Token <!--", "BeginRuleset  [a]", "EndRuleset }", "Token -->"});
  // Comments become units only outside blocks: the one inside the braces leaves no line, and the
  // unterminated one runs to the end of input.
  expectUnits("/* x */a{/* y */}/*z",
              {"Comment /* x */", "BeginRuleset  [a]", "EndRuleset }", "Comment /*z"});
}

TEST(CssParse, Declarations) {
  expectUnits("a{*zoom:1}", {"BeginRuleset  [a]", "Declaration *zoom [1]", "EndRuleset }"});
  expectUnits("a{* zoom:1}", {"BeginRuleset  [a]", "Declaration *zoom [1]", "EndRuleset }"});
  expectUnits("a{COLOR:Red}", {"BeginRuleset  [a]", "Declaration color [Red]", "EndRuleset }"});
  expectUnits("a{color : red  !important}",
              {"BeginRuleset  [a]", "Declaration color [red|!|important]", "EndRuleset }"});
  // The comment leaves a space behind, because "a" and "b" would otherwise join into one
  // identifier.
  expectUnits("a{b:a/**/b}", {"BeginRuleset  [a]", "Declaration b [a| |b]", "EndRuleset }"});
  expectUnits("a{font: 12px / 1.5 a , b}",
              {"BeginRuleset  [a]", "Declaration font [12px|/|1.5| |a|,|b]", "EndRuleset }"});
  // Inside calc every space survives, even beside the parentheses, unlike those around "/" and ","
  // in the font value above.
  expectUnits(
      "a{width:calc( 1px + 2px )}",
      {"BeginRuleset  [a]", "Declaration width [calc(| |1px| |+| |2px| |)]", "EndRuleset }"});
  expectUnits("a{b:}", {"BeginRuleset  [a]", "Declaration b []", "EndRuleset }"});
  expectUnits("a{_b:c;-webkit-d:e}", {"BeginRuleset  [a]", "Declaration _b [c]",
                                      "Declaration -webkit-d [e]", "EndRuleset }"});
  // The raw value keeps its outer spaces and comes as one token, so a block such as "{a:b}" is not
  // split into units.
  expectUnits("a{--x: 1px 2px ;--y:{a:b};--z:}",
              {"BeginRuleset  [a]", "CustomProperty --x [ 1px 2px ]", "CustomProperty --y [{a:b}]",
               "CustomProperty --z []", "EndRuleset }"});
  expectUnits("a{--x:/* c */ 1}",
              {"BeginRuleset  [a]", "CustomProperty --x [/* c */ 1]", "EndRuleset }"});
}

TEST(CssParse, BrokenDeclarations) {
  // The values include the ";" that ends the broken part, so the next unit starts cleanly at "z".
  expectUnits("a{x y;z:1}", {"BeginRuleset  [a]", "Error x [ |y|;] unexpected token in declaration",
                             "Declaration z [1]", "EndRuleset }"});
  // The reported "(" counts towards the bracket depth although it is not among the values. Its ")"
  // brings the depth back, and the "}" can close the rule.
  expectUnits("a{(x) y}", {"BeginRuleset  [a]", "Error ( [x|)| |y] unexpected token in declaration",
                           "EndRuleset }"});
  expectUnits("a{x}",
              {"BeginRuleset  [a]", "Error x [] unexpected token in declaration", "EndRuleset }"});
  // Comments between the tokens of a broken declaration keep them apart: "colo r" must not
  // become the valid "color".
  expectUnits("a{colo/**/r:red}",
              {"BeginRuleset  [a]", "Error colo [ |r|:|red] unexpected token in declaration",
               "EndRuleset }"});
  // The name keeps its capital, since no declaration was recognised that would allow lower-casing
  // it.
  expectUnits("a{X y}", {"BeginRuleset  [a]", "Error X [ |y] unexpected token in declaration",
                         "EndRuleset }"});
  expectUnits("a{* 1}", {"BeginRuleset  [a]", "Error * [ |1] unexpected token in declaration",
                         "EndRuleset }"});
  expectUnits("a{* x y}", {"BeginRuleset  [a]", "Error * [ |x| |y] unexpected token in declaration",
                           "EndRuleset }"});
  // A custom property name without ':' keeps the rest with it: "--x y:red" is no "--xy".
  expectUnits("a{--x y:red}",
              {"BeginRuleset  [a]", "Error --x [ |y|:|red] unexpected token in declaration",
               "EndRuleset }"});
}

TEST(CssParse, AtRules) {
  // The space after the at-keyword is a value of its own before a string or a name, but is dropped
  // before "(" or ":", as in the @media (x) and @page cases.
  expectUnits("@charset 'x';", {"AtRule @charset [ |'x']"});
  expectUnits("@IMPORT url(a.css) screen;", {"AtRule @import [ |url(a.css)| |screen]"});
  expectUnits("@media (x){}", {"BeginAtRule @media [(|x|)]", "EndAtRule }"});
  expectUnits("@media screen and ( max-width : 100px ){}",
              {"BeginAtRule @media [ |screen| |and| |(|max-width|:|100px|)]", "EndAtRule }"});
  expectUnits("@media print{a{b:c}}", {"BeginAtRule @media [ |print]", "BeginRuleset  [a]",
                                       "Declaration b [c]", "EndRuleset }", "EndAtRule }"});
  expectUnits("@-webkit-keyframes x{from{a:b}}",
              {"BeginAtRule @-webkit-keyframes [ |x]", "BeginRuleset  [from]", "Declaration a [b]",
               "EndRuleset }", "EndAtRule }"});
  expectUnits("@font-face{font-family:x}",
              {"BeginAtRule @font-face []", "Declaration font-family [x]", "EndAtRule }"});
  expectUnits("@page :first{margin:0}",
              {"BeginAtRule @page [:|first]", "Declaration margin [0]", "EndAtRule }"});
  expectUnits("@foo{a b}", {"BeginAtRule @foo []", "Token a", "Token  ", "Token b", "EndAtRule }"});
  expectUnits("@media screen/**/and (x){}",
              {"BeginAtRule @media [ |screen| |and| |(|x|)]", "EndAtRule }"});
  // In selector(...) the space before ":" separates an element from its descendant and stays; in
  // the next case "(a : b)" is a plain declaration and loses it.
  expectUnits("@supports selector(a :hover){}",
              {"BeginAtRule @supports [ |selector(|a| |:|hover|)]", "EndAtRule }"});
  expectUnits("@supports (a : b) and selector(a:b){}",
              {"BeginAtRule @supports [(|a|:|b|)| |and| |selector(|a|:|b|)]", "EndAtRule }"});
  expectUnits("@layer a , b;", {"AtRule @layer [ |a|,|b]"});
  expectUnits("@x;", {"AtRule @x []"});
  // The "}" that ended the at-rule closes nothing at the top: it shifts the level.
  expectUnits("@x}a{}", {"AtRule @x []",
                         "Error  [}|a|{|}] unexpected ending in qualified rule, expected left "
                         "brace token"});
  expectUnits("@x", {"AtRule @x []"});
}

// Blocks of at-rules that hold rules: whatever the parser knows of them, nothing inside may lose
// the whitespace that separates two tokens.
TEST(CssParse, AtRuleBlocksKeepTheirSpaces) {
  expectUnits("@container (min-width:40em){.a .b{margin:0 1px}}",
              {"BeginAtRule @container [(|min-width|:|40em|)]", "BeginRuleset  [.|a| |.|b]",
               "Declaration margin [0| |1px]", "EndRuleset }", "EndAtRule }"});
  expectUnits("@layer base{a b{c:d}}", {"BeginAtRule @layer [ |base]", "BeginRuleset  [a| |b]",
                                        "Declaration c [d]", "EndRuleset }", "EndAtRule }"});
  expectUnits("@scope (.a :hover) to (.b){.c .d{}}",
              {"BeginAtRule @scope [(|.|a| |:|hover|)| |to| |(|.|b|)]", "BeginRuleset  [.|c| |.|d]",
               "EndRuleset }", "EndAtRule }"});
  expectUnits("@starting-style{.a .b{opacity:0}}",
              {"BeginAtRule @starting-style []", "BeginRuleset  [.|a| |.|b]",
               "Declaration opacity [0]", "EndRuleset }", "EndAtRule }"});
  // The parser does not treat this block as declarations, so its content passes token by token;
  // the space after ":" is a unit, which keeps "0px" and "1px" apart too.
  expectUnits("@property --x{syntax:'<length>';initial-value: 0px 1px}",
              {"BeginAtRule @property [ |--x]", "Token syntax", "Token :", "Token '<length>'",
               "Token ;", "Token initial-value", "Token :", "Token  ", "Token 0px", "Token  ",
               "Token 1px", "EndAtRule }"});
  // The inner braces are plain tokens here; only the "}" matching the at-rule's own brace gives
  // EndAtRule.
  expectUnits("@foo{ .a  .b { c : d e } ; x }",
              {"BeginAtRule @foo []", "Token .", "Token a", "Token  ", "Token .", "Token b",
               "Token  ", "Token {", "Token c", "Token  ", "Token :", "Token  ", "Token d",
               "Token  ", "Token e", "Token }", "Token ;", "Token x", "EndAtRule }"});
}

// Nested style rules come out as rules, with their selectors' spaces.
TEST(CssParse, NestedRules) {
  expectUnits(".card{& p{color:red}}", {"BeginRuleset  [.|card]", "BeginRuleset  [&| |p]",
                                        "Declaration color [red]", "EndRuleset }", "EndRuleset }"});
  expectUnits(".a{& :is(h1){x:y}}", {"BeginRuleset  [.|a]", "BeginRuleset  [&| |:|is(|h1|)]",
                                     "Declaration x [y]", "EndRuleset }", "EndRuleset }"});
  expectUnits(".a{:hover>&{x:y}}", {"BeginRuleset  [.|a]", "BeginRuleset  [:|hover|>|&]",
                                    "Declaration x [y]", "EndRuleset }", "EndRuleset }"});
  // "B:hover :focus" reads like a declaration until its "{" arrives, and is then read again from
  // the item's start as a selector, with "B" unchanged. The declaration "z:w" may follow the
  // nested "}" without a ";".
  expectUnits(
      ".a{color:red;B:hover :focus{x:y}z:w}",
      {"BeginRuleset  [.|a]", "Declaration color [red]", "BeginRuleset  [B|:|hover| |:|focus]",
       "Declaration x [y]", "EndRuleset }", "Declaration z [w]", "EndRuleset }"});
  // With "{" at the end the "*" is a selector, so its space stays; in "* zoom:1" it is joined to
  // the name instead.
  expectUnits(".a{* p{x:y}}", {"BeginRuleset  [.|a]", "BeginRuleset  [*| |p]", "Declaration x [y]",
                               "EndRuleset }", "EndRuleset }"});
  expectUnits(".a{*:hover{}}",
              {"BeginRuleset  [.|a]", "BeginRuleset  [*|:|hover]", "EndRuleset }", "EndRuleset }"});
  expectUnits(".a{b, c:d{}}", {"BeginRuleset  [.|a]", "QualifiedRule  [b]", "BeginRuleset  [c|:|d]",
                               "EndRuleset }", "EndRuleset }"});
  expectUnits(".a{#b .c{}}",
              {"BeginRuleset  [.|a]", "BeginRuleset  [#b| |.|c]", "EndRuleset }", "EndRuleset }"});
  expectUnits(".a{@media (x){color:red;& b{c:d}}}",
              {"BeginRuleset  [.|a]", "BeginAtRule @media [(|x|)]", "Declaration color [red]",
               "BeginRuleset  [&| |b]", "Declaration c [d]", "EndRuleset }", "EndAtRule }",
               "EndRuleset }"});
  // Property names of nested rules keep their case: nothing was lower-cased before the "{".
  std::string after;
  // The units are ignored; only the buffer counts. "FOO" begins a rule and keeps its case, while
  // "Bar" is a property and is lower-cased.
  parse(".a{FOO:hover{}Bar:x}", false, &after);
  EXPECT_EQ(after, ".a{FOO:hover{}bar:x}");
}

TEST(CssParse, Inline) {
  expectUnits("color:red;/*x*/margin:0", {"Declaration color [red]", "Declaration margin [0]"},
              true);
  expectUnits("/*x*/color:red", {"Declaration color [red]"}, true);
  // A "}" that closes nothing is a broken declaration of its own, reported once.
  expectUnits(
      "a:b}c:d",
      {"Declaration a [b]", "Error } [] unexpected token in declaration", "Declaration c [d]"},
      true);
  expectUnits("}", {"Error } [] unexpected token in declaration"}, true);
  // No block is open in a bare declaration list, so "a{" cannot start a nested rule and the whole
  // text is one broken declaration.
  expectUnits("a{b:c}", {"Error a [{|b|:|c|}] unexpected token in declaration"}, true);
}

TEST(CssParse, UnbalancedBrackets) {
  // A stray ")" shifts the level: the rest reads as part of the value, and nothing breaks.
  expectUnits("a{b:c)}d{e:f}",
              {"BeginRuleset  [a]", "Declaration b [c|)|}|d|{|e|:|f|}]", "EndRuleset "});
  // The unclosed "c(" holds the depth one too high, so the "}" is read as value text and the rule
  // ends only with the input.
  expectUnits("a{b:c(}", {"BeginRuleset  [a]", "Declaration b [c(|}]", "EndRuleset "});
  expectUnits(")a{}", {"Error  [)|a|{|}] unexpected ending in qualified rule, expected left "
                       "brace token"});
}

TEST(CssParse, ErrorPositions) {
  std::vector<uint8_t> in = ToBytes("a{b:c}\nd");
  Parser p = NewParserBytes(Span::Of(in), false);
  // The four calls return the rule's opening, its declaration, its closing and then the error for
  // "d".
  for (int i = 0; i < 4; i++) p.Next();
  EXPECT_EQ(p.Err().Code(), ErrorCode::UnclosedSelector);
  // Column 2 is just past "d": the error is placed where the input ended, not where the selector
  // began.
  EXPECT_EQ(p.Err().Message(),
            "parse error:2:2: unexpected ending in qualified rule, expected left brace token\n"
            "    2: d\n"
            "        ^");
}

TEST(CssParse, InPlaceWrites) {
  std::string after;
  parse("@MEDIA x{A{COLOR:Red;* ZOOM:1;--Y:Z}}", false, &after);
  // In "* ZOOM" the name is lower-cased and then copied one byte to the left over the space, so
  // its old last "m" remains and the buffer shows "*zoomm". The tokens, not the buffer, hold the
  // right text. The selector "A", the value "Red" and the custom property "--Y" keep their case.
  EXPECT_EQ(after, "@media x{A{color:Red;*zoomm:1;--Y:Z}}");
}

}  // namespace
}  // namespace lexkit::css
