/*
 * Exercises the disk cache from path construction to purging, mostly by comparing results with
 * exact strings and real files. The path and request tests at the top are pure: they build paths
 * or parse targets and touch no disk. The later tests share a fixture that gives a test its own
 * temporary root with the cache directory one level below it, so a tree set aside by a purge lands
 * inside the root, where the test can watch it go. Two pieces of process-wide state matter:
 * MinifiedContentTypes, which decides the body a load returns and is refilled in SetUp, and the
 * request counters, which the purge handler test sets under their mutex.
 */
#include "proxy/cache.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "http/path.h"
#include "proxy/metrics.h"

namespace quenzo::proxy {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// ---- Entry paths ----

struct PathCase {
  // The first four are cachePath's arguments in its own order; an empty want means that the parts
  // yield no entry.
  std::string dir, host, query, path, want;
};

// Rows with a NUL need the s suffix, since a plain literal would end at the NUL when converted to
// std::string. The host "../../etc" shows the cleaning: as a rooted path it becomes "/etc", so the
// entry begins at .cache/etc. In the last row the ".." removes the element holding the NUL, which
// leaves the ordinary path .cache/h/b.
TEST(CachePath, Table) {
  const PathCase cases[] = {
      {".cache", "localhost:6000", "v=3", "/modules/app/main.css",
       ".cache/localhost_6000/v=3/modules/app/main.css"},
      {".cache", "localhost:6000", "", "/modules/app/main.css",
       ".cache/localhost_6000/modules/app/main.css"},
      {".cache/", "h", "a:b", "/modules/x:y.js", ".cache/h/a_b/modules/x_y.js"},
      {"/var/c:d//", "[::1]:80", "", "/modules/a", "/var/c:d/[__1]_80/modules/a"},
      {".", "h", "", "/modules/a", "h/modules/a"},
      {"", "h", "", "/modules/a", "h/modules/a"},
      {"/", "h", "", "/modules/a", "/h/modules/a"},
      {"../c/./d/..", "h", "", "/modules/a", "../c/h/modules/a"},
      // Hostile parts stay inside their own level.
      {".cache", "..", "", "/modules/a.js", ".cache/modules/a.js"},
      {".cache", "../../etc", "", "/modules/a.js", ".cache/etc/modules/a.js"},
      {".cache", "/etc", "", "/passwd", ".cache/etc/passwd"},
      {".cache", "h", "../../x", "/modules/a.js", ".cache/h/x/modules/a.js"},
      {".cache", "h", "/..//../", "/modules/a.js", ".cache/h/modules/a.js"},
      {".cache", "h", "..%2F..%2Fx", "/modules/a.js", ".cache/h/..%2F..%2Fx/modules/a.js"},
      {".cache", "h", "", "/modules/../../../../etc/passwd", ".cache/h/etc/passwd"},
      {".cache", "h", "", "../../a", ".cache/h/a"},
      {".cache", "h", "", "/modules/..\\..\\x", ".cache/h/modules/..\\..\\x"},
      {".cache", "h", "", "//modules///a//", ".cache/h/modules/a"},
      {".cache", "h", ".", "/modules/./a.js", ".cache/h/modules/a.js"},
      // The query is a directory level above the path, so these two share an entry.
      {".cache", "h", "modules", "/a.js", ".cache/h/modules/a.js"},
      {".cache", "h", "", "/modules/a.js", ".cache/h/modules/a.js"},
      // Nothing contributes: no entry (its files would lie beside the cache directory).
      {".cache", "", "", "", ""},
      {".cache", "..", "/", "/..", ""},
      // A NUL byte is kept, never cut at: the entry is then unusable.
      {".cache", "h\0x"s, "", "/a", ".cache/h\0x/a"s},
      {".cache", "h", "", "/a\0/../b"s, ".cache/h/b"},
  };
  for (const auto& c : cases) {
    // PrintToString writes a NUL as an escape, so a failing row can be identified from the log.
    SCOPED_TRACE(::testing::PrintToString(c.dir + "|" + c.host + "|" + c.query + "|" + c.path));
    EXPECT_EQ(cachePath(c.dir, c.host, c.query, c.path), c.want);
  }
}

// Every combination of hostile parts gives "" or a path strictly below the cache directory
// with no element that could move it elsewhere.
TEST(CachePath, AlwaysInsideTheCacheDirectory) {
  // These 16 values are used for host, query and path alike, which gives 16 * 16 * 16 = 4096
  // combinations for one directory and 12288 for the three.
  const std::string hostile[] = {"",       "..",           "../..", "/",      "/..",    "a/../..",
                                 "./../x", "x/../../../y", "..:..", "\\..\\", "%2e%2e", "a\0b"s,
                                 "//",     "C:/x",         "...",   ". /.."};
  for (const std::string dir : {".cache", "/tmp/q/c", "."}) {
    // The expected prefix has to be the cleaned directory, because cachePath's results start with
    // that form and not with the spelling passed in.
    const std::string base = http::CleanPath(dir);
    for (const auto& host : hostile)
      for (const auto& query : hostile)
        for (const auto& path : hostile) {
          std::string p = cachePath(dir, host, query, path);
          // An empty result is allowed here: it is the answer when the three parts clean away to
          // nothing, as with three empty strings.
          if (p.empty()) continue;
          std::string rel = p;
          // For "." the result carries no "./" prefix ("h/modules/a" in the table above), so the
          // whole path is already the relative part.
          if (base != ".") {
            // The slash belongs to the comparison: without it a sibling such as ".cachex/a" would
            // pass as lying inside ".cache".
            ASSERT_EQ(p.compare(0, base.size() + 1, base + "/"), 0) << p;
            rel = p.substr(base.size() + 1);
          }
          ASSERT_FALSE(rel.empty());
          // Colons are checked below the cache directory alone, because the directory's own name
          // may keep one, as "/var/c:d" does.
          ASSERT_EQ(rel.find(':'), std::string::npos) << p;
          ASSERT_NE(rel[0], '/') << p;
          // Splits rel at the slashes. The bound is <= so that a trailing slash yields a final
          // empty element and fails: for "h/", i goes 0, then 2, which equals the size, and el is
          // "". For "h/a" the elements are "h" and "a", and i = 4 ends the loop.
          for (size_t i = 0, j; i <= rel.size(); i = j + 1) {
            j = rel.find('/', i);
            // Without this, j + 1 would wrap npos round to 0 and the loop would start over for
            // ever.
            if (j == std::string::npos) j = rel.size();
            std::string el = rel.substr(i, j - i);
            ASSERT_TRUE(el != "" && el != "." && el != "..") << ::testing::PrintToString(p);
          }
        }
  }
}

// Requests are built from the raw target because the decoded path alone cannot tell "%2F" from a
// real separator.
TEST(CacheableRequest, EncodedSeparatorsAndNulBypassTheCache) {
  const struct {
    std::string target, host;
    bool want;
  } cases[] = {
      {"/modules/app/main.js", "h", true},
      {"/modules/a%20b.js?x=%2F%00", "h", true},  // the raw query is never decoded
      {"/modules/app%2Fmain.js", "h", false},
      {"/modules/app%2fmain.js", "h", false},
      {"/modules/app%5Cmain.js", "h", false},
      {"/modules/app%5cmain.js", "h", false},
      {"/modules/a%00.js", "h", false},
      {"/modules/a.js", "h\0"s, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    http::Request r;
    // An Err is true when it holds an error, so ASSERT_FALSE here and below means that the call
    // succeeded.
    ASSERT_FALSE(http::ParseRequestTarget(c.target, r));
    // Set after parsing, directly on the request, so the case with a NUL in the host does not
    // depend on any header parsing.
    r.host = c.host;
    EXPECT_EQ(cacheableRequest(r), c.want);
  }
  EXPECT_FALSE(cacheableEntry(""));
  EXPECT_FALSE(cacheableEntry("c/a\0b"s));
  EXPECT_TRUE(cacheableEntry("c/a"));
}

// ---- Reading and writing entries ----

class CacheDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep test processes running side by side out of each
    // other's directories.
    root_ = fs::temp_directory_path() /
            ("quenzo-cache-test-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that died early may have left a directory behind under a reused process id.
    fs::remove_all(root_);
    fs::create_directories(root_);
    dir_ = (root_ / "cache").string();
    ASSERT_FALSE(mkdirAll(dir_, 0777));
    // Some tests clear this global set to force the fetched body, so it must be filled again
    // before the next one.
    MinifiedContentTypes = {"text/css", "application/javascript"};
    // The umask can be read only by setting it, so it is swapped for 0 and put back at once. The
    // expected permission bits are computed from it.
    umask_ = ::umask(0);
    ::umask(umask_);
  }
  void TearDown() override {
    MinifiedContentTypes.clear();
    // Wait for background deletions before removing the root under them.
    waitForNoAside();
    fs::remove_all(root_);
  }

  // A file that cannot be opened reads as "", the same as an empty file, so a comparison with ""
  // would not prove that the file exists.
  static std::string read(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  // The mask drops the file type and keeps the permission bits: 0100755 becomes 0755. After a
  // failed stat the zeroed struct makes the result 0.
  static mode_t mode(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }
  // Direct children only, as a sorted set, so the order in which the directory is listed does not
  // matter.
  std::set<std::string> names(const std::string& dir) const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
  }
  // True once no "<name>.old-..." sibling is left beside the cache directory. The deletion
  // runs on a thread of its own; the minute only bounds a hang, it does not time the deletion.
  bool waitForNoAside() const {
    // The steady clock keeps the bound correct even if the system time is changed during the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      bool found = false;
      for (const auto& e : fs::directory_iterator(root_))
        if (e.path().filename().string().find(".old-") != std::string::npos) found = true;
      if (!found) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  fs::path root_;
  std::string dir_;
  mode_t umask_ = 022;
};

TEST_F(CacheDir, RoundTripServesTheVariantOfTheCurrentSettings) {
  const std::string p = cachePath(dir_, "localhost:6000", "v=3", "/modules/app/main.css");
  // The processed body comes before the fetched one in the argument list; swapping them would
  // still compile.
  saveToCache(p, "a{b:c}", "a { b: c }", "text/css");
  EXPECT_EQ(read(p), "a { b: c }");
  EXPECT_EQ(read(p + ".min~"), "a{b:c}");
  EXPECT_EQ(read(p + ".headers~"), "text/css");
  // Whole files only: no temporary file is left beside the entry.
  EXPECT_EQ(names(fs::path(p).parent_path()),
            (std::set<std::string>{"main.css", "main.css.headers~", "main.css.min~"}));
  // With a umask of 022 this expects 0755.
  EXPECT_EQ(mode(p), 0777 & ~umask_);
  EXPECT_EQ(mode(fs::path(p).parent_path().string()), 0777 & ~umask_);

  CacheEntry e = loadFromCache(p);
  EXPECT_TRUE(e.found);
  EXPECT_EQ(e.body, "a{b:c}");
  EXPECT_EQ(e.contentType, "text/css");

  MinifiedContentTypes.clear();  // as after a restart without css in min
  e = loadFromCache(p);
  // Nothing was rewritten in between: the variant is chosen at load time, from the stored type and
  // the current set.
  EXPECT_TRUE(e.found);
  EXPECT_EQ(e.body, "a { b: c }");

  // A rewrite replaces every file.
  saveToCache(p, "x", "y", "text/plain; charset=utf-8");
  // The set is still empty here, so the fetched body "y" is the one expected.
  e = loadFromCache(p);
  EXPECT_EQ(e.body, "y");
  EXPECT_EQ(e.contentType, "text/plain; charset=utf-8");
}

// The found flag alone separates an entry with empty contents from a miss, so empty files must
// count as successful reads.
TEST_F(CacheDir, EmptyContentTypeAndEmptyBodies) {
  const std::string p = cachePath(dir_, "h", "", "/modules/empty");
  saveToCache(p, "", "", "");
  CacheEntry e = loadFromCache(p);
  EXPECT_TRUE(e.found);
  EXPECT_EQ(e.body, "");
  EXPECT_EQ(e.contentType, "");
}

TEST_F(CacheDir, IncompleteEntriesAreMisses) {
  const std::string p = cachePath(dir_, "h", "", "/modules/a.js");
  EXPECT_FALSE(loadFromCache(p).found);  // nothing yet
  saveToCache(p, "min", "fetched", "application/javascript");
  fs::remove(p + ".min~");
  EXPECT_FALSE(loadFromCache(p).found);  // minified type, processed body gone
  MinifiedContentTypes.clear();
  EXPECT_TRUE(loadFromCache(p).found);  // the fetched body is still there
  // The stored type is needed for either variant, so losing this file makes the entry a miss even
  // though the fetched body remains.
  fs::remove(p + ".headers~");
  EXPECT_FALSE(loadFromCache(p).found);
}

TEST_F(CacheDir, AnEntryThatIsADirectoryCannotBeWritten) {
  const std::string inner = cachePath(dir_, "h", "", "/modules/app/main.css");
  saveToCache(inner, "m", "f", "text/css");
  // Saving main.css has already created "app" as a directory, and this entry's body file would
  // need that same name.
  const std::string p = cachePath(dir_, "h", "", "/modules/app");
  MinifiedContentTypes.clear();
  ::testing::internal::CaptureStderr();
  saveToCache(p, "m", "f", "text/plain");
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("Error saving to cache: write " + p + ": is a directory\n"), std::string::npos)
      << log;
  // The type file can still be written beside the directory as "app.headers~", so the miss has to
  // come from reading the body.
  EXPECT_FALSE(loadFromCache(p).found);
  EXPECT_TRUE(fs::is_directory(p));
  EXPECT_EQ(read(inner), "f");  // the entries below are untouched
}

TEST_F(CacheDir, FailuresAreLoggedStepByStep) {
  // A file where the entry's directory should be: all four steps fail, each logged.
  std::ofstream(dir_ + "/h") << "in the way";
  const std::string p = cachePath(dir_, "h", "", "/modules/a.css");
  ::testing::internal::CaptureStderr();
  saveToCache(p, "m", "f", "text/css");
  std::string log = ::testing::internal::GetCapturedStderr();
  size_t lines = 0;
  // Searching again from i + 1 steps past the match just counted. Four are expected: the
  // directory, the type file and the two bodies.
  for (size_t i = log.find("Error saving to cache: "); i != std::string::npos;
       i = log.find("Error saving to cache: ", i + 1))
    ++lines;
  EXPECT_EQ(lines, 4u) << log;
  // The message names the component that blocked the way, "/h", and not the deeper directory that
  // was asked for.
  EXPECT_NE(log.find("mkdir " + dir_ + "/h: not a directory"), std::string::npos) << log;
  EXPECT_EQ(read(dir_ + "/h"), "in the way");
}

// A NUL byte in a decoded path would cut the path short in open(2): "a\0b" would read and
// write the entry "a". Such an entry must be a miss and must not touch "a".
TEST_F(CacheDir, NulBytesNeverReachTheFileSystem) {
  const std::string a = cachePath(dir_, "h", "", "/modules/a");
  saveToCache(a, "min-a", "fetched-a", "text/css");
  const std::string withNul = cachePath(dir_, "h", "", "/modules/a\0b"s);
  // Confirms that cachePath kept the NUL; had it cut the path there, the checks below would be
  // about entry "a" itself.
  ASSERT_EQ(withNul, a + "\0b"s);

  EXPECT_FALSE(loadFromCache(withNul).found);
  ::testing::internal::CaptureStderr();
  saveToCache(withNul, "evil-min", "evil", "text/css");
  std::string log = ::testing::internal::GetCapturedStderr();
  // The log shows the NUL as the four characters \x00. The NUL sits in the last path element here,
  // so the parent directory is valid and the refusals expected are those of the three files.
  EXPECT_NE(log.find("Error saving to cache: open " + a + "\\x00b.headers~: invalid argument"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Error saving to cache: open " + a + "\\x00b: invalid argument"),
            std::string::npos);
  EXPECT_NE(log.find("Error saving to cache: open " + a + "\\x00b.min~: invalid argument"),
            std::string::npos);
  CacheEntry e = loadFromCache(a);
  EXPECT_EQ(e.body, "min-a");
  EXPECT_EQ(e.contentType, "text/css");
  EXPECT_EQ(read(a), "fetched-a");
  EXPECT_EQ(names(fs::path(a).parent_path()), (std::set<std::string>{"a", "a.headers~", "a.min~"}));

  // NUL in the host: even the directory step refuses.
  const std::string hostNul = cachePath(dir_, "h\0"s, "", "/modules/a");
  ::testing::internal::CaptureStderr();
  saveToCache(hostNul, "x", "x", "text/css");
  log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("Error saving to cache: mkdir " + dir_ + "/h\\x00/modules: invalid argument"),
            std::string::npos)
      << log;
  EXPECT_FALSE(loadFromCache(hostNul).found);
  EXPECT_EQ(read(a), "fetched-a");
}

// Appending the suffixes to an empty path would give ".headers~" and ".min~" in the working
// directory, which is why those two names are checked.
TEST_F(CacheDir, NoEntryPathNoFiles) {
  EXPECT_FALSE(loadFromCache("").found);
  ::testing::internal::CaptureStderr();
  saveToCache("", "m", "f", "text/css");
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("Error saving to cache: "), std::string::npos);
  EXPECT_FALSE(fs::exists(".headers~"));
  EXPECT_FALSE(fs::exists(".min~"));
}

