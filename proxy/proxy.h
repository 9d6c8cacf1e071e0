// The /modules/ handler and the steps it is made of: one exchange with an upstream, relaying
// an answer that is not cached, and compressing a reply for the client.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "http/client.h"
#include "http/message.h"
#include "lexkit/err.h"

namespace quenzo::proxy {

// The URL that a request target is fetched from at an upstream: the upstream as it is when it
// begins with "http://" or "https://" (case-sensitive), else "http://" and the upstream, then
// the target. Nothing is trimmed or normalised: "https://h/base/" and "/modules/a.css" give
// "https://h/base//modules/a.css".
std::string upstreamURL(std::string_view upstream, std::string_view target);

// The request target as the upstream gets it: the path and query exactly as on the client's
// request line; for an absolute-form target ("http://h/p?q") its path and query ("/p?q").
std::string originTarget(const http::Request& r);

// One exchange with one upstream: r's method, target and body, with r's host as the Host
// header and no other header of r; gzip asked for and decoded; redirects followed (10 at
// most); 10 seconds for the whole exchange, body included. The exchange does not depend on
// the client's connection. A result with err set has no answer (the caller tries the next
// upstream); any status is an answer.
boost::asio::awaitable<http::ClientResult> forwardRequest(const http::Request& r,
                                                          std::string upstream);

// Writes an answer that is not cached to the reply: every header under its canonical name
// (CanonicalHeaderKey), every value in order; the status; the body as it came, uncompressed.
// When the answer's body broke off, the reply carries what came and is marked to break off
// too (abortAfterBody), and that failure is returned; otherwise the result is empty.
lexkit::Err forwardUpstreanResponse(http::Response& w, http::ClientResult& answer);

// The canonical form of a header name: the first letter and every letter after a '-' in upper
// case, the others in lower case ("content-type" -> "Content-Type"). A name holding a byte
// that cannot stand in a header name (a space, a control byte) is returned unchanged.
std::string CanonicalHeaderKey(std::string_view name);

// The content codings a reply may be sent in.
enum class Coding {
  Identity,  // the body as it is
  Gzip,      // one gzip member (no name, MTIME 0, OS 255), "Content-Encoding: gzip"
  Deflate,   // a raw DEFLATE stream, "Content-Encoding: deflate"
};

// The coding the first Accept-Encoding value of r asks for: containing "gzip" -> Gzip; else
// containing "deflate" -> Deflate; else Identity. Case-sensitive substring tests, no parsing:
// "gzip;q=0" and "x-gzip" select gzip, "GZIP" selects nothing.
Coding acceptedCoding(const http::Request& r);

// The coding's name as Content-Encoding gives it; "" for Identity.
std::string_view codingName(Coding c);

// Fills the reply with status 200 and body in the coding asked for, with its Content-Encoding.
// Level 6; the whole body is compressed in one call, every time (nothing compressed is kept).
// Returns the coding the body went out in: Identity when no compressor could be had.
Coding compressAs(http::Response& w, Coding coding, std::string_view body);

// compressAs with the coding that r accepts.
void compressResponse(http::Response& w, const http::Request& r, std::string_view body);

// The reply to r of a 200 under /modules/: Content-Type, "Vary: Accept-Encoding" and the ETag
// of the bytes sent (see proxy/etag.h), and the body compressed as r accepts. When an
// If-None-Match of r matches that tag the reply is 304 with only ETag and Vary and no body,
// and nothing is compressed.
http::Response serveBody(const http::Request& r, std::string_view contentType,
                         std::string_view body);

// The handler of the "/modules/" subtree, bound to the cache directory and the upstreams in
// the order they are tried.
http::Handler GetProxyHandler(std::string cacheDir, std::vector<std::string> upstreams);

}  // namespace quenzo::proxy
