// Request counters under one lock, and the /metrics report.
//
// The report holds metricsMutex while it reads all three counters and formats the text, so
// what it shows is one moment: totalRequests equals cacheHits + cacheMisses whenever no
// request is between its two increments. Nothing inside the locked sections can block or
// suspend (the report handler does not co_await while holding the lock).
#include "proxy/metrics.h"

#include <cinttypes>
#include <cstdio>

namespace quenzo::proxy {

std::mutex metricsMutex;
int64_t totalRequests = 0;
int64_t cacheHits = 0;
int64_t cacheMisses = 0;

void incrementMetric(int64_t& counter) {
  std::lock_guard<std::mutex> lock(metricsMutex);
  ++counter;
}

void clearMetrics() {
  std::lock_guard<std::mutex> lock(metricsMutex);
  totalRequests = 0;
  cacheHits = 0;
  cacheMisses = 0;
}

boost::asio::awaitable<http::Response> HandleMetrics(http::Request&) {
  http::Response res;
  {
    std::lock_guard<std::mutex> lock(metricsMutex);
    char text[160];
    int n = std::snprintf(text, sizeof text,
                          "Metrics:\n- Total Requests: %" PRId64 "\n- Cache Hits: %" PRId64
                          "\n- Cache Misses: %" PRId64 "\n",
                          totalRequests, cacheHits, cacheMisses);
    res.body.assign(text, static_cast<size_t>(n));
  }
  res.headers.Set("Content-Type", "text/plain");
  co_return res;
}

}  // namespace quenzo::proxy