TEST_F(CacheDir, MkdirAll) {
  EXPECT_FALSE(mkdirAll(dir_, 0777));  // existing: fine
  // Doubled and trailing slashes must not count as empty directory names.
  EXPECT_FALSE(mkdirAll(dir_ + "/a//b/c/", 0777));
  EXPECT_TRUE(fs::is_directory(dir_ + "/a/b/c"));
  std::ofstream(dir_ + "/file") << "x";
  lexkit::Err err = mkdirAll(dir_ + "/file", 0777);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "mkdir " + dir_ + "/file: not a directory");
  // The error names the existing file in the way, not the "sub" below it.
  err = mkdirAll(dir_ + "/file/sub", 0777);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "mkdir " + dir_ + "/file: not a directory");
}

// ---- Purge ----

TEST_F(CacheDir, PurgeEmptiesTheDirectoryAndDeletesTheOldTree) {
  const std::string p = cachePath(dir_, "h", "", "/modules/a.css");
  saveToCache(p, "m", "f", "text/css");
  ASSERT_FALSE(purgeCache(dir_ + "/"));  // trailing separators are ignored
  EXPECT_TRUE(fs::is_directory(dir_));
  EXPECT_TRUE(fs::is_empty(dir_));
  // The fixture made this directory with 0777, so under a umask such as 002 the mode would change
  // from 0775 to 0755. Under 022 both come out as 0755.
  EXPECT_EQ(mode(dir_), 0755 & ~umask_);
  // Entries written after the purge are not touched by the deletion of the old tree.
  saveToCache(p, "m2", "f2", "text/css");
  // The wait comes after the new save on purpose: the old tree may still be under deletion while
  // the entry is written.
  EXPECT_TRUE(waitForNoAside());
  EXPECT_EQ(loadFromCache(p).body, "m2");
  // Nothing but the cache directory is left beside it.
  EXPECT_EQ(names(root_.string()), (std::set<std::string>{"cache"}));
}

