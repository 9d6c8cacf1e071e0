// The request counters of the proxy and their report.
#pragma once

#include <cstdint>
#include <mutex>

#include "http/message.h"

namespace quenzo::proxy {

// Guards the three counters below: every read and every write of them holds it. No other lock
// is ever taken while it is held.
extern std::mutex metricsMutex;

// GET requests accepted by the proxy handler since start or the last successful purge, and how
// many of them were answered from the cache or went to the upstreams.
extern int64_t totalRequests;
extern int64_t cacheHits;
extern int64_t cacheMisses;

// Adds one to counter (one of the three above) under metricsMutex.
void incrementMetric(int64_t& counter);

// Sets all three counters to zero in one locked section.
void clearMetrics();

// The handler of "/metrics": the three counters as one consistent snapshot, as plain text
// ("Content-Type: text/plain"). Any method and query.
boost::asio::awaitable<http::Response> HandleMetrics(http::Request& r);

}  // namespace quenzo::proxy
