// Many threads reading, writing and purging the cache at once, and counting requests while the
// report is read. Run under ThreadSanitizer as well (label "concurrency").
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "proxy/cache.h"
#include "proxy/metrics.h"

namespace quenzo::proxy {
namespace {

namespace fs = std::filesystem;

// A body of one repeated letter: a reader can tell a whole body from a torn one.
std::string body(int version, size_t size) {
  return std::string(size, char('a' + version % 26));
}

bool whole(const std::string& b, size_t size) {
  return b.size() == size && b.find_first_not_of(b.empty() ? 'a' : b[0]) == std::string::npos;
}

TEST(CacheConcurrency, ReadersSeeWholeEntriesWhileWritersAndPurgesRun) {
  const fs::path root =
      fs::temp_directory_path() / ("quenzo-cache-conc-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root);
  const std::string dir = (root / "cache").string();
  ASSERT_FALSE(mkdirAll(dir, 0777));
  MinifiedContentTypes = {"text/css"};  // written before the threads start

  constexpr size_t kSize = 48 * 1024;
  constexpr int kEntries = 4, kWriters = 3, kReaders = 3, kRounds = 60;
  std::vector<std::string> paths;
  for (int i = 0; i < kEntries; ++i)
    paths.push_back(
        cachePath(dir, "localhost:6000", "", "/modules/e" + std::to_string(i) + ".css"));

  std::atomic<int> writersLeft{kWriters};
  std::atomic<long> torn{0}, hits{0};
  ::testing::internal::CaptureStderr();  // writes racing a purge log their failures
  ::testing::internal::CaptureStdout();
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w)
    threads.emplace_back([&, w] {
      for (int round = 0; round < kRounds; ++round)
        for (const auto& p : paths)
          saveToCache(p, body(w * kRounds + round, kSize), body(w + round, kSize / 2), "text/css");
      --writersLeft;
    });
  for (int r = 0; r < kReaders; ++r)
    threads.emplace_back([&] {
      while (writersLeft > 0)
        for (const auto& p : paths) {
          CacheEntry e = loadFromCache(p);
          if (!e.found) continue;
          ++hits;
          if (!whole(e.body, kSize) || e.contentType != "text/css") ++torn;
        }
    });
  threads.emplace_back([&] {
    while (writersLeft > 0) {
      EXPECT_FALSE(purgeCache(dir));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  for (auto& t : threads) t.join();
  ::testing::internal::GetCapturedStdout();
  ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(torn.load(), 0);
  EXPECT_GT(hits.load(), 0);

  // Every aside tree goes away, and no temporary file is left in the live cache.
  bool asideLeft = true;
  for (int i = 0; i < 2000 && asideLeft; ++i) {
    asideLeft = false;
    for (const auto& e : fs::directory_iterator(root))
      if (e.path().filename() != "cache") asideLeft = true;
    if (asideLeft) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(asideLeft);
  for (const auto& e : fs::recursive_directory_iterator(dir))
    EXPECT_EQ(e.path().filename().string().find(":tmp-"), std::string::npos) << e.path();
  MinifiedContentTypes.clear();
  fs::remove_all(root);
}

TEST(MetricsConcurrency, ReportIsOneSnapshot) {
  clearMetrics();
  constexpr int kCounters = 4, kRequests = 5000;
  std::atomic<int> left{kCounters};
  std::vector<std::thread> threads;
  for (int t = 0; t < kCounters; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRequests; ++i) {
        incrementMetric(totalRequests);
        incrementMetric((i + t) % 2 ? cacheHits : cacheMisses);
      }
      --left;
    });
  long checked = 0;
  while (left > 0) {
    http::Request r;
    std::string text = http::ServeSync(HandleMetrics, r).body;
    long long total = 0, h = 0, m = 0;
    ASSERT_EQ(
        std::sscanf(text.c_str(),
                    "Metrics:\n- Total Requests: %lld\n- Cache Hits: %lld\n- Cache Misses: %lld\n",
                    &total, &h, &m),
        3)
        << text;
    // At most one request per counting thread is between its two increments.
    EXPECT_GE(total, h + m);
    EXPECT_LE(total - (h + m), kCounters);
    ++checked;
  }
  for (auto& t : threads) t.join();
  std::lock_guard<std::mutex> lock(metricsMutex);
  EXPECT_EQ(totalRequests, kCounters * kRequests);
  EXPECT_EQ(cacheHits + cacheMisses, totalRequests);
  EXPECT_GT(checked, 0);
}

}  // namespace
}  // namespace quenzo::proxy
