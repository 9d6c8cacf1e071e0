// The lexer and the parser over real style sheets: the frameworks of the npm packages that
// scripts/setup-tools installs under QUENZO_TOOLS (default ~/.cache/quenzo/tools). A missing
// file is a failure, not a skip.
//   - The lexer's tokens write every sheet back byte for byte.
//   - The parser's units hand on every token that is not whitespace or a comment, in input
//     order, and no error: the tokens a unit reports and holds, and the punctuation it stands
//     for (the ':' of a declaration, the '{' of a block, the ',' between selectors, the ';'
//     that ends a declaration or an at-rule). Names may come out lower-cased.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "lexkit/css/lex.h"
#include "lexkit/css/parse.h"

namespace lexkit::css {
namespace {

using enum TokenType;

const char* const kSheets[] = {
    "bootstrap/dist/css/bootstrap.css",
    "bootstrap/dist/css/bootstrap.min.css",
    "bulma/css/bulma.css",
    "@fortawesome/fontawesome-free/css/all.css",
    "foundation-sites/dist/css/foundation.css",
    "animate.css/animate.css",
    "normalize.css/normalize.css",
};

std::vector<uint8_t> readSheet(const std::string& rel) {
  const char* tools = std::getenv("QUENZO_TOOLS");
  const char* home = std::getenv("HOME");
  std::string dir =
      tools && *tools ? tools : std::string(home ? home : ".") + "/.cache/quenzo/tools";
  std::ifstream in(dir + "/node_modules/" + rel, std::ios::binary);
  if (!in) return {};
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Tok {
  TokenType type;
  std::string text;
};

std::string lower(std::string s) {
  for (char& c : s) c = c >= 'A' && c <= 'Z' ? char(c + 32) : c;
  return s;
}

// The tokens of text that are neither whitespace nor comments.
std::vector<Tok> solid(std::vector<uint8_t> text) {
  std::vector<Tok> out;
  Lexer l = NewLexerBytes(Span::Of(text));
  for (Token t = l.Next(); t.TokenType != ErrorToken; t = l.Next()) {
    if (t.TokenType != WhitespaceToken && t.TokenType != CommentToken) {
      out.push_back({t.TokenType, t.Data.str()});
    }
  }
  return out;
}

class Corpus : public ::testing::TestWithParam<const char*> {};

TEST_P(Corpus, LexerWritesTheSheetBack) {
  std::vector<uint8_t> text = readSheet(GetParam());
  ASSERT_FALSE(text.empty()) << GetParam() << " is missing: run scripts/setup-tools";
  std::vector<uint8_t> buf = text;
  buf.push_back('X');
  std::string joined;
  {
    Lexer l = NewLexerBytes(Span::Prefix(buf, text.size()));
    for (Token t = l.Next(); t.TokenType != ErrorToken; t = l.Next()) {
      ASSERT_GT(t.Data.len, 0u);
      joined.append(t.Data.view());
    }
    EXPECT_EQ(l.Err(), ErrEOF);
  }
  EXPECT_EQ(buf.back(), 'X');
  EXPECT_TRUE(joined == View(text)) << "the tokens do not reproduce " << GetParam();
}

TEST_P(Corpus, ParserHandsOnEveryToken) {
  std::vector<uint8_t> text = readSheet(GetParam());
  ASSERT_FALSE(text.empty()) << GetParam() << " is missing: run scripts/setup-tools";
  const std::vector<Tok> want = solid(text);

  std::vector<Tok> got;
  auto add = [&](TokenType t, Span d) { got.push_back({t, d.str()}); };
  std::vector<size_t> unitEnds;  // where in `got` each unit ends: ';' may be skipped there
  std::vector<uint8_t> buf = text;
  buf.push_back('X');
  {
    Parser p = NewParserBytes(Span::Prefix(buf, text.size()), false);
    for (;;) {
      Unit u = p.Next();
      if (u.GrammarType == GrammarType::ErrorGrammar) {
        ASSERT_EQ(p.Err(), ErrEOF) << p.Err().Message();
        break;
      }
      using enum GrammarType;
      switch (u.GrammarType) {
        case CommentGrammar:
          break;
        case AtRuleGrammar:
        case BeginAtRuleGrammar:
          add(u.TokenType, u.Data);
          for (const Token& t : p.Values()) {
            if (t.TokenType != WhitespaceToken) add(t.TokenType, t.Data);
          }
          if (u.GrammarType == BeginAtRuleGrammar) got.push_back({LeftBraceToken, "{"});
          break;
        case QualifiedRuleGrammar:
        case BeginRulesetGrammar:
          for (const Token& t : p.Values()) {
            if (t.TokenType != WhitespaceToken) add(t.TokenType, t.Data);
          }
          got.push_back(u.GrammarType == QualifiedRuleGrammar ? Tok{CommaToken, ","}
                                                              : Tok{LeftBraceToken, "{"});
          break;
        case DeclarationGrammar:
          if (u.Data.len > 1 && u.Data[0] == '*') {
            got.push_back({DelimToken, "*"});
            add(u.TokenType, u.Data.sub(1));
          } else {
            add(u.TokenType, u.Data);
          }
          got.push_back({ColonToken, ":"});
          for (const Token& t : p.Values()) {
            if (t.TokenType != WhitespaceToken) add(t.TokenType, t.Data);
          }
          break;
        case CustomPropertyGrammar:
          add(u.TokenType, u.Data);
          got.push_back({ColonToken, ":"});
          for (const Tok& t : solid(p.Values()[0].Data.vec())) got.push_back(t);
          break;
        case EndAtRuleGrammar:
        case EndRulesetGrammar:
          if (u.Data.len > 0) add(u.TokenType, u.Data);
          break;
        case TokenGrammar:
          if (u.TokenType != WhitespaceToken) add(u.TokenType, u.Data);
          break;
        default:
          FAIL() << "unexpected unit " << GrammarName(u.GrammarType);
      }
      unitEnds.push_back(got.size());
    }
  }
  EXPECT_EQ(buf.back(), 'X');

  // Walk both: names compare without case; a ';' of the input may stand only between units.
  size_t i = 0, j = 0, unit = 0;
  for (; i < want.size() && j < got.size(); i++) {
    while (unit < unitEnds.size() && unitEnds[unit] <= j) unit++;
    const bool boundary = unit > 0 && unitEnds[unit - 1] == j;
    if (want[i].type == SemicolonToken && (boundary || j == 0) && got[j].type != SemicolonToken) {
      continue;
    }
    ASSERT_EQ(TokenName(got[j].type), TokenName(want[i].type))
        << "token " << i << ": " << want[i].text;
    ASSERT_EQ(lower(got[j].text), lower(want[i].text)) << "token " << i;
    j++;
  }
  while (i < want.size() && want[i].type == SemicolonToken) i++;
  EXPECT_EQ(i, want.size()) << "tokens of the input that no unit handed on";
  EXPECT_EQ(j, got.size()) << "units hand on more tokens than the input has";
}

INSTANTIATE_TEST_SUITE_P(Sheets, Corpus, ::testing::ValuesIn(kSheets),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name;
                           for (const char* c = info.param; *c; c++) {
                             name += std::isalnum(uint8_t(*c)) ? *c : '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace lexkit::css
