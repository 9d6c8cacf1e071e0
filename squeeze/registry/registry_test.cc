#include "squeeze/registry/registry.h"

#include <gtest/gtest.h>

#include <string>

namespace squeeze {
namespace {

std::string minified(const minify::M& m, std::string_view mediatype, std::string_view in) {
  minify::BytesResult r = m.Bytes(mediatype, in);
  EXPECT_FALSE(r.err) << mediatype << ": " << r.err.Message();
  return std::string(r.out.begin(), r.out.end());
}

// Every built-in minifier answers under its media type through the registry that the proxy,
// the command and the benchmarks share.
TEST(Registry, EveryBuiltInMinifierIsRegistered) {
  const minify::M m = NewRegistry();
  EXPECT_EQ(minified(m, "application/javascript", "a  =  1 ;\n// c\n"), "a=1;");
  EXPECT_EQ(minified(m, "text/css", "a { color : #ff0000 ; }"), "a{color:red}");
  EXPECT_EQ(minified(m, "text/html", "<p> a  <b>b</b> </p>  "), "<p>a <b>b</b>");
  EXPECT_EQ(minified(m, "text/html", "<p><script> x = 1 ;</script>"), "<p><script>x=1;</script>");
  EXPECT_EQ(m.Bytes("application/x-unknown", "x").err, minify::ErrNotExist);
}

// A NUL that ends a body is part of it: a style sheet reads it as U+FFFD, and so does a
// textarea; taken for the end of the input it would be lost.
TEST(Registry, ANulThatEndsTheBodyStays) {
  using namespace std::string_literals;
  const minify::M m = NewRegistry();
  EXPECT_EQ(minified(m, "text/css", "a { b : c\0"s), "a{b:c\0"s);
  EXPECT_EQ(minified(m, "text/css;inline=1", "b : c\0"s), "b:c\0"s);
  EXPECT_EQ(minified(m, "text/html", "<textarea>b\0"s), "<textarea>b\0"s);
  EXPECT_EQ(minified(m, "application/javascript", "x = 'a\0"s), "x='a\0"s);
}

// Each minifier runs with the settings record it was registered from.
TEST(Registry, SettingsReachTheMinifiers) {
  Settings s;
  s.html.KeepEndTags = true;
  const minify::M m = NewRegistry(s);
  EXPECT_EQ(minified(m, "text/html", "<ul><li>a</li></ul>"), "<ul><li>a</li></ul>");
}

}  // namespace
}  // namespace squeeze
