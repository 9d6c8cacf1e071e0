/*
 * Exercises routing from the raw request target to the handler's reply, then the message helpers
 * around it: error replies, header lookup, target parsing and the finishing of a response. The
 * routing tests share a fixture whose handlers echo their name and the decoded path, so a body
 * shows both which route won and what it was given. They look at the router's reply before
 * FinishResponse's rules apply, which is why a status may still be 0.
 */
#include "http/router.h"

#include <gtest/gtest.h>

namespace quenzo::http {
namespace {

// A handler that names itself and echoes the decoded path it was given.
Handler named(std::string name) {
  // The name is captured by copy because the parameter dies when named returns. A lambda coroutine
  // reads its captures from the closure, not from its own frame, so the closure must outlive the
  // run; here the router's map holds it.
  return [name](Request& r) -> boost::asio::awaitable<Response> {
    Response res;
    res.body = name + " " + r.path;
    co_return res;
  };
}

class RouterTest : public ::testing::Test {
 protected:
  RouterTest() {
    router_.Handle("/metrics", named("metrics"));
    router_.Handle("/purge", named("purge"));
    router_.Handle("/modules/", named("modules"));
    // Registered after the shorter "/modules/", so a "deep" reply shows that Handle sorts by
    // length and registration order does not decide.
    router_.Handle("/modules/deep/", named("deep"));
  }

  Response serve(std::string_view target, std::string method = "GET") {
    Request r;
    r.method = std::move(method);
    lexkit::Err err = ParseRequestTarget(target, r);
    // EXPECT rather than ASSERT: the fatal form returns without a value, which does not compile in
    // a function that returns a Response.
    EXPECT_FALSE(err) << err.Message();
    Handler h = [this](Request& req) { return router_.Serve(req); };
    return ServeSync(h, r);
  }

