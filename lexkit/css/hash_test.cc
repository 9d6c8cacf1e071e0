#include "lexkit/css/hash.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace lexkit::css {
namespace {

// Every keyword in the table is found by both of the ways a lexer asks, and nothing else is.
TEST(CssHash, TableIsConsistent) {
  std::set<Hash> seen;
  for (Hash k : Hash_table) {
    if (k == 0) continue;
    std::string_view word = String(k);
    EXPECT_EQ(word.size(), k & 0xff);
    EXPECT_EQ(ToHash(word), k) << word;
    EXPECT_TRUE(seen.insert(k).second) << "placed twice: " << word;
    // Any other word of the same length that differs in one byte is no keyword, unless it is.
    std::string near(word);
    near[0] = near[0] == 'q' ? 'z' : 'q';
    Hash n = ToHash(near);
    EXPECT_TRUE(n == 0 || String(n) == near);
  }
  EXPECT_EQ(seen.size(), Hash_count);
}

TEST(CssHash, NamedConstants) {
  EXPECT_EQ(ToHash("font-face"), Font_Face);
  EXPECT_EQ(ToHash("-ms-filter"), Ms_Filter);
  EXPECT_EQ(ToHash("Font-Face"), 0u);
  EXPECT_EQ(ToHash("scrollbar-3d-light-color"), Scrollbar_3d_Light_Color);
}

}  // namespace
}  // namespace lexkit::css
