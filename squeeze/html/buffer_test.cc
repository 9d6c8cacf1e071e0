/*
 * Runs small documents through a real lexer to check what looking ahead, taking tokens and finding
 * attributes return, and how the array behind them grows. Each test builds its own Doc, so no
 * state passes between them. Only Shift moves forward; Peek and Attributes take nothing, so an
 * expected value depends on how many tokens were shifted before it. A start tag counts as several
 * tokens: its name, its attributes and its closing token.
 */
#include "squeeze/html/buffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lexkit/html/lex.h"

namespace squeeze::html {
namespace {

using lexkit::html::TokenType;
using enum lexkit::html::TokenType;
namespace h = lexkit::html;

// A document scanned in place, with its lexer and token buffer.
struct Doc {
  // Members are initialised in this order: the lexer needs the bytes in place, and the buffer
  // keeps a reference to the lexer.
  std::vector<uint8_t> bytes;
  h::Lexer l;
  TokenBuffer tb;
  explicit Doc(std::string_view s)
      : bytes(s.begin(), s.end()), l(h::NewLexerBytes(lexkit::Span::Of(bytes))), tb(l) {}
};

TEST(HtmlTokenBuffer, LookAheadAndEnd) {
  Doc d("a");
  EXPECT_EQ(d.tb.Peek(0).TokenType, TextToken);
  Token& end1 = d.tb.Peek(1);
  EXPECT_EQ(end1.TokenType, ErrorToken);
  EXPECT_EQ(&d.tb.Peek(5), &end1) << "past the end is always the final ErrorToken";
  EXPECT_EQ(d.tb.Shift().TokenType, TextToken);
  EXPECT_EQ(d.tb.Shift().TokenType, ErrorToken);
  // Both tokens are taken by now, so Shift asks the lexer again and gets another ErrorToken.
  EXPECT_EQ(d.tb.Shift().TokenType, ErrorToken);
  EXPECT_EQ(d.tb.Peek(0).TokenType, ErrorToken);
}

TEST(HtmlTokenBuffer, TokensCarryHashAndTraits) {
  Doc d("<DIV id=a>x</div><p defaultchecked hidden async>");
  struct Want {
    TokenType type;
    h::Hash hash;
    traits tr;
  };
  const Want want[] = {
      {StartTagToken, h::Div, tagMap[h::Div]},
      {AttributeToken, h::Id, 0},
      {StartTagCloseToken, 0, 0},
      {TextToken, 0, 0},
      {EndTagToken, h::Div, tagMap[h::Div]},
      {StartTagToken, h::P, tagMap[h::P]},
      {AttributeToken, 0, 0},
      {AttributeToken, h::Hidden, 0},
      {AttributeToken, h::Async, booleanAttr},
      {StartTagCloseToken, 0, 0},
      {ErrorToken, 0, 0},
  };
  for (const Want& w : want) {
    Token t = d.tb.Shift();
    EXPECT_EQ(t.TokenType, w.type);
    EXPECT_EQ(t.Hash, w.hash) << t.Text.view();
    EXPECT_EQ(t.Traits, w.tr) << t.Text.view();
  }
  // The rows above read their traits from tagMap itself and would match a map of zeros; this ties
  // div to a real trait.
  EXPECT_NE(tagMap[h::Div] & nonPhrasingTag, 0);
}

TEST(HtmlTokenBuffer, AttrValLosesItsQuotesOnly) {
  Doc d("<a x=\"  a b \" y=c z=\"\" w");
  d.tb.Shift();
  EXPECT_EQ(d.tb.Shift().AttrVal.view(), "  a b ");
  EXPECT_EQ(d.tb.Shift().AttrVal.view(), "c");
  Token z = d.tb.Shift();
  EXPECT_FALSE(h::None(z.AttrVal));
  EXPECT_EQ(z.AttrVal.len, 0u);
  EXPECT_TRUE(h::None(d.tb.Shift().AttrVal));

  Doc lone("<a x=\"");
  lone.tb.Shift();
  // The only byte is both first and last; it must not count as its own closing quote.
  EXPECT_EQ(lone.tb.Shift().AttrVal.view(), "") << "an unclosed quote alone";
  Doc open("<a x=\"ab");
  open.tb.Shift();
  EXPECT_EQ(open.tb.Shift().AttrVal.view(), "ab") << "unclosed: nothing after the quote goes";
}

TEST(HtmlTokenBuffer, Growth) {
  std::string doc;
  // Each round adds three tokens ("<b", ">" and the number), so index 20 = 3 * 6 + 2 is the text
  // "6".
  for (int i = 0; i < 30; i++) doc += "<b>" + std::to_string(i);
  Doc d(doc);
  EXPECT_EQ(d.tb.Capacity(), 8u);
  EXPECT_EQ(d.tb.Peek(20).TokenType, TextToken);
  EXPECT_EQ(d.tb.Capacity(), 37u) << "2 x 8 + 21";
  EXPECT_EQ(d.tb.Peek(20).Data.view(), "6");
  // Taking tokens and looking ahead again reuses the array.
  for (int i = 0; i < 10; i++) d.tb.Shift();
  // Ten taken plus 16 is token 26, the text "8". It needs 17 slots, and 2 * 17 fits in 37, so the
  // tokens move to the front instead.
  EXPECT_EQ(d.tb.Peek(16).Data.view(), "8");
  EXPECT_EQ(d.tb.Capacity(), 37u);
  // Every token comes out once, in order.
  std::string rest;
  for (;;) {
    Token t = d.tb.Shift();
    if (t.TokenType == ErrorToken) break;
    rest += t.Data.str();
  }
  // The ten tokens taken end with the fourth "<b", so the rest starts at its ">".
  EXPECT_EQ(rest, doc.substr(doc.find("<b>3") + 2));
}

#if defined(__SANITIZE_ADDRESS__)
// A reference kept across a look-ahead that grows the array points into freed memory, and
// AddressSanitizer says so.
TEST(HtmlTokenBufferDeathTest, UseAfterGrowthIsReported) {
  EXPECT_DEATH(
      {
        Doc d("<b>1<b>2<b>3<b>4<b>5<b>6<b>7<b>8<b>9");
        Token& first = d.tb.Peek(0);
        d.tb.Peek(20);
        volatile auto type = first.TokenType;
        (void)type;
      },
      "heap-use-after-free");
}
#endif

TEST(HtmlTokenBuffer, Attributes) {
  Doc d("<meta charset=a charset=b name=c><i>");
  d.tb.Shift();
  auto a = d.tb.Attributes({h::Src, h::Charset, h::Name});
  ASSERT_EQ(a.size(), 3u);
  EXPECT_EQ(a[0], nullptr);
  ASSERT_NE(a[1], nullptr);
  EXPECT_EQ(a[1]->AttrVal.view(), "b") << "the later one wins";
  ASSERT_NE(a[2], nullptr);
  // Changes through the references are what Shift hands out.
  a[2]->Text = lexkit::Span();
  d.tb.Shift();
  // This refills the array that `a` views, so `a` must not be read from here on.
  auto later = d.tb.Attributes({h::Charset, h::Name});
  EXPECT_EQ(later[0]->AttrVal.view(), "b");
  d.tb.Shift();
  EXPECT_TRUE(h::None(d.tb.Shift().Text));
  // After the attributes: none.
  EXPECT_EQ(d.tb.Shift().TokenType, StartTagCloseToken);
  EXPECT_EQ(d.tb.Attributes({h::Name})[0], nullptr);
  // Many requested names reallocate the result array once.
  d.tb.Shift();
  d.tb.Shift();
  auto many = d.tb.Attributes({h::A, h::B, h::I, h::P, h::Q, h::S, h::U, h::Id, h::Dir});
  EXPECT_EQ(many.size(), 9u);
}

}  // namespace
}  // namespace squeeze::html
