#include "squeeze/minify/sourcemap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace squeeze::minify {
namespace {

// Lines end at LF, CR, CR LF, U+2028 and U+2029; columns count UTF-16 code units, an
// ill-formed UTF-8 sequence as one U+FFFD per maximal part.
TEST(SourceMap, Positions) {
  struct Case {
    std::string text;
    size_t offset;
    uint32_t line, column;
  } cases[] = {
      {"abc", 0, 0, 0},
      {"abc", 2, 0, 2},
      {"a\nb", 2, 1, 0},
      {"a\r\nb", 3, 1, 0},
      {"a\rb", 2, 1, 0},
      {"a\r\rb", 3, 2, 0},
      {"a\n\r\nb", 4, 2, 0},
      {"a\xE2\x80\xA8" "b", 4, 1, 0},     // U+2028
      {"a\xE2\x80\xA9" "bc", 5, 1, 1},    // U+2029
      {"\xC3\xA9x", 2, 0, 1},             // é: two bytes, one unit
      {"\xE2\x82\xACx", 3, 0, 1},         // €: three bytes, one unit
      {"\xF0\x9F\x98\x80x", 4, 0, 2},     // 😀: four bytes, two units
      {"\xFFx", 1, 0, 1},                 // a stray byte: U+FFFD
      {"\xE2\x82x", 2, 0, 1},             // a cut sequence: one U+FFFD for both bytes
      {"\xC0\x80x", 2, 0, 2},             // C0 never starts a sequence: two U+FFFD
      {"\xED\xA0\x80x", 3, 0, 3},         // a surrogate: three U+FFFD
      {"\xF0\x9F\x98x", 3, 0, 1},         // a cut four-byte sequence: one U+FFFD
      {"\xE2\x80\xA8", 1, 0, 0},          // inside a character: its start
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " @" + std::to_string(c.offset));
    Positions p(c.text);
    Positions::At at = p.Of(c.offset);
    EXPECT_EQ(at.line, c.line);
    EXPECT_EQ(at.column, c.column);
  }
}

// Offsets asked in any order give what a fresh walk gives, across lines and marks.
TEST(SourceMap, PositionsInAnyOrder) {
  std::string text;
  for (int i = 0; i < 300; i++) text += i % 7 ? "ab\xC3\xA9 " : "\xF0\x9F\x98\x80\r\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < text.size(); i += 13) offsets.push_back(i);
  for (size_t i = text.size(); i-- > 0;) {
    if (i % 29 == 0) offsets.push_back(i);
  }
  Positions p(text);
  for (size_t o : offsets) {
    Positions fresh(text);
    Positions::At want = fresh.Of(o), got = p.Of(o);
    ASSERT_EQ(got.line, want.line) << o;
    ASSERT_EQ(got.column, want.column) << o;
  }
}

TEST(SourceMap, Mappings) {
  struct Case {
    const char* what;
    std::string input, output;
    std::vector<Segment> segments;
    std::string mappings;
  } cases[] = {
      {"nothing", "", "", {}, ""},
      {"one line", "var  a", "var a", {{0, 0}, {4, 5}}, "AAAA,IAAK"},
      // Deltas are relative to the previous segment, the output column to the line's start.
      {"lines", "a\nb\nc", "a;b\nc", {{0, 0}, {2, 2}, {4, 4}}, "AAAA,EACA;AACA"},
      {"a column that goes back", "a b", "ba", {{0, 2}, {1, 0}}, "AAAE,CAAF"},
      {"a large delta", std::string(1000, ' ') + "x", "x", {{0, 1000}}, "AAAw+B"},
      {"the same output offset twice: the first", "ab", "ab", {{0, 0}, {0, 1}, {1, 1}}, "AAAA,CAAC"},
      {"empty output lines", "a", "\n\na", {{2, 0}}, ";;AAAA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string json = BuildSourceMap(c.input, c.output, c.segments, MapSettings{});
    EXPECT_EQ(json, "{\"version\":3,\"sources\":[\"<input>\"],\"names\":[],\"mappings\":\"" +
                        c.mappings + "\"}");
  }
}

TEST(SourceMap, Fields) {
  MapSettings s;
  s.file = "app.min.js";
  s.source = "../src/app.js";
  s.sourcesContent = true;
  EXPECT_EQ(BuildSourceMap("a\t\"\\\n\x01\xE2\x80\xA8\xFF\xC3\xA9", "", {}, s),
            "{\"version\":3,\"file\":\"app.min.js\",\"sources\":[\"../src/app.js\"],"
            "\"sourcesContent\":[\"a\\t\\\"\\\\\\n\\u0001\\u2028\\ufffd\xC3\xA9\"],"
            "\"names\":[],\"mappings\":\"\"}");
}

TEST(SourceMap, URLs) {
  EXPECT_EQ(EncodeURLPath("../src/a b#1?.js"), "../src/a%20b%231%3F.js");
  EXPECT_EQ(EncodeURLPath("c:x/100%/\xC3\xA9.js"), "c%3Ax/100%25/%C3%A9.js");
  EXPECT_EQ(EncodeURLPath("a-b_c.~!$&'()*+,;=@.js"), "a-b_c.~!$&'()*+,;=@.js");
  const std::string prefix = "data:application/json;charset=utf-8;base64,";
  EXPECT_EQ(SourceMapDataURL(""), prefix);
  EXPECT_EQ(SourceMapDataURL("f"), prefix + "Zg==");
  EXPECT_EQ(SourceMapDataURL("fo"), prefix + "Zm8=");
  EXPECT_EQ(SourceMapDataURL("foo"), prefix + "Zm9v");
  EXPECT_EQ(SourceMapDataURL("{\"a\":1}"), prefix + "eyJhIjoxfQ==");
}

}  // namespace
}  // namespace squeeze::minify
