// Tests of the proxy's building blocks that need no network: compression and the
// Accept-Encoding rules, upstream URLs and targets, header names and relaying.
#include "proxy/proxy.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <libdeflate.h>

namespace quenzo::proxy {
namespace {

// Each value becomes a header line of its own, in order: {"br", "gzip"} is two lines, {""} is one
// present but empty line, and {} leaves the header out altogether.
http::Request withAccept(std::vector<std::string> values) {
  http::Request r;
  r.method = "GET";
  for (const auto& v : values) r.headers.Add("Accept-Encoding", v);
  return r;
}

// size is the room for the output, not its expected length: passing &got lets libdeflate succeed
// on a shorter result, and the string is then cut to what was written. Output that does not fit is
// an error. The gzip decoder also checks the trailer's CRC-32 and length, so success covers those
// as well.
std::string gunzip(const std::string& in, size_t size) {
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  std::string out(size, '\0');
  size_t got = 0;
  libdeflate_result rc =
      libdeflate_gzip_decompress(d, in.data(), in.size(), out.data(), size, &got);
  libdeflate_free_decompressor(d);
  EXPECT_EQ(rc, LIBDEFLATE_SUCCESS);
  out.resize(got);
  return out;
}

// Takes a bare DEFLATE stream, with no zlib header and no checksum. Success therefore shows only
// that the stream is well formed, and callers must compare the bytes themselves.
std::string inflateRaw(const std::string& in, size_t size) {
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  std::string out(size, '\0');
  size_t got = 0;
  libdeflate_result rc =
      libdeflate_deflate_decompress(d, in.data(), in.size(), out.data(), size, &got);
  libdeflate_free_decompressor(d);
  EXPECT_EQ(rc, LIBDEFLATE_SUCCESS);
  out.resize(got);
  return out;
}

// The selectors cycle through .c0 to .c36, so the text is very repetitive. It comes to 51458
// bytes: 2000 rules of 24 fixed characters, plus 542 one-digit and 1458 two-digit numbers.
std::string sample() {
  std::string s;
  for (int i = 0; i < 2000; ++i) s += ".c" + std::to_string(i % 37) + "{margin:0;padding:1px}";
  return s;
}

// Checks the choice of coding through its effect on a whole reply. For two header lines "deflate"
// and "gzip", acceptedCoding sees just "deflate", finds no "gzip" in it and settles on deflate,
// while the single line "deflate, gzip" gives gzip.
TEST(Compress, AcceptEncodingRules) {
  struct Case {
    std::vector<std::string> accept;
    const char* coding;  // "" for none
  } cases[] = {
      {{}, ""},
      {{""}, ""},
      {{"gzip"}, "gzip"},
      {{"deflate, gzip"}, "gzip"},  // gzip wins whenever both occur
      {{"gzip;q=0"}, "gzip"},       // quality values are not looked at
      {{"x-gzip"}, "gzip"},
      {{"GZIP"}, ""},  // case-sensitive
      {{"deflate"}, "deflate"},
      {{"br"}, ""},
      {{"br", "gzip"}, ""},  // only the first header line counts
      {{"deflate", "gzip"}, "deflate"},
      {{"identity"}, ""},
  };
  const std::string body = sample();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.accept));
    http::Request r = withAccept(c.accept);
    http::Response w;
    compressResponse(w, r, body);
    EXPECT_EQ(w.status, 200);
    EXPECT_EQ(w.headers.Get("Content-Encoding"), c.coding);
    // Comparing values alone would not tell a missing header from one set to an empty string, so
    // presence is checked separately.
    EXPECT_EQ(w.headers.Has("Content-Encoding"), *c.coding != '\0');
    EXPECT_FALSE(w.headers.Has("Vary"));  // the handler sets it, not the compressor
    if (std::string(c.coding) == "gzip") {
      // Decoding and comparing, rather than expecting fixed compressed bytes, keeps the test
      // independent of how libdeflate encodes. The extra byte of room lets output one byte too
      // long show up as a mismatch.
      EXPECT_EQ(gunzip(w.body, body.size() + 1), body);
    } else if (std::string(c.coding) == "deflate") {
      EXPECT_EQ(inflateRaw(w.body, body.size() + 1), body);
    } else {
      EXPECT_EQ(w.body, body);
    }
  }
}

TEST(Compress, GzipMemberHeader) {
  for (const std::string& body : {std::string(), std::string("a"), sample()}) {
    SCOPED_TRACE(body.size());
    http::Request r = withAccept({"gzip"});
    http::Response w;
    compressResponse(w, r, body);
    const std::string& g = w.body;
    // Stops the test here on a short result, because the checks below index the 10-byte header and
    // count back from the end into the 8-byte trailer.
    ASSERT_GE(g.size(), 18u);  // header, at least an empty final block, trailer
    EXPECT_EQ(static_cast<unsigned char>(g[0]), 0x1f);
    EXPECT_EQ(static_cast<unsigned char>(g[1]), 0x8b);
    EXPECT_EQ(g[2], 8);                                // deflate
    EXPECT_EQ(g[3], 0);                                // no name, comment, extra field
    // The expected string is built by count, since a literal of NULs would convert to an empty
    // string.
    EXPECT_EQ(g.substr(4, 4), std::string(4, '\0'));   // MTIME 0
    EXPECT_EQ(g[8], 0);                                // XFL of the default level
    EXPECT_EQ(static_cast<unsigned char>(g[9]), 255);  // OS unknown
    EXPECT_EQ(gunzip(g, body.size() + 1), body);
    // The trailer's length field.
    const auto* t = reinterpret_cast<const unsigned char*>(g.data() + g.size() - 4);
    // The length is stored little-endian, modulo 2^32: 51458 is 0xC902, so the bytes are 02 C9 00
    // 00. The last byte is widened to unsigned before its shift, as shifting an int by 24 could
    // reach the sign bit.
    EXPECT_EQ(t[0] | t[1] << 8 | t[2] << 16 | static_cast<uint32_t>(t[3]) << 24, body.size());
  }
}

