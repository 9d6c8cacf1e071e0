// The HTTP server's limits: how long a client may take over each part of an exchange, how
// many connections are served at once, how large a request may be, and how long a stop waits
// for requests in flight. Every default lives here; the command line may override the
// time-outs and the connection cap.
//
// The time-outs are the ones operators know from nginx, with nginx's defaults and meanings:
// a slow or silent client costs a descriptor and a coroutine for at most this long, so a few
// thousand of them cannot hold the process for ever.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace quenzo::http {

struct ServerLimits {
  // The whole request head (request line and header fields) must have arrived this long after
  // the connection was accepted or, on a kept-alive connection, after the first byte of the
  // request. The connection is closed otherwise, without a reply (nginx's
  // client_header_timeout).
  std::chrono::milliseconds headerTimeout = std::chrono::seconds(60);
  // A kept-alive connection on which no byte of a next request arrives for this long after a
  // reply is closed (nginx's keepalive_timeout).
  std::chrono::milliseconds idleTimeout = std::chrono::seconds(75);
  // The longest pause between two reads of a request body (nginx's client_body_timeout).
  std::chrono::milliseconds bodyTimeout = std::chrono::seconds(60);
  // The longest pause between two writes of a reply: a client that stops reading is dropped
  // after this long (nginx's send_timeout).
  std::chrono::milliseconds sendTimeout = std::chrono::seconds(60);
  // Client connections served at once; the ones beyond wait in the listen backlog, unread,
  // until a connection closes. 0 means a third of the process's descriptor limit (after a few
  // for the process itself), so that every connection served can also hold a descriptor for
  // its upstream exchange and one for a cache file.
  int maxConnections = 0;
  // After a stop begins (Server::Shutdown), how long requests in flight have to finish before
  // their connections are cut off. The stop itself takes no longer than this.
  std::chrono::milliseconds shutdownTimeout = std::chrono::seconds(30);
};
// A time-out of zero means none: that part of the exchange may take for ever (and a stop waits
// for every request in flight, however long it takes).

// The request line and header fields together, the blank line that ends them included; a
// longer head is answered 431.
inline constexpr std::size_t kMaxRequestHead = 8192;

// A request body; a longer one is answered 413.
inline constexpr std::uint64_t kMaxRequestBody = 1 << 20;

}  // namespace quenzo::http
