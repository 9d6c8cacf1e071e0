// Tests of the health report's JSON and ping URLs.
#include "health/health.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quenzo::health {
namespace {

// Yields the JSON literal, quotes included, that EncodeHealth writes for s: it encodes one record
// with only Upstream set and cuts away the fixed text on both sides. For plain the result is the
// seven characters "plain" with its quotes.
std::string encodeString(const std::string& s) {
  UpstreamHealth h;
  h.Upstream = s;
  std::string json = EncodeHealth({h});
  // [{"upstream":<s>,"reachable":false,"latency":0}]\n
  const std::string head = "[{\"upstream\":";
  const std::string tail = ",\"reachable\":false,\"latency\":0}]\n";
  // ASSERT_EQ needs a void function, so a mismatch here is recorded and the code goes on to the
  // slice below.
  EXPECT_EQ(json.substr(0, head.size()), head);
  EXPECT_EQ(json.substr(json.size() - tail.size()), tail);
  return json.substr(head.size(), json.size() - head.size() - tail.size());
}

TEST(HealthJSON, Records) {
  // Fields in order: upstream, reachable, latency, error. The empty error here must leave the
  // "error" key out of the output.
  UpstreamHealth up{"http://localhost:8080", true, 1234567, ""};
  UpstreamHealth down{"localhost:9", false, 42, "Get \"http://localhost:9/ping\": refused"};
  UpstreamHealth non200{"u", false, 7, "<nil>"};
  EXPECT_EQ(
      EncodeHealth({up, down, non200}),
      "[{\"upstream\":\"http://localhost:8080\",\"reachable\":true,\"latency\":1234567},"
      "{\"upstream\":\"localhost:9\",\"reachable\":false,\"latency\":42,"
      "\"error\":\"Get \\\"http://localhost:9/ping\\\": refused\"},"
      "{\"upstream\":\"u\",\"reachable\":false,\"latency\":7,\"error\":\"\\u003cnil\\u003e\"}]\n");
  // No records must still give an array, not null, and the closing newline stays.
  EXPECT_EQ(EncodeHealth({}), "[]\n");
  // The largest latency must keep all its digits; a detour through double would turn the final 807
  // into 808. An empty upstream, unlike an empty error, is still written.
  UpstreamHealth big{"", false, INT64_MAX, ""};
  EXPECT_EQ(EncodeHealth({big}),
            "[{\"upstream\":\"\",\"reachable\":false,\"latency\":9223372036854775807}]\n");
}

TEST(HealthJSON, StringEscapes) {
  struct Case {
    // A std::string can hold a NUL byte: the control character case passes its length, 4, since a
    // bare literal would end at \x00.
    std::string in;
    std::string want;
  } cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"<a href=x&y>", "\"\\u003ca href=x\\u0026y\\u003e\""},
      {"\n\r\t\b\f", "\"\\n\\r\\t\\b\\f\""},
      {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
       "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"a\xe2\x80\xa8z\xe2\x80\xa9", "\"a\\u2028z\\u2029\""},
      // Invalid UTF-8: one U+FFFD per byte that starts no valid sequence.
      {"\xff", "\"\\ufffd\""},
      {"a\x80z", "\"a\\ufffdz\""},
      {"\xc3", "\"\\ufffd\""},                                   // cut short
      {"\xc0\xaf", "\"\\ufffd\\ufffd\""},                        // overlong
      {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},             // a surrogate
      {"\xf4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},  // beyond U+10FFFF
      {"\xe2\x82", "\"\\ufffd\\ufffd\""},
  };
  for (const Case& c : cases) EXPECT_EQ(encodeString(c.in), c.want) << c.in;
}

TEST(Health, PingURL) {
  struct Case {
    const char* upstream;
    const char* url;
  } cases[] = {
      {"localhost:8080", "http://localhost:8080/ping"},
      {"localhost:8080/", "http://localhost:8080/ping"},
      {"//localhost:8080//", "http://localhost:8080/ping"},
      {"http://localhost:8080/", "http://localhost:8080//ping"},  // nothing trimmed with a scheme
      {"https://h/base", "https://h/base/ping"},
      {"", "http:///ping"},
  };
  for (const Case& c : cases) EXPECT_EQ(pingURL(c.upstream, "/ping"), c.url) << c.upstream;
}

}  // namespace
}  // namespace quenzo::health