TEST_F(CacheDir, PurgeCreatesAMissingDirectory) {
  fs::remove_all(dir_);
  ASSERT_FALSE(purgeCache(dir_));
  EXPECT_TRUE(fs::is_directory(dir_));
  EXPECT_EQ(mode(dir_), 0755 & ~umask_);
}

TEST_F(CacheDir, FailedPurgeLeavesTheCacheAsItWas) {
  // The aside name ("<name>.old-<19 digits>") is too long for the file system.
  const std::string longDir = (root_ / std::string(240, 'c')).string();
  // 240 characters fit the usual limit of 255 bytes for a file name, but the aside name needs 240
  // + 5 + 19 = 264, so the rename fails while the directory itself can be created.
  ASSERT_FALSE(mkdirAll(longDir, 0777));
  const std::string p = cachePath(longDir, "h", "", "/modules/a.css");
  saveToCache(p, "m", "f", "text/css");
  lexkit::Err err = purgeCache(longDir);
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("rename " + longDir + " " + longDir + ".old-"), std::string::npos)
      << err.Message();
  EXPECT_NE(err.Message().find(": file name too long"), std::string::npos) << err.Message();
  // The rename comes before the re-creation and the deletion, so when it fails the entry is still
  // in its place.
  EXPECT_EQ(loadFromCache(p).body, "m");
}