  Router router_;
};

TEST_F(RouterTest, ExactAndSubtreeRoutes) {
  // "/modules/deeper" differs from the pattern "/modules/deep/" at index 13, 'e' against '/', so
  // the lookup falls through to "/modules/".
  const std::pair<std::string, std::string> cases[] = {
      {"/metrics", "metrics /metrics"},
      {"/metrics?x=1", "metrics /metrics"},
      {"/purge", "purge /purge"},
      {"/modules/", "modules /modules/"},
      {"/modules/app/main.css?v=3", "modules /modules/app/main.css"},
      {"/modules/a%20b.css", "modules /modules/a b.css"},
      {"/modules/deep/x.js", "deep /modules/deep/x.js"},  // the longest pattern wins
      {"/modules/deeper", "modules /modules/deeper"},
      {"http://example.com:6000/modules/a.js?q", "modules /modules/a.js"},
  };
  for (const auto& [target, body] : cases) {
    SCOPED_TRACE(target);
    Response res = serve(target);
    EXPECT_EQ(res.status, 0);  // the handler chose none: the server sends 200
    EXPECT_EQ(res.body, body);
  }
}

TEST_F(RouterTest, RedirectsToCanonicalPaths) {
  // The router tests for a missing subtree slash before it compares the path with its canonical
  // form, so "/a/../modules" takes one redirect, not two. A target need not have a route:
  // "/x/../a%20b%3F" is redirected although its canonical path would be a 404.
  const std::pair<std::string, std::string> cases[] = {
      {"/modules", "/modules/"},
      {"/modules?v=1&w", "/modules/?v=1&w"},
      {"/modules/deep", "/modules/deep/"},
      {"//modules/a.css", "/modules/a.css"},
      {"/modules//a.css", "/modules/a.css"},
      {"/modules/./a.css", "/modules/a.css"},
      {"/modules/x/../a.css?v=3", "/modules/a.css?v=3"},
      {"/modules/x/..", "/modules/"},
      {"/a/../modules", "/modules/"},  // cleaned, then sent straight to the subtree
      {"/../metrics", "/metrics"},
      {"/metrics/.", "/metrics"},
      {"/modules/a%2F..%2Fb", "/modules/b"},  // routing looks at the decoded path
      {"/x/../a%20b%3F", "/a%20b%3F"},        // the Location is escaped again
      {"/x/../%22%3E%3Cscript%3E", "/%22%3E%3Cscript%3E"},
  };
  for (const auto& [target, location] : cases) {
    SCOPED_TRACE(target);
    Response res = serve(target);
    EXPECT_EQ(res.status, 301);
    EXPECT_EQ(res.headers.Get("Location"), location);
    EXPECT_EQ(res.headers.Get("Content-Type"), "text/html; charset=utf-8");
    std::string href = location;  // the body escapes the Location for HTML
    // The search resumes after the '&' just written; starting at i again would find the one in
    // "&amp;" forever. Only '&' needs replacing, since quotes and angle brackets in these paths
    // are already percent-encoded.
    for (size_t i = href.find('&'); i != std::string::npos; i = href.find('&', i + 1))
      href.replace(i, 1, "&amp;");
    EXPECT_EQ(res.body, "<a href=\"" + href + "\">Moved Permanently</a>.\n\n");
  }
}

// HEAD keeps the Content-Type that GET would get but no body, while POST gets neither.
TEST_F(RouterTest, RedirectBodyOnlyForGet) {
  Response head = serve("/modules", "HEAD");
  EXPECT_EQ(head.status, 301);
  EXPECT_EQ(head.headers.Get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(head.body, "");
  Response post = serve("/modules", "POST");
  EXPECT_EQ(post.status, 301);
  EXPECT_EQ(post.headers.Get("Location"), "/modules/");
  EXPECT_FALSE(post.headers.Has("Content-Type"));
  EXPECT_EQ(post.body, "");
}

TEST_F(RouterTest, UnknownPathsAre404) {
  // The redirect only adds a slash, so "/metrics/" is not sent to "/metrics". "/modulesx" is no
  // subtree match because the pattern's own slash must match too.
  for (const char* target : {"/", "/metrics/", "/metricsx", "/purge/x", "/modulesx", "/health"}) {
    SCOPED_TRACE(target);
    Response res = serve(target);
    EXPECT_EQ(res.status, 404);
    EXPECT_EQ(res.body, "404 page not found\n");
    EXPECT_EQ(res.headers.Get("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(res.headers.Get("X-Content-Type-Options"), "nosniff");
  }
}

TEST(ErrorReply, StandardShape) {
  Response res = Error(502, "Error communicating with the upstream server");
  EXPECT_EQ(res.status, 502);
  EXPECT_EQ(res.body, "Error communicating with the upstream server\n");
  EXPECT_EQ(res.headers.All(),
            (std::vector<Headers::Field>{{"Content-Type", "text/plain; charset=utf-8"},
                                         {"X-Content-Type-Options", "nosniff"}}));
}

TEST(Headers, CaseInsensitiveFirstValue) {
  Headers h;
  h.Add("Accept-Encoding", "gzip");
  h.Add("accept-encoding", "br");
  EXPECT_EQ(h.Get("ACCEPT-ENCODING"), "gzip");
  EXPECT_EQ(h.Values("Accept-Encoding"), (std::vector<std::string>{"gzip", "br"}));
  // Set replaces both earlier values with one. An empty value still counts as present, so Has, not
  // Get, tells it from a missing field.
  h.Set("Accept-encoding", "");
  EXPECT_TRUE(h.Has("accept-encoding"));
  EXPECT_EQ(h.Values("Accept-Encoding"), (std::vector<std::string>{""}));
  h.Del("ACCEPT-encoding");
  EXPECT_FALSE(h.Has("Accept-Encoding"));
  EXPECT_EQ(h.Get("Accept-Encoding"), "");
}

TEST(ParseRequestTarget, Forms) {
  struct Case {
    std::string target, rawPath, path, query, host;
  };
  // The query is split off at the first '?' before decoding, so "%3F" stays in the path. An
  // absolute target without a path leaves it empty, and CanonicalRequestPath later makes that "/".
  const Case cases[] = {
      {"/a/b?c=d?e", "/a/b", "/a/b", "c=d?e", ""},
      {"/a%3Fb?", "/a%3Fb", "/a?b", "", ""},
      {"/modules/app%2Fmain.js", "/modules/app%2Fmain.js", "/modules/app/main.js", "", ""},
      {"/x%00y", "/x%00y", std::string("/x\0y", 4), "", ""},
      {"//host/p", "//host/p", "//host/p", "", ""},  // origin form: no authority
      {"http://h:1/p%20q?r", "/p%20q", "/p q", "r", "h:1"},
      {"HTTPS://user@h", "", "", "", "h"},
      {"*", "*", "*", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    Request r;
    ASSERT_FALSE(ParseRequestTarget(c.target, r));
    EXPECT_EQ(r.target, c.target);
    EXPECT_EQ(r.rawPath, c.rawPath);
    EXPECT_EQ(r.path, c.path);
    EXPECT_EQ(r.query, c.query);
    EXPECT_EQ(r.host, c.host);
  }
  for (const char* bad :
       {"", "a/b", "/a%zz", "/a%", "http:/x", "1http://h/", "http://a b/", "http://a/b/%"}) {
    Request r;
    EXPECT_TRUE(ParseRequestTarget(bad, r)) << bad;
  }
}

}  // namespace
}  // namespace quenzo::http

namespace quenzo::http {
namespace {

TEST(FinishResponse, StatusAndContentTypeRules) {
  struct Case {
    const char* name;
    Response in;
    int status;
    bool hasType;
    std::string type, body;
  };
  // A null type leaves the header unset, so detection applies; "" sets an empty header, which
  // turns detection off.
  auto with = [](int status, std::string body, const char* type = nullptr) {
    Response r;
    r.status = status;
    r.body = std::move(body);
    if (type) r.headers.Set("Content-Type", type);
    return r;
  };
  const Case cases[] = {
      {"implicit 200, detected text", with(0, "cache cleared"), 200, true,
       "text/plain; charset=utf-8", "cache cleared"},
      {"detected html", with(0, "<html><p>x"), 200, true, "text/html; charset=utf-8", "<html><p>x"},
      {"explicit status kept", with(500, "error purging cache"), 500, true,
       "text/plain; charset=utf-8", "error purging cache"},
      {"handler's type kept", with(0, "a{}", "text/css"), 200, true, "text/css", "a{}"},
      {"empty type: no detection", with(0, "<html>", ""), 200, true, "", "<html>"},
      {"empty body: no type", with(0, ""), 200, false, "", ""},
      {"no body for 304", with(304, "x"), 304, false, "", ""},
      {"no body for 204", with(204, "x"), 204, false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Response out = FinishResponse(c.in);
    EXPECT_EQ(out.status, c.status);
    EXPECT_EQ(out.headers.Has("Content-Type"), c.hasType);
    EXPECT_EQ(out.headers.Get("Content-Type"), c.type);
    EXPECT_EQ(out.body, c.body);
  }
  // Framing headers of the handler are dropped; the server frames the body itself.
  Response r = with(0, "abc", "text/plain");
  // The server appends its own Content-Length, 3 for this body, after the handler's fields; a
  // surviving 99 would put two conflicting lengths in one head.
  r.headers.Set("Content-Length", "99");
  r.headers.Set("Transfer-Encoding", "chunked");
  Response out = FinishResponse(r);
  EXPECT_FALSE(out.headers.Has("Content-Length"));
  EXPECT_FALSE(out.headers.Has("Transfer-Encoding"));
}

}  // namespace
}  // namespace quenzo::http