// Even no data needs a final block in DEFLATE, so a zero-length body labelled "deflate" would not
// decode.
TEST(Compress, EmptyBodyWithDeflateIsAStream) {
  http::Request r = withAccept({"deflate"});
  http::Response w;
  compressResponse(w, r, "");
  EXPECT_FALSE(w.body.empty());
  EXPECT_EQ(inflateRaw(w.body, 1), "");
}

TEST(Forward, UpstreamURL) {
  struct Case {
    const char* upstream;
    const char* target;
    const char* url;
  } cases[] = {
      {"localhost:8080", "/modules/a.css?v=2", "http://localhost:8080/modules/a.css?v=2"},
      {"https://localhost/base/", "/modules/a.css", "https://localhost/base//modules/a.css"},
      {"http://h", "/modules/a/../b%2Fc", "http://h/modules/a/../b%2Fc"},
      {"HTTP://h", "/m", "http://HTTP://h/m"},  // the scheme test is case-sensitive
      {" b", "/m", "http:// b/m"},              // nothing trimmed: the URL then fails
      {"", "/m", "http:///m"},
  };
  for (const Case& c : cases) EXPECT_EQ(upstreamURL(c.upstream, c.target), c.url) << c.upstream;
}

TEST(Forward, OriginTarget) {
  struct Case {
    const char* target;
    const char* want;
  } cases[] = {
      {"/modules/a.css?v=3", "/modules/a.css?v=3"},
      {"/modules/./a%20b.css?", "/modules/./a%20b.css?"},
      {"http://h:1/modules/a.css?x", "/modules/a.css?x"},
      {"http://h:1", "/"},
      {"http://h:1?x", "/?x"},
  };
  for (const Case& c : cases) {
    http::Request r;
    // Targets go through the parser so that originTarget reads the request as parsed. A false
    // result means no error.
    ASSERT_FALSE(http::ParseRequestTarget(c.target, r)) << c.target;
    EXPECT_EQ(originTarget(r), c.want) << c.target;
  }
}

// A '-' raises the next letter and any other byte ends that, so "a--b" gives "A--B", while the '_'
// in "x_y" leaves the y in lower case.
TEST(Forward, CanonicalHeaderKey) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"content-type", "Content-Type"},
      {"CONTENT-LENGTH", "Content-Length"},
      {"x-a", "X-A"},
      {"etag", "Etag"},
      {"www-authenticate", "Www-Authenticate"},
      {"a--b", "A--B"},
      {"x_y", "X_y"},
      {"bad name", "bad name"},  // not a token: unchanged
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(CanonicalHeaderKey(c.in), c.want) << c.in;
}

TEST(Forward, RelaysAnAnswerAsItCame) {
  http::ClientResult answer;
  answer.status = 404;
  answer.headers.Add("x-custom", "1");
  answer.headers.Add("X-CUSTOM", "2");
  answer.headers.Add("content-type", "text/html");
  answer.body = "<p>missing</p>";
  http::Response w;
  EXPECT_FALSE(forwardUpstreanResponse(w, answer));
  EXPECT_EQ(w.status, 404);
  EXPECT_EQ(w.headers.Values("X-Custom"), (std::vector<std::string>{"1", "2"}));
  // Reads the stored name itself, so the spelling is checked without relying on how lookups by
  // name treat case.
  EXPECT_EQ(w.headers.All()[0].first, "X-Custom");
  EXPECT_EQ(w.headers.Get("Content-Type"), "text/html");
  // Compared with a literal because the relay moves the body out of answer.
  EXPECT_EQ(w.body, "<p>missing</p>");
  EXPECT_FALSE(w.abortAfterBody);
  EXPECT_FALSE(w.headers.Has("Content-Encoding"));

  http::ClientResult broken;
  broken.status = 500;
  broken.body = "part";
  // bodyErr goes with an answer that began and then broke off, so there is still a status and a
  // partial body to relay.
  broken.bodyErr = lexkit::TextErr("Get \"http://u/a\": connection reset");
  http::Response b;
  lexkit::Err err = forwardUpstreanResponse(b, broken);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "Get \"http://u/a\": connection reset");
  EXPECT_EQ(b.status, 500);
  EXPECT_EQ(b.body, "part");
  EXPECT_TRUE(b.abortAfterBody);
}

}  // namespace
}  // namespace quenzo::proxy