TEST_F(CacheDir, PurgeHandler) {
  {
    // The block releases the mutex before the handler runs; the handler resets these counters, and
    // a std::mutex must not be locked twice by one thread.
    std::lock_guard<std::mutex> lock(metricsMutex);
    totalRequests = 3, cacheHits = 1, cacheMisses = 2;
  }
  http::Handler purge = GetPurgeCacheHandler(dir_);
  http::Request r;
  r.method = "DELETE";  // any method
  ASSERT_FALSE(http::ParseRequestTarget("/purge?x=1", r));
  ::testing::internal::CaptureStdout();
  http::Response res = http::ServeSync(purge, r);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "cache cleared\r\n");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "cache cleared");
  EXPECT_FALSE(res.headers.Has("Content-Type"));  // the server detects plain text
  {
    std::lock_guard<std::mutex> lock(metricsMutex);
    EXPECT_EQ(totalRequests + cacheHits + cacheMisses, 0);
    // Set to non-zero values again so that a reset by the failing purge below would show.
    totalRequests = 3, cacheHits = 1, cacheMisses = 2;
  }

  const std::string longDir = (root_ / std::string(240, 'd')).string();
  ASSERT_FALSE(mkdirAll(longDir, 0777));
  http::Handler failing = GetPurgeCacheHandler(longDir);
  ::testing::internal::CaptureStdout();
  res = http::ServeSync(failing, r);
  std::string out = ::testing::internal::GetCapturedStdout();
  // With a start position of 0, rfind can match only at the beginning, which makes this a prefix
  // test.
  EXPECT_EQ(out.rfind("error clearing cache: rename " + longDir, 0), 0u) << out;
  EXPECT_TRUE(out.ends_with(": file name too long\r\n")) << out;
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.body, "error purging cache");
  EXPECT_FALSE(res.headers.Has("Content-Type"));
  std::lock_guard<std::mutex> lock(metricsMutex);
  // A failed purge leaves the counters alone, since the entries they describe are still being
  // served.
  EXPECT_EQ(totalRequests, 3);
  EXPECT_EQ(cacheHits, 1);
  EXPECT_EQ(cacheMisses, 2);
}

}  // namespace
}  // namespace quenzo::proxy
