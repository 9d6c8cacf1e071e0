#include "lexkit/html/hash.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace lexkit::html {
namespace {

// Every keyword in the table is found by both of the ways a lexer asks, and nothing else is.
TEST(HtmlHash, TableIsConsistent) {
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

TEST(HtmlHash, NamedConstants) {
  EXPECT_EQ(ToHash("accept-charset"), Accept_Charset);
  EXPECT_EQ(ToHash("h1"), H1);
  EXPECT_EQ(ToHash("A"), 0u);
  EXPECT_EQ(ToHash("foreignobject"), Foreignobject);
}

}  // namespace
}  // namespace lexkit::html
