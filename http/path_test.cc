/*
 * Checks the four path helpers against exact results: cleaning, rooting, percent-decoding and
 * percent-encoding. The tests share no state, and the table loops carry on after a mismatch and
 * print the input that failed. The last test closes the circle by decoding what EscapePath wrote.
 */
#include "http/path.h"

#include <gtest/gtest.h>

namespace quenzo::http {
namespace {

TEST(CleanPath, Table) {
  // In "../a/../../b" the first ".." sets the floor at 2, "/a" is added and removed again, the
  // next ".." finds nothing above the floor and raises it to 5, and "/b" follows.
  const std::pair<std::string, std::string> cases[] = {
      {"", "."},
      {"/", "/"},
      {"//", "/"},
      {"a", "a"},
      {"a/", "a"},
      {"a//b", "a/b"},
      {"./a/./b/.", "a/b"},
      {"a/b/..", "a"},
      {"a/..", "."},
      {"a/../..", ".."},
      {"../a/../../b", "../../b"},
      {"/..", "/"},
      {"/../../a/..", "/"},
      {"/a/b/../../../c", "/c"},
      {"/a/.../b", "/a/.../b"},
      {"/.a/..b/b..", "/.a/..b/b.."},
      {"/x:y/%2e%2e", "/x:y/%2e%2e"},  // escapes are not elements
      {std::string("/a\0b/../c", 9), "/c"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(CleanPath(in), want) << in;
}

TEST(CanonicalRequestPath, KeepsTrailingSlashAndRoots) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "/"},
      {"/", "/"},
      {"*", "/*"},
      {"a/b", "/a/b"},
      {"/a/b/", "/a/b/"},
      {"/a//b//", "/a/b/"},
      {"/a/./", "/a/"},
      {"/a/..", "/"},
      {"/a/../", "/"},
      {"/modules", "/modules"},
      {"//modules/x", "/modules/x"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(CanonicalRequestPath(in), want) << in;
}

TEST(UnescapePath, DecodesAndRejectsBadEscapes) {
  EXPECT_EQ(UnescapePath("/a%20b+c"), "/a b+c");
  EXPECT_EQ(UnescapePath("/a%2Fb%2fc"), "/a/b/c");
  EXPECT_EQ(UnescapePath("/%00"), std::string("/\0", 2));
  EXPECT_EQ(UnescapePath("/%e2%82%AC"), "/\xe2\x82\xac");
  // "%%41" fails because the first '%' takes "%4" as its two digits.
  for (const char* bad : {"/%", "/%4", "/%zz", "/a%g1", "%%41"})
    EXPECT_FALSE(UnescapePath(bad).has_value()) << bad;
}

TEST(EscapePath, EscapesWhatAPathCannotHold) {
  EXPECT_EQ(EscapePath("/a b/c?d#e%"), "/a%20b/c%3Fd%23e%25");
  EXPECT_EQ(EscapePath("/ok-_.~$&+,:;=@/"), "/ok-_.~$&+,:;=@/");
  EXPECT_EQ(EscapePath(std::string("/\0\xff", 3)), "/%00%FF");
  // Escaping then unescaping gives the path back.
  const std::string any("/x\x01\x7f\x80 %?#\"<>", 13);
  // The length 13 takes in the literal's closing NUL, so byte 0 makes the round trip too.
  EXPECT_EQ(UnescapePath(EscapePath(any)), any);
}

}  // namespace
}  // namespace quenzo::http
