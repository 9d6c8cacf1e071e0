/*
 * Checks the byte classes against a rule spelled out separately, then the span utilities through
 * tables of input and expected output. The rewriting functions share one signature, so one table
 * drives them through a helper that hands each a private mutable copy. EqualFold only reads, so
 * its cases view their strings directly.
 */
#include "lexkit/util.h"

#include <gtest/gtest.h>

namespace lexkit {
namespace {

std::string apply(Span (*f)(Span), std::string in) {
  std::vector<uint8_t> v = ToBytes(in);
  // str() copies the result out before the vector that the returned span points into is destroyed.
  return f(Span::Of(v)).str();
}

TEST(Util, ByteClasses) {
  // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
  for (int c = 0; c < 256; c++) {
    bool ws = c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
    EXPECT_EQ(IsWhitespace(uint8_t(c)), ws) << c;
    EXPECT_EQ(IsNewline(uint8_t(c)), c == '\n' || c == '\r') << c;
  }
  EXPECT_TRUE(IsAllWhitespace(Span()));
  EXPECT_TRUE(IsAllWhitespace(ReadOnlySpan(" \t\r\n\f")));
  // Vertical tab is not in the whitespace table, so one between two spaces is enough to give
  // false.
  EXPECT_FALSE(IsAllWhitespace(ReadOnlySpan(" \v ")));
}

TEST(Util, InPlaceRewrites) {
  struct Case {
    Span (*f)(Span);
    std::string in, want;
  };
  const Case cases[] = {
      {ToLower, "Hello WORLD-Ü", "hello world-Ü"},
      {TrimWhitespace, "\t\n", ""},
      {TrimWhitespace, "  a b \r\n", "a b"},
      {TrimWhitespace, "\va\v", "\va\v"},
      {ReplaceMultipleWhitespace, " a \t b\r\n\nc ", " a b\nc "},
      {ReplaceMultipleWhitespace, "a\rb", "a\nb"},
      {ReplaceMultipleWhitespace, "\n", "\n"},
      {ReplaceMultipleWhitespace, "", ""},
      {ReplaceMultipleWhitespace, "ab", "ab"},
      {ReplaceMultipleWhitespace, "a  \n b  c\t\t", "a\nb c "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(apply(c.f, c.in), c.want) << c.in;
  }
}

TEST(Util, EqualFold) {
  struct Case {
    std::string s, target;
    bool want;
  };
  const Case cases[] = {
      {"TEXT/plain", "text/plain", true},
      {"text/plain", "text/plain", true},
      {"text/plai", "text/plain", false},
      {"text/plaiN", "text/plaim", false},
      {"a", "A", false},  // meant for lower-case targets only
      // The rule applies to every byte: 0x0F plus 32 is '/'.
      {"text\x0fplain", "text/plain", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EqualFold(ReadOnlySpan(c.s), c.target), c.want) << c.s;
  }
}

}  // namespace
}  // namespace lexkit
