// Entity tags and If-None-Match, and the 304 they lead to in serveBody.
#include "proxy/etag.h"

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "proxy/proxy.h"

namespace quenzo::proxy {
namespace {

http::Request withHeaders(std::vector<std::pair<std::string, std::string>> fields) {
  http::Request r;
  r.method = "GET";
  for (const auto& [k, v] : fields) r.headers.Add(k, v);
  return r;
}

TEST(EntityTag, NamesTheBytesSent) {
  const std::string body = "a{color:red}";
  const std::string tag = entityTag("text/css", body, "");
  EXPECT_TRUE(tag.starts_with("W/\"")) << tag;
  EXPECT_TRUE(tag.ends_with("-c\"")) << tag;  // the length, 12
  EXPECT_EQ(entityTag("text/css", body, ""), tag);  // the same bytes, the same tag

  // Every variation gives another tag: coding, content type, one byte, one byte more or less.
  const std::vector<std::string> tags = {
      tag,
      entityTag("text/css", body, "gzip"),
      entityTag("text/css", body, "deflate"),
      entityTag("text/plain", body, ""),
      entityTag("text/css", "a{color:rad}", ""),
      entityTag("text/css", "b{color:red}", ""),
      entityTag("text/css", body + " ", ""),
      entityTag("text/css", body.substr(1), ""),
      entityTag("text/css", "", ""),
      entityTag("", "", ""),
  };
  EXPECT_EQ(std::set<std::string>(tags.begin(), tags.end()).size(), tags.size());
  EXPECT_TRUE(tags[1].ends_with("-gzip\"")) << tags[1];
  EXPECT_TRUE(tags[2].ends_with("-deflate\"")) << tags[2];
}

TEST(EntityTag, IfNoneMatchLists) {
  const std::string tag = entityTag("text/css", "a{}", "gzip");
  const std::string strong = tag.substr(2);  // the same opaque tag without W/
  struct Case {
    std::vector<std::string> values;  // one If-None-Match field each
    bool match;
  } cases[] = {
      {{}, false},
      {{tag}, true},
      {{strong}, true},  // weak comparison: W/ does not count
      {{"*"}, true},
      {{" * "}, true},
      {{"\"other\""}, false},
      {{"W/\"other\", " + tag}, true},
      {{tag + ",W/\"other\""}, true},
      {{"\"a,b\", " + tag}, true},  // a comma inside a tag does not split it
      {{"\"other\"", tag}, true},   // any field of several
      {{"\"other\"", "\"more\""}, false},
      {{"bare, " + tag}, true},  // an unquoted member is passed over
      {{"bare"}, false},
      {{"\"unterminated, " + tag}, false},
      {{tag.substr(0, tag.size() - 1)}, false},  // the closing quote missing
      {{"W/" + tag}, false},
      {{""}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.values));
    std::vector<std::pair<std::string, std::string>> fields;
    for (const auto& v : c.values) fields.emplace_back("If-None-Match", v);
    EXPECT_EQ(tagMatches(withHeaders(fields), tag), c.match);
  }
  EXPECT_TRUE(tagMatches(withHeaders({{"if-none-match", tag}}), tag));  // any case of the name
  EXPECT_FALSE(tagMatches(withHeaders({{"If-Match", tag}}), tag));
}

TEST(ServeBody, TagPerCodingAnd304WithoutBody) {
  std::string body;
  for (int i = 0; i < 500; ++i) body += ".c" + std::to_string(i) + "{margin:0}";
  struct Case {
    const char* accept;
    const char* coding;
  } cases[] = {{"", ""}, {"gzip", "gzip"}, {"deflate", "deflate"}};
  std::set<std::string> seen;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.accept);
    http::Request r = withHeaders({{"Accept-Encoding", c.accept}});
    http::Response w = serveBody(r, "text/css", body);
    EXPECT_EQ(w.status, 200);
    EXPECT_EQ(w.headers.Get("Content-Encoding"), c.coding);
    EXPECT_EQ(w.headers.Get("Content-Type"), "text/css");
    EXPECT_EQ(w.headers.Get("Vary"), "Accept-Encoding");
    const std::string tag = w.headers.Get("ETag");
    EXPECT_EQ(tag, entityTag("text/css", body, c.coding));
    seen.insert(tag);

    // The same request with the tag: 304 with ETag and Vary only, no body.
    r.headers.Add("If-None-Match", tag);
    http::Response n = serveBody(r, "text/css", body);
    EXPECT_EQ(n.status, 304);
    EXPECT_EQ(n.body, "");
    EXPECT_EQ(n.headers.All(), (std::vector<http::Headers::Field>{{"Vary", "Accept-Encoding"},
                                                                   {"ETag", tag}}));
  }
  EXPECT_EQ(seen.size(), 3u);

  // The gzip reply's tag takes the body's CRC-32 from the member's trailer: the same tag as
  // computed from the body, also for an empty body.
  for (const char* b : {"", "a"}) {
    http::Request r = withHeaders({{"Accept-Encoding", "gzip"}});
    EXPECT_EQ(serveBody(r, "text/css", b).headers.Get("ETag"), entityTag("text/css", b, "gzip"));
  }

  // A tag of another coding is another representation: the body is sent.
  http::Request r = withHeaders({{"Accept-Encoding", "gzip"},
                                 {"If-None-Match", entityTag("text/css", body, "")}});
  EXPECT_EQ(serveBody(r, "text/css", body).status, 200);
}

}  // namespace
}  // namespace quenzo::proxy
