// /health: pings every upstream at once and reports, as JSON, which ones answered 200 and how
// long each took.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "http/message.h"

namespace quenzo::health {

// One upstream's record; JSON keys "upstream", "reachable", "latency", "error" in this order,
// "error" left out when empty.
struct UpstreamHealth {
  std::string Upstream;    // as configured, before any scheme is added
  bool Reachable = false;  // the ping got an answer with status 200
  int64_t Latency = 0;     // nanoseconds from just before the ping until its outcome
  std::string Error;       // why not reachable: the client's error text, or "<nil>" for an
                           // answer with another status; empty when reachable
};

// The ping URL: the upstream as it is when it begins with "http://" or "https://", else the
// upstream with every leading and trailing '/' removed after "http://"; then the ping path.
std::string pingURL(std::string_view upstream, std::string_view pingPath);

// Pings one upstream with the shared client (no headers of its own, redirects followed, at
// most 10 seconds; only the answer's status is looked at). Upstream is left empty.
boost::asio::awaitable<UpstreamHealth> checkUpstream(std::string upstream, std::string pingPath);

// Pings all upstreams at once and returns their records in the order the pings finished.
boost::asio::awaitable<std::vector<UpstreamHealth>> checkUpstreamsHealth(
    std::vector<std::string> upstreams, std::string pingPath);

// The reply body: a JSON array of the records and a line feed. Strings are escaped as JSON
// requires, and "<", ">", "&", U+2028 and U+2029 as \u003c, \u003e, \u0026, \u2028, \u2029;
// bytes that are not valid UTF-8 become U+FFFD, one per byte.
std::string EncodeHealth(const std::vector<UpstreamHealth>& records);

// The handler of "/health": any method, the query ignored; 200 with "application/json".
http::Handler GetHealthHandler(std::vector<std::string> upstreams, std::string pingPath);

}  // namespace quenzo::health
