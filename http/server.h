// The HTTP/1.1 server.
#pragma once

#include <memory>
#include <string>

#include "http/limits.h"
#include "http/router.h"
#include "lexkit/err.h"

namespace quenzo::http {

// Serves every connection with a router, on one thread per core, until the server fails or
// is stopped in order:
//
//   Server server(router, limits);
//   if (auto err = server.Listen(":6000")) ...;   // a malformed or unusable address
//   if (auto err = server.Serve()) ...;           // failed; empty once a stop has run its course
//
// Shutdown, from any thread, stops in order: no new connections are accepted, connections
// waiting for a request are closed, and requests in flight are answered (their replies say
// the connection closes) within limits.shutdownTimeout; whatever is still busy then is cut
// off. Serve returns when the last connection has closed or the time limit has passed.
//
// limits bounds how long each part of an exchange may take and how many connections are
// served at once (see ServerLimits). The router must outlive the server.
class Server {
 public:
  explicit Server(const Router& router, const ServerLimits& limits = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Listens on address ("host:port"; an empty host means every local interface, IPv6 and
  // IPv4); the failure when it cannot.
  [[nodiscard]] lexkit::Err Listen(const std::string& address);

  // Serves until the server fails, returning that failure (an accept error that retrying
  // cannot cure), or until a stop has run its course, returning empty. Called once, after
  // Listen succeeded.
  [[nodiscard]] lexkit::Err Serve();

  // Begins the orderly stop. Safe from any thread at any time, before Serve too (Serve then
  // returns at once); later calls change nothing.
  void Shutdown();

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

}  // namespace quenzo::http
