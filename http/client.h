// The upstream HTTP client: one process-wide libcurl multi handle driven by a thread of its
// own, awaitable from any coroutine.
//
// A handler that co_awaits Do() is suspended until its exchange ends; the serving thread goes
// on with other connections meanwhile, so ten thousand exchanges waiting on slow upstreams
// cost ten thousand coroutine frames and curl transfers, not threads. The multi handle's
// connection cache is the process-wide connection pool: connections to an upstream are kept
// and reused across requests.
//
// An exchange is not bound to the connection of the client that caused it: it goes on when
// that client disconnects and ends only by itself or by its time limit.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "http/message.h"
#include "lexkit/err.h"

namespace quenzo::http {

struct ClientRequest {
  std::string method = "GET";
  // Sent exactly as written: no removal of dot segments, no decoding or re-encoding of
  // escapes. Must be an http:// or https:// URL; anything else fails the exchange.
  std::string url;
  // The Host header to send; empty: the URL's host. It goes with the first request and with
  // redirects to relative locations (which stay on the same server), not to other servers.
  std::string host;
  std::string body;
  // The limit over the whole exchange, redirects included, from connecting to the last byte
  // of the final answer's body.
  std::chrono::milliseconds timeout{10000};
  // Redirects (301, 302, 303, 307, 308 with a Location) followed in a row; the answer after
  // the last one allowed must not be another redirect. Other statuses are answers, with or
  // without a Location.
  int maxRedirects = 10;
  // Ask for gzip and decode an answer whose Content-Encoding is gzip, dropping its
  // Content-Encoding and Content-Length, so callers see decoded bodies. Other codings are
  // handed over as they came, with their headers.
  bool gzip = true;
  // A (decoded) body larger than this breaks off rather than exhausting memory.
  size_t maxBody = size_t(256) << 20;
  // End the exchange as soon as the final answer's header is complete; its body is not read
  // (the connection is then closed rather than reused). For callers that only look at the
  // status.
  bool headerOnly = false;
};

struct ClientResult {
  // No answer: the URL did not parse, the connection failed, the time limit passed before the
  // final answer's header was complete, too many redirects, not HTTP. The text names the
  // method, the URL and what failed: Get "http://h/p": <why>.
  lexkit::Err err;
  // With an empty err: the final answer's status and header fields (names as received).
  int status = 0;
  Headers headers;
  std::string body;
  // The answer arrived but its body broke off (time limit, reset, truncated or corrupt gzip,
  // too large): body holds what came before, the text says why.
  lexkit::Err bodyErr;
};

class Client {
 public:
  // The process-wide client; its thread starts on first use and lives as long as the process.
  static Client& Default();

  // Runs one exchange; the awaiting coroutine resumes on its own executor. Never throws for
  // a failed exchange: failures are in the result.
  boost::asio::awaitable<ClientResult> Do(ClientRequest req);

  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  struct impl;

 private:
  Client();
  impl* impl_;  // lives for the whole process, like the thread that uses it
};

}  // namespace quenzo::http
