/*
 * Takes the process-wide counters through clears, increments and a direct write, comparing the
 * handler's whole text after each stage.
 */
#include "proxy/metrics.h"

#include <gtest/gtest.h>

namespace quenzo::proxy {
namespace {

std::string report() {
  http::Request r;
  r.method = "POST";  // any method gets the report
  http::Response res = http::ServeSync(HandleMetrics, r);
  // HandleMetrics sets no status, so the initial 0 remains.
  EXPECT_EQ(res.status, 0);
  EXPECT_EQ(res.headers.Values("Content-Type"), std::vector<std::string>{"text/plain"});
  return res.body;
}

TEST(Metrics, ReportCountsAndClears) {
  // The counters are globals, so counts left by earlier code would break the exact match below.
  clearMetrics();
  EXPECT_EQ(report(), "Metrics:\n- Total Requests: 0\n- Cache Hits: 0\n- Cache Misses: 0\n");
  incrementMetric(totalRequests);
  incrementMetric(cacheMisses);
  incrementMetric(totalRequests);
  incrementMetric(cacheHits);
  EXPECT_EQ(report(), "Metrics:\n- Total Requests: 2\n- Cache Hits: 1\n- Cache Misses: 1\n");
  {
    // This scope must end before report() runs: its handler locks the same non-recursive mutex and
    // would deadlock.
    std::lock_guard<std::mutex> lock(metricsMutex);
    totalRequests = INT64_MAX;
  }
  EXPECT_EQ(
      report(),
      "Metrics:\n- Total Requests: 9223372036854775807\n- Cache Hits: 1\n- Cache Misses: 1\n");
  clearMetrics();
  EXPECT_EQ(report(), "Metrics:\n- Total Requests: 0\n- Cache Hits: 0\n- Cache Misses: 0\n");
}

}  // namespace
}  // namespace quenzo::proxy
