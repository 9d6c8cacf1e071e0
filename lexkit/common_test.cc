/*
 * Checks the recognisers of numbers, media types, data URIs and quote references, the base64
 * codec, and the integer parsing and length functions of strconv. Most tests walk a local table of
 * inputs and expected results and name the input when a check fails. Base64 is instead checked by
 * encoding generated bytes and decoding them again, with two fixed inputs for line breaks and
 * misplaced padding. The tests share no state, so they can run in any order.
 */
#include "lexkit/common.h"

#include <gtest/gtest.h>

#include "lexkit/strconv/int.h"

namespace lexkit {
namespace {

TEST(Common, Number) {
  struct Case {
    std::string in;
    size_t want;
  };
  // The inputs probe where the prefix stops: "1.5.5" takes one fraction and gives 3, "0x10" ends
  // after the zero, and the leading zeros of "007.25e01" count towards its 9.
  const Case cases[] = {
      {"", 0},      {"1.", 1},     {".", 0},     {".5", 2},       {"-", 0},
      {"+", 0},     {"1e", 1},     {"1e+", 1},   {"1e5", 3},      {"-.5e-3x", 6},
      {"12px", 2},  {"+.5", 3},    {"1.5.5", 3}, {"0x10", 1},     {"-1E+10", 6},
      {"e5", 0},    {"5%", 1},     {"1..", 1},   {"007.25e01", 9},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Number(ReadOnlySpan(c.in)), c.want) << c.in;
  }
}

TEST(Common, Mediatype) {
  struct Case {
    std::string in, type;
    // std::nullopt expects no parameter part at all, while Params{} expects one that is present
    // but empty; the comparison below tells them apart.
    std::optional<Params> params;
  };
  // "a;b" pins the rule that a separator among the first three bytes does not split, and "a=1;a=2"
  // that the last value wins.
  const Case cases[] = {
      {"  text/css", "text/css", std::nullopt},
      {"text/css; charset = utf-8 ;x", "text/css", Params{{"charset", "utf-8"}, {"x", ""}}},
      {"text/css  ", "text/css", Params{}},
      {"text/css foo", "text/css", std::nullopt},
      {"a;b", "a;b", std::nullopt},
      {"text/css;", "text/css", Params{{"", ""}}},
      {"text/css; inline=1", "text/css", Params{{"inline", "1"}}},
      {"text/css;a=1;a=2", "text/css", Params{{"a", "2"}}},
      {"Text/CSS;Charset=UTF-8", "Text/CSS", Params{{"Charset", "UTF-8"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    MediatypeResult r = Mediatype(ReadOnlySpan(c.in));
    EXPECT_EQ(r.mimetype.view(), c.type);
    EXPECT_EQ(r.params, c.params);
  }
}

TEST(Common, DataURI) {
  struct Case {
    std::string in, type, data;
    std::string err;  // expected error text, empty for success
  };
  // Failing cases expect an empty type and empty data as well, which holds DataURI to clearing
  // what it had collected.
  const Case cases[] = {
      {"data:,A%20B", "text/plain", "A B", ""},
      // A plus sign is a plus sign in a data URL: browsers decode escapes only.
      {"data:,a+b", "text/plain", "a+b", ""},
      {"data:image/png;base64,aGk=", "image/png", "hi", ""},
      {"data:;charset=utf-8,x", "text/plain", "x", ""},
      {"data:text/css;charset=utf-8,a", "text/css;charset=utf-8", "a", ""},
      {"data: text/css ; base64 ,YQ==", "text/css", "a", ""},
      // A '%' without two hex digits stands for itself; the escapes around it are decoded.
      {"data:,100%", "text/plain", "100%", ""},
      {"data:,%zz%41%4", "text/plain", "%zzA%4", ""},
      // "base64" in any case, and only as the last parameter.
      {"data:image/png;BASE64,aGk=", "image/png", "hi", ""},
      {"data:text/plain;base64;x=y,aGk=", "text/plain;base64;x=y", "aGk=", ""},
      {"data:", "", "", "not a data URI"},
      {"data:text/plain", "", "", "not a data URI"},
      {"DATA:,x", "", "", "not a data URI"},
      {"data:;base64,%%%", "", "", "illegal base64 data at input byte 0"},
      {"data:;base64,YQ", "", "", "illegal base64 data at input byte 2"},
      {"data:;base64,YQ=a", "", "", "illegal base64 data at input byte 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    DataURIResult r = DataURI(ReadOnlySpan(c.in));
    // Successful cases go through this check too, so an unset error must have an empty message.
    EXPECT_EQ(r.err.Message(), c.err);
    EXPECT_EQ(View(r.mediatype), c.type);
    EXPECT_EQ(View(r.data), c.data);
  }
  // The table compares message texts; this compares the error value itself with the exported
  // constant.
  EXPECT_EQ(DataURI(ReadOnlySpan("data:")).err, ErrBadDataURI);
}

TEST(Common, Base64RoundTrip) {
  std::vector<uint8_t> all;
  for (int i = 0; i < 256; i++) all.push_back(uint8_t(i));
  // 37 leaves remainder 1 when divided by 3, so the lengths 0, 37, 74 and on to 222 cycle through
  // all three endings: no padding, "==" and "=".
  for (size_t n = 0; n <= all.size(); n += 37) {
    std::string enc = Base64Encode(Span(all.data(), n));
    EXPECT_EQ(enc.size() % 4, 0u);
    Base64Result dec = Base64Decode(ReadOnlySpan(enc));
    // Stops the test here on an error, since the data is empty then and comparing it would add
    // nothing.
    ASSERT_FALSE(dec.err) << dec.err.Message();
    EXPECT_EQ(dec.data, std::vector<uint8_t>(all.begin(), all.begin() + long(n)));
  }
  // The line break falls inside a group of four, so the sextets before it must survive the skip.
  EXPECT_EQ(View(Base64Decode(ReadOnlySpan("aG\r\nk=")).data), "hi");
  // Two complete encodings joined together are rejected, because data follows the first one's '='.
  EXPECT_TRUE(Base64Decode(ReadOnlySpan("aGk=aGk=")).err);
}

TEST(Common, QuoteEntity) {
  struct Case {
    std::string in;
    uint8_t quote;
    size_t n;
  };
  // The lengths stop at the ';', so "&apos;x" gives 6. "&#x27" lacks its ';', and "&#x000000" ends
  // while zeros are still being skipped. Inputs that are no reference expect 0 for both fields.
  const Case cases[] = {
      {"&quot;", '"', 6},    {"&QUOT;", '"', 6},     {"&apos;x", '\'', 6},
      {"&#x0027;", '\'', 8}, {"&#x22;", '"', 6},     {"&#39;x", '\'', 5},
      {"&#0034;", '"', 7},   {"&#X22;", '"', 6},     {"&quo", 0, 0},
      // Names match byte for byte, as in the parser.
      {"&Quot;", 0, 0},      {"&APOS;", 0, 0},       {"&Apos;", 0, 0},
      {"&qUOT;", 0, 0},
      {"&#35;", 0, 0},       {"&amp;", 0, 0},        {"quot;", 0, 0},
      {"&#x27", 0, 0},       {"&#x000000", 0, 0},
  };
  for (const Case& c : cases) {
    QuoteEntityResult r = QuoteEntity(ReadOnlySpan(c.in));
    EXPECT_EQ(r.quote, c.quote) << c.in;
    EXPECT_EQ(r.n, c.n) << c.in;
  }
}

TEST(Strconv, ParseInt) {
  struct Case {
    std::string in;
    int64_t value;
    size_t n;
  };
  // n is the number of bytes read, sign included: "-42abc" gives 3 and a lone "+" gives 1 with
  // value 0. Values one past either end of int64_t expect 0 for both fields, so n tells overflow
  // from a parsed zero.
  const Case cases[] = {
      {"-42abc", -42, 3},
      {"+", 0, 1},
      {"", 0, 0},
      {"x", 0, 0},
      {"9223372036854775807", INT64_MAX, 19},
      {"9223372036854775808", 0, 0},
      {"-9223372036854775808", INT64_MIN, 20},
      {"-9223372036854775809", 0, 0},
      {"18446744073709551616", 0, 0},
      {"+0012", 12, 5},
  };
  for (const Case& c : cases) {
    strconv::IntResult r = strconv::ParseInt(ReadOnlySpan(c.in));
    EXPECT_EQ(r.value, c.value) << c.in;
    EXPECT_EQ(r.n, c.n) << c.in;
  }
}

TEST(Strconv, LenInt) {
  struct Case {
    int64_t in;
    int want;
  };
  // The sign is not counted: -10 has length 2 and INT64_MIN 19. The pair around 10^18 checks the
  // step from 18 to 19 digits, and INT64_MIN matters because its magnitude does not fit in
  // int64_t.
  const Case cases[] = {{0, 1},
                        {9, 1},
                        {-10, 2},
                        {999999999999999999, 18},
                        {1000000000000000000, 19},
                        {INT64_MAX, 19},
                        {INT64_MIN, 19}};
  for (const Case& c : cases) EXPECT_EQ(strconv::LenInt(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace lexkit
