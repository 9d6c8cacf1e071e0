#include "squeeze/common/common.h"

#include <gtest/gtest.h>

#include "lexkit/buffer/lexer.h"

namespace squeeze::common {
namespace {

// Runs an in-place helper on a private copy with a canary after it: the result must be a
// prefix of the same array and the canary untouched.
std::string inPlace(Span (*f)(Span, int), const std::string& in, int prec) {
  std::vector<uint8_t> v = lexkit::ToBytes(in + "#");
  Span got = f(Span::Prefix(v, in.size()), prec);
  EXPECT_EQ(got.ptr, v.data());
  EXPECT_LE(got.len, in.size());
  EXPECT_EQ(v.back(), '#');
  return got.str();
}

struct NumCase {
  std::string in;
  int prec;
  std::string want;
};

TEST(Number, Shortest) {
  const NumCase cases[] = {
      {"0", -1, "0"},
      {"-0", -1, "0"},
      {"0.0", -1, "0"},
      {"-0.0e5", -1, "0"},
      {"00", -1, "0"},
      {"+5", -1, "5"},
      {"-5.50", -1, "-5.5"},
      {"000123.4500", -1, "123.45"},
      {"10", -1, "10"},
      {"100", -1, "100"},
      {"1000", -1, "1e3"},
      {"-1000", -1, "-1e3"},
      {"12000", -1, "12e3"},
      {"1e1", -1, "10"},
      {"1e2", -1, "100"},
      {"1E5", -1, "1e5"},
      {"1e+010", -1, "1e10"},
      {"1.5e3", -1, "1500"},
      {"5e-1", -1, ".5"},
      {"100e-2", -1, "1"},
      {"0.5", -1, ".5"},
      {".0001", -1, "1e-4"},
      {"0.001", -1, ".001"},
      {"125e-1", -1, "12.5"},
      {"1.25e-2", -1, ".0125"},
      {"1.5e-10", -1, "15e-11"},
      {"1.5e-9", -1, "1.5e-9"},
      {"1.25e-9", -1, "1.25e-9"},
      {"0.000000000000000000001", -1, "1e-21"},
      {"-.50", -1, "-.5"},
      {"10.", -1, "10"},
      {"12.0e0", -1, "12"},
      {"3.14159", -1, "3.14159"},
      // The exponent arithmetic would leave 64 bits: unchanged.
      {"9e9223372036854775807", -1, "9e9223372036854775807"},
      {"1e-9223372036854775808", -1, "1e-9223372036854775808"},
      {"1e99999999999999999999", -1, "1e99999999999999999999"},
      {"12e9223372036854775806", -1, "12e9223372036854775806"},
      // Rounding applies to the decimal form only.
      {"1.2345", 2, "1.23"},
      {"1.995", 2, "2"},
      {"9.995", 2, "10"},
      {"0.995", 2, "1"},
      {"1.0501", 3, "1.05"},
      {"0.4", 0, "0"},
      {"0.5", 0, "1"},
      {"12.5", 0, "13"},
      {"-0.4", 0, "-0"},
      {"1e-5", 3, "1e-5"},
      {"1.5e-3", 3, ".002"},
      {"1000", 0, "1e3"},
  };
  for (const NumCase& c : cases) {
    EXPECT_EQ(inPlace(Number, c.in, c.prec), c.want) << c.in << " prec " << c.prec;
  }
}

TEST(Decimal, Shortest) {
  const NumCase cases[] = {
      {"007", -1, "7"},   {".0", -1, "0"},       {"10.", -1, "10"},  {"1000", -1, "1000"},
      {"0.50", -1, ".5"}, {"-00.10", -1, "-.1"}, {"12.34", 0, "12"}, {"99.95", 1, "100"},
      {"-0", -1, "0"},    {"+1.50", -1, "1.5"},  {"0.004", 2, "0"},  {"-0.006", 2, "-.01"},
  };
  for (const NumCase& c : cases) {
    EXPECT_EQ(inPlace(Decimal, c.in, c.prec), c.want) << c.in << " prec " << c.prec;
  }
}

// Whatever bytes come in, the result is a prefix of the array no longer than the input.
TEST(Number, NeverGrowsOnOddInput) {
  const std::string odd[] = {"",
                             "-",
                             "+",
                             ".",
                             "e5",
                             "1e",
                             "1e+",
                             "--1",
                             "1.2.3",
                             "0x1F",
                             "99999999999999999999999999999999999999999999999999999999999999999"
                             "99999999999999999999999999999999999999999999",
                             "." + std::string(200, '0') + "1"};
  for (const std::string& in : odd) {
    inPlace(Number, in, -1);
    inPlace(Number, in, 2);
    inPlace(Decimal, in, 1);
  }
  EXPECT_EQ(inPlace(Number, "." + std::string(200, '0') + "1", -1), "1e-201");
}

TEST(Mediatype, CompactsAndLowercases) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {" text/plain ; charset = \"UTF 8\" ", "text/plain;charset=\"utf 8\""},
      {"TEXT/Html;Charset=UTF-8", "text/html;charset=utf-8"},
      {"a\vb", "a\vb"},             // a vertical tab is no whitespace here
      {"a; b=\"X Y", "a;b=\"x y"},  // an unclosed quote protects from removal, not lower-casing
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> v = lexkit::ToBytes(c.in);
    EXPECT_EQ(common::Mediatype(Span::Of(v)).view(), c.want) << c.in;
  }
}

// A stand-in CSS minifier: drops spaces.
lexkit::Err dropSpaces(const minify::M&, minify::Writer& w, Span in, const minify::Params*) {
  for (uint8_t c : in) {
    if (c != ' ') w.Append(&c, 1);
  }
  return lexkit::Err();
}

TEST(DataURI, ChoosesEncodingAndDropsDefaults) {
  minify::M m = minify::New();
  m.AddFunc("text/css", dropSpaces);
  std::string png =
      "data:image/"
      "png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+"
      "M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"data:text/plain;charset=US-ASCII,Hello%20World", "data:,Hello%20World"},
      {"data:text/plain;charset=us-ascii;base64,SGk=", "data:,Hi"},
      {"data:,a+b", "data:,a%2Bb"},  // a plus sign stays a plus sign
      {"data:text/css,a { color : red }", "data:text/css;base64,YXtjb2xvcjpyZWR9"},
      {"data:text/css,a b", "data:text/css,ab"},
      {png, png},
      {"data:text/html;charset=US-ASCII;x=y,a", "data:text/html;x=y,a"},
      {"data:text/html;charset=us-asciix,a", "data:text/html;charset=us-asciix,a"},
      {"not data", "not data"},
      {"data:;base64,%%%", "data:;base64,%%%"},
      // The URI as the URL parser leaves it: no tabs or line breaks, the fragment no content.
      {"data:text/css,a\n  b", "data:text/css,ab"},
      {"data:text/css,a b#x y", "data:text/css,ab#x y"},
      {"data:#x,a", "data:#x,a"},
      // Both defaults name ASCII, which other content is not.
      {"data:text/plain;charset=us-ascii,%E9", "data:text/plain;charset=us-ascii,%E9"},
      {"data:text/plain,%E9", "data:text/plain,%E9"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lexkit::View(common::DataURI(m, lexkit::ReadOnlySpan(c.in))), c.want) << c.in;
  }
}

}  // namespace
}  // namespace squeeze::common
