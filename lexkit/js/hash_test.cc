#include "lexkit/js/hash.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace lexkit::js {
namespace {

// Every keyword in the table is found by both of the ways a lexer asks, and nothing else is.
TEST(JsHash, TableIsConsistent) {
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

TEST(JsHash, NamedConstants) {
  EXPECT_EQ(ToHash("while"), While);
  EXPECT_EQ(ToHash("While"), 0u);
  EXPECT_EQ(ToHash("instanceof"), Instanceof);
  EXPECT_EQ(ToHash("instanceofx"), 0u) << "longer than the longest keyword";
  EXPECT_EQ(ToHash("whil"), 0u);
  EXPECT_EQ(ToHash(""), 0u);
}

}  // namespace
}  // namespace lexkit::js
