#include "lexkit/html/references.h"

#include <gtest/gtest.h>

#include <string>

namespace lexkit::html {
namespace {

// Each row: the input from its '&', then what the parser reads in text and in an attribute
// value: the reference's length and its code points (length 0: the '&' is text).
struct Read {
  size_t n;
  char32_t cp0, cp1;
};
struct Case {
  std::string_view in;
  Read text, attr;
};

TEST(HtmlReferences, ReadAsTheParserReads) {
  const Case cases[] = {
      {"&amp;", {5, '&', 0}, {5, '&', 0}},
      {"&AMP;x", {5, '&', 0}, {5, '&', 0}},
      {"&quot;", {6, '"', 0}, {6, '"', 0}},
      {"&QUOT;", {6, '"', 0}, {6, '"', 0}},
      // Names match byte for byte.
      {"&Quot;", {0, 0, 0}, {0, 0, 0}},
      {"&Apos;", {0, 0, 0}, {0, 0, 0}},
      {"&APOS;", {0, 0, 0}, {0, 0, 0}},
      {"&apos;", {6, '\'', 0}, {6, '\'', 0}},
      {"&Gt;", {4, 0x226B, 0}, {4, 0x226B, 0}},
      {"&eacute;", {8, 0xE9, 0}, {8, 0xE9, 0}},
      {"&Eacute;", {8, 0xC9, 0}, {8, 0xC9, 0}},
      {"&EACUTE;", {0, 0, 0}, {0, 0, 0}},
      // Legacy names need no ';'; in an attribute value not before a letter, digit or '='.
      {"&quot", {5, '"', 0}, {5, '"', 0}},
      {"&quot x", {5, '"', 0}, {5, '"', 0}},
      {"&ampx", {4, '&', 0}, {0, 0, 0}},
      {"&copy=2", {5, 0xA9, 0}, {0, 0, 0}},
      {"&copy2", {5, 0xA9, 0}, {0, 0, 0}},
      {"&notit;", {4, 0xAC, 0}, {0, 0, 0}},
      {"&notin;", {7, 0x2209, 0}, {7, 0x2209, 0}},
      {"&not;", {5, 0xAC, 0}, {5, 0xAC, 0}},
      {"&frac12x", {7, 0xBD, 0}, {0, 0, 0}},
      {"&Gt", {0, 0, 0}, {0, 0, 0}},  // not a legacy name
      {"&GT", {3, '>', 0}, {3, '>', 0}},
      {"&lt-", {3, '<', 0}, {3, '<', 0}},
      // Names of two code points; the longest name.
      {"&NotEqualTilde;", {15, 0x2242, 0x338}, {15, 0x2242, 0x338}},
      {"&CounterClockwiseContourIntegral;", {33, 0x2233, 0}, {33, 0x2233, 0}},
      // Not references.
      {"&", {0, 0, 0}, {0, 0, 0}},
      {"& x", {0, 0, 0}, {0, 0, 0}},
      {"&xyz;", {0, 0, 0}, {0, 0, 0}},
      {"&#;", {0, 0, 0}, {0, 0, 0}},
      {"&#x;", {0, 0, 0}, {0, 0, 0}},
      {"&#xg", {0, 0, 0}, {0, 0, 0}},
      // Numbers, with or without ';', mapped as the parser maps them.
      {"&#65;", {5, 'A', 0}, {5, 'A', 0}},
      {"&#65x", {4, 'A', 0}, {4, 'A', 0}},
      {"&#X41;", {6, 'A', 0}, {6, 'A', 0}},
      {"&#x0000041", {10, 'A', 0}, {10, 'A', 0}},
      {"&#0;", {4, 0xFFFD, 0}, {4, 0xFFFD, 0}},
      {"&#xD800;", {8, 0xFFFD, 0}, {8, 0xFFFD, 0}},
      {"&#x110000;", {10, 0xFFFD, 0}, {10, 0xFFFD, 0}},
      {"&#99999999999999999999;", {23, 0xFFFD, 0}, {23, 0xFFFD, 0}},
      {"&#x80;", {6, 0x20AC, 0}, {6, 0x20AC, 0}},
      {"&#x81;", {6, 0x81, 0}, {6, 0x81, 0}},
      {"&#150;", {6, 0x2013, 0}, {6, 0x2013, 0}},
      {"&#13;", {5, 13, 0}, {5, 13, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.in));
    const Span b = ReadOnlySpan(c.in);
    for (auto [ctx, want] : {std::pair{RefContext::Text, c.text}, {RefContext::Attribute, c.attr}}) {
      const Reference r = ReadReference(b, ctx);
      EXPECT_EQ(r.n, want.n) << (ctx == RefContext::Text ? "text" : "attribute");
      if (r.n == 0) continue;
      EXPECT_EQ(r.cp[0], want.cp0);
      EXPECT_EQ(r.cp[1], want.cp1);
    }
  }
}

TEST(HtmlReferences, Table) {
  // The whole table: 2,231 names, 106 of them legacy names without ';'.
  EXPECT_EQ(detail::kReferenceCount, 2231u);
  size_t legacy = 0;
  for (size_t i = 0; i < detail::kReferenceCount; i++) {
    const detail::ReferenceEntry& e = detail::kReferences[i];
    const std::string_view name(detail::kReferenceText + e.off, e.len);
    EXPECT_TRUE(IsReferenceName(name)) << name;
    if (name.back() != ';') {
      legacy++;
      EXPECT_LE(name.size(), detail::kLegacyMaxLen) << name;
      EXPECT_TRUE(IsReferenceName(std::string(name) + ";")) << name;
    }
  }
  EXPECT_EQ(legacy, 106u);
  EXPECT_FALSE(IsReferenceName("Quot;"));
  EXPECT_FALSE(IsReferenceName("amp;x"));
  EXPECT_FALSE(IsReferenceName(""));
}

}  // namespace
}  // namespace lexkit::html
