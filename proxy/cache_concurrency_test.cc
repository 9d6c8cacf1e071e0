// Many threads reading, writing and purging the cache at once, and counting requests while the
// report is read. Run under ThreadSanitizer as well (label "concurrency").
#include <array>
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

  // Writers go on past their rounds until every reader has seen enough whole entries, so the
  // readers read while writes and purges run by construction, whatever the scheduler does.
  constexpr long kHitsPerReader = 50;
  std::atomic<int> writersLeft{kWriters}, readersSatisfied{0};
  std::atomic<long> torn{0}, hits{0};
  ::testing::internal::CaptureStderr();  // writes racing a purge log their failures
  ::testing::internal::CaptureStdout();
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w)
    threads.emplace_back([&, w] {
      for (int round = 0; round < kRounds || readersSatisfied < kReaders; ++round)
        for (const auto& p : paths)
          saveToCache(p, body(w * kRounds + round, kSize), body(w + round, kSize / 2), "text/css");
      --writersLeft;
    });
  for (int r = 0; r < kReaders; ++r)
    threads.emplace_back([&] {
      long mine = 0;
      while (writersLeft > 0)
        for (const auto& p : paths) {
          CacheEntry e = loadFromCache(p);
          if (!e.found) continue;
          ++hits;
          if (++mine == kHitsPerReader) ++readersSatisfied;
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
  EXPECT_GE(hits.load(), kReaders * kHitsPerReader);

  // Every aside tree goes away, and no temporary file is left in the live cache. The trees are
  // deleted by detached threads; the bound is only there to end a hang before ctest's does.
  bool asideLeft = true;
  for (int i = 0; i < 24000 && asideLeft; ++i) {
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
  constexpr int kCounters = 4, kReads = 50;
  // Counting and reading interleave by construction, not by the scheduler's grace: counters run
  // until the reader is done, and the reader reads only after every counter has counted since its
  // last read, so every read lands between counts of every thread.
  std::atomic<bool> stop{false};
  std::array<std::atomic<long>, kCounters> counted{};
  std::vector<std::thread> threads;
  for (int t = 0; t < kCounters; ++t)
    threads.emplace_back([&, t] {
      for (long i = 0; !stop.load(std::memory_order_relaxed); ++i) {
        incrementMetric(totalRequests);
        incrementMetric((i + t) % 2 ? cacheHits : cacheMisses);
        counted[t].store(i + 1, std::memory_order_release);
      }
    });
  auto waitForEveryCounterPast = [&](const std::array<long, kCounters>& seen) {
    for (int t = 0; t < kCounters; ++t)
      while (counted[t].load(std::memory_order_acquire) <= seen[t]) std::this_thread::yield();
  };
  std::array<long, kCounters> seen{};
  waitForEveryCounterPast(seen);
  for (int read = 0; read < kReads; ++read) {
    for (int t = 0; t < kCounters; ++t) seen[t] = counted[t].load(std::memory_order_acquire);
    http::Request r;
    std::string text = http::ServeSync(HandleMetrics, r).body;
    long long total = 0, h = 0, m = 0;
    if (std::sscanf(text.c_str(),
                    "Metrics:\n- Total Requests: %lld\n- Cache Hits: %lld\n- Cache Misses: %lld\n",
                    &total, &h, &m) != 3) {
      ADD_FAILURE() << "not a report: " << text;
      break;  // the counters must still be stopped and joined
    }
    // At most one request per counting thread is between its two increments.
    EXPECT_GE(total, h + m);
    EXPECT_LE(total - (h + m), kCounters);
    waitForEveryCounterPast(seen);
  }
  stop = true;
  for (auto& t : threads) t.join();
  long expected = 0;
  for (auto& c : counted) expected += c.load();
  std::lock_guard<std::mutex> lock(metricsMutex);
  EXPECT_EQ(totalRequests, expected);
  EXPECT_EQ(cacheHits + cacheMisses, totalRequests);
}

}  // namespace
}  // namespace quenzo::proxy
