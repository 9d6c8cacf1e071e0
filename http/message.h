// Requests, responses and handlers of the HTTP server.
//
// A handler takes a parsed request and returns a whole response; it never touches a socket.
// That keeps the router and every handler callable from tests without a network, and lets a
// handler co_await slow work (an upstream exchange) without holding a serving thread: the
// connection's coroutine is suspended meanwhile, the thread serves other connections.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "lexkit/err.h"

namespace quenzo::http {

// ASCII case-insensitive equality, as header names, tokens and parameter names compare.
bool EqualFold(std::string_view a, std::string_view b);

// Header fields in arrival order. Names compare case-insensitively; a name may occur several
// times, and Get answers the first value, which is what the handlers look at.
class Headers {
 public:
  using Field = std::pair<std::string, std::string>;

  // The first value under name, or "" when there is none.
  std::string Get(std::string_view name) const;
  bool Has(std::string_view name) const;
  // Every value under name, in order.
  std::vector<std::string> Values(std::string_view name) const;

  // Appends a value under name, keeping earlier ones.
  void Add(std::string_view name, std::string_view value);
  // Replaces every value under name by this one (set, possibly empty).
  void Set(std::string_view name, std::string_view value);
  void Del(std::string_view name);

  const std::vector<Field>& All() const { return fields_; }
  // Room for n fields without growing.
  void Reserve(size_t n) { fields_.reserve(n); }
  bool empty() const { return fields_.empty(); }

 private:
  std::vector<Field> fields_;
};

struct Request {
  std::string method;   // as sent, case kept ("GET", "HEAD", ...)
  std::string target;   // the request target exactly as on the request line
  std::string rawPath;  // the path part of the target, still percent-encoded
  std::string path;     // rawPath decoded ("/modules/a b.css")
  std::string query;    // the text after the first '?', not decoded; "" when none
  std::string host;     // the host of an absolute-form target, else the Host header; port kept
  Headers headers;
  std::string body;
  unsigned version = 11;  // 10 for HTTP/1.0, 11 for HTTP/1.1
};

// True when every byte of host may stand in a Host header (letters, digits, the punctuation
// of names, IPv6 literals and ports, and non-ASCII bytes); '/', blanks and control bytes may not.
bool ValidHost(std::string_view host);

// Splits a request target into rawPath, path, query (and host, for an absolute-form target)
// and stores the target itself. Accepts origin form ("/a?b"), absolute form
// ("http://h:1/a?b") and "*". A path with an invalid percent escape, or any other form, is an
// error: the server answers such a request 400.
[[nodiscard]] lexkit::Err ParseRequestTarget(std::string_view target, Request& r);

struct Response {
  // 0 means the handler chose none; the server sends 200.
  int status = 0;
  // "Content-Type" here decides detection: absent -> the server sniffs the body and sets
  // one (when the body is not empty); present, even with an empty value -> sent as it is.
  // Content-Length and Transfer-Encoding set here are ignored: the server frames the body.
  Headers headers;
  std::string body;
  // The body is a part only: what came before a failure (an upstream answer that broke off).
  // The server then sends the head and this part in chunked framing and closes the connection
  // without the last chunk (HTTP/1.0: resets it), so the client sees a broken reply rather
  // than a short one that looks complete.
  bool abortAfterBody = false;
};

using Handler = std::function<boost::asio::awaitable<Response>(Request&)>;

// The reply as the server sends it, from the reply a handler returned: status 0 becomes 200;
// Content-Length and Transfer-Encoding set by the handler are dropped (the server frames the
// body); a status that allows no body (1xx, 204, 304) loses its body; otherwise, when the
// handler set no Content-Type and the body is not empty, one is detected from the body. A
// Content-Type the handler set, even an empty one, is kept as it is.
Response FinishResponse(Response res);

// The standard error reply: the status, "Content-Type: text/plain; charset=utf-8",
// "X-Content-Type-Options: nosniff", and the message followed by a line feed.
Response Error(int status, std::string_view message);

// The reply for a path that no route serves: 404 "404 page not found".
Response NotFound();

// A 301/302/... redirect to location, with the small HTML body browsers expect for GET.
// location must already be escaped for a Location header.
Response Redirect(const Request& r, std::string_view location, int status);

// Runs a handler to completion on a private event loop and returns its response. For tests
// and tools only: it blocks the calling thread until the handler is done.
Response ServeSync(const Handler& h, Request& r);

}  // namespace quenzo::http
