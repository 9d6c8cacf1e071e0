// Disk cache entries, their paths, and the purge of the whole cache.
//
// Entry paths. Host, query and path come from the client, so each is cleaned on its own as if
// it were rooted: ".." can then only cancel elements of the same part and never climb above
// it, and the joined result stays below the cache directory whatever the parts hold. A ':'
// below the cache directory becomes '_'. That replacement is also what keeps temporary files
// apart from entries: their names contain a ':' (":tmp-<pid>-<n>"), which no entry file can.
//
// NUL bytes. The system calls take C strings, so a path with a NUL byte would be cut short at
// it and name another file (possibly another entry). Such paths are never handed to the
// system: reads miss and writes fail with "invalid argument".
//
// Writes. Each file goes to a fresh temporary file in the same directory and is renamed over
// its final name: rename is atomic within a file system, so readers see whole files only. A
// reader may still see the content-type file of a newer write with the body of an older one,
// or a content-type file whose body is not there yet (a miss); both are entries a later miss
// rewrites.
//
// Purge. The cache directory is renamed aside and re-created, so requests running meanwhile
// either work in the old tree (whose files vanish with it) or in the new one; the old tree is
// deleted by a detached thread that only ever touches the aside path.
#include "proxy/cache.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "http/log.h"
#include "http/path.h"
#include "proxy/metrics.h"

namespace quenzo::proxy {

std::unordered_set<std::string> MinifiedContentTypes;

namespace {

// strerror in the lower-case style of the log ("no such file or directory").
std::string errnoText(int e) {
  char buf[256];
  const char* s = strerror_r(e, buf, sizeof buf);
  std::string m(s);
  if (!m.empty() && m[0] >= 'A' && m[0] <= 'Z' && !(m.size() > 1 && m[1] >= 'A' && m[1] <= 'Z'))
    m[0] = static_cast<char>(m[0] - 'A' + 'a');
  return m;
}

// A path as it may appear in a log line: control bytes (NUL above all) as \xNN.
std::string showPath(std::string_view p) {
  std::string out;
  for (unsigned char c : p) {
    if (c < 0x20 || c == 0x7f) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\x%02x", c);
      out += esc;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

bool hasNul(std::string_view s) {
  return s.find('\0') != std::string_view::npos;
}

lexkit::Err pathError(const char* op, std::string_view path, int e) {
  return lexkit::TextErr(std::string(op) + " " + showPath(path) + ": " + errnoText(e));
}

// The directory part of p: "a/b" -> "a", "b" -> ".", "/b" -> "/".
std::string dirOf(const std::string& p) {
  size_t slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return p.substr(0, slash);
}

// A part of the request cleaned as a rooted path, without its leading '/'; "" when the part
// contributes nothing (empty, or only separators, "." and "..").
std::string cleanPart(std::string_view part) {
  std::string rooted = "/";
  rooted += part;
  return http::CleanPath(rooted).substr(1);
}

// Reads the whole regular file at path; false when it cannot. Entry files are only ever
// replaced by a rename, never written in place, so the size that fstat reports is the size to
// read: the read stops there instead of asking once more for the end of the file.
bool readFile(const std::string& path, std::string& out) {
  if (hasNul(path)) return false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (ok) {
    const size_t size = static_cast<size_t>(st.st_size);
    out.resize(size);
    size_t got = 0;
    while (got < size) {
      ssize_t n = ::read(fd, out.data() + got, size - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        ok = false;
        break;
      }
      if (n == 0) break;  // shorter than it was a moment ago: take what is there
      got += static_cast<size_t>(n);
    }
    out.resize(got);
  }
  ::close(fd);
  return ok;
}

std::atomic<uint64_t> tmpCounter{0};

// Writes data to path (created or replaced, permission bits 0777 before the umask) through a
// temporary file in the same directory, so that path never holds a partial content.
lexkit::Err writeFileAtomic(const std::string& path, std::string_view data) {
  if (hasNul(path)) return pathError("open", path, EINVAL);
  const std::string tmp = dirOf(path) + "/:tmp-" + std::to_string(::getpid()) + "-" +
                          std::to_string(tmpCounter.fetch_add(1, std::memory_order_relaxed));
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0777);
  if (fd < 0) return pathError("open", path, errno);
  int failure = 0;
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failure = errno;
      break;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  if (::close(fd) != 0 && failure == 0) failure = errno;
  if (failure == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) failure = errno;
  if (failure != 0) {
    ::unlink(tmp.c_str());
    return pathError("write", path, failure);
  }
  return {};
}

// Nanoseconds since the epoch, strictly increasing within the process so that two purges in
// the same nanosecond still get different aside names.
int64_t purgeStamp() {
  static std::atomic<int64_t> last{0};
  int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  int64_t prev = last.load();
  int64_t next;
  do {
    next = now > prev ? now : prev + 1;
  } while (!last.compare_exchange_weak(prev, next));
  return next;
}

// Deletes the tree at aside. A request that was writing into the old tree when it was moved
// may add a file while the deletion runs, so a failure is retried before it is logged.
void removeTree(const std::string& aside) {
  std::error_code ec;
  for (int attempt = 0; attempt < 3; ++attempt) {
    ec.clear();
    std::filesystem::remove_all(aside, ec);
    if (!ec) return;
  }
  http::Log("Error deleting the old cache " + showPath(aside) + ": " + ec.message());
}

boost::asio::awaitable<http::Response> purgeReply(std::string dir) {
  http::Response res;
  if (lexkit::Err err = purgeCache(dir)) {
    http::Print("error clearing cache: " + err.Message() + "\r\n");
    res.status = 500;
    res.body = "error purging cache";
    co_return res;
  }
  clearMetrics();
  http::Print("cache cleared\r\n");
  res.status = 200;
  res.body = "cache cleared";
  co_return res;
}

}  // namespace

lexkit::Err mkdirAll(const std::string& dir, mode_t perm) {
  if (hasNul(dir)) return pathError("mkdir", dir, EINVAL);
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return pathError("mkdir", dir, ENOTDIR);
  }
  // Create the parent first, ignoring trailing separators.
  size_t end = dir.size();
  while (end > 1 && dir[end - 1] == '/') --end;
  size_t slash = dir.rfind('/', end - 1);
  if (slash != std::string::npos && slash > 0) {
    size_t pend = slash;
    while (pend > 1 && dir[pend - 1] == '/') --pend;
    if (auto err = mkdirAll(dir.substr(0, pend), perm)) return err;
  }
  if (::mkdir(dir.c_str(), perm) != 0) {
    int e = errno;
    // Someone else may have created it meanwhile (another request, a purge).
    if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return pathError("mkdir", dir, e);
  }
  return {};
}

std::string cachePath(std::string_view cacheDir, std::string_view host, std::string_view rawQuery,
                      std::string_view path) {
  std::string rel;
  for (std::string_view part : {host, rawQuery, path}) {
    std::string c = cleanPart(part);
    if (c.empty()) continue;
    if (!rel.empty()) rel.push_back('/');
    rel += c;
  }
  if (rel.empty()) return {};
  for (char& c : rel)
    if (c == ':') c = '_';
  const std::string base = http::CleanPath(cacheDir.empty() ? std::string_view(".") : cacheDir);
  if (base == ".") return rel;
  if (base == "/") return "/" + rel;
  return base + "/" + rel;
}

bool cacheableEntry(std::string_view entryPath) {
  return !entryPath.empty() && !hasNul(entryPath);
}

bool cacheableRequest(const http::Request& r) {
  if (hasNul(r.path) || hasNul(r.query) || hasNul(r.host)) return false;
  const std::string& raw = r.rawPath;
  for (size_t i = 0; i + 2 < raw.size(); ++i) {
    if (raw[i] != '%') continue;
    char hi = raw[i + 1], lo = static_cast<char>(raw[i + 2] | 0x20);
    if ((hi == '2' && lo == 'f') || (hi == '5' && lo == 'c') || (hi == '0' && lo == '0'))
      return false;
  }
  return true;
}

CacheEntry loadFromCache(const std::string& entryPath) {
  CacheEntry e;
  e.found = loadFromCache(entryPath, e.contentType, e.body);
  if (!e.found) {
    e.body.clear();
    e.contentType.clear();
  }
  return e;
}

bool loadFromCache(const std::string& entryPath, std::string& contentType, std::string& body) {
  if (!cacheableEntry(entryPath)) return false;
  thread_local std::string path;  // the names of the entry's files, built in one buffer
  path.assign(entryPath).append(".headers~");
  if (!readFile(path, contentType)) return false;
  const bool minified = MinifiedContentTypes.contains(contentType);
  path.resize(entryPath.size());
  if (minified) path.append(".min~");
  return readFile(path, body);
}

void saveToCache(const std::string& entryPath, std::string_view processed, std::string_view fetched,
                 std::string_view contentType) {
  if (entryPath.empty()) {
    http::Log("Error saving to cache: the request has no entry path");
    return;
  }
  auto report = [](const lexkit::Err& err) {
    if (err) http::Log("Error saving to cache: " + err.Message());
  };
  report(mkdirAll(dirOf(entryPath), 0777));
  report(writeFileAtomic(entryPath + ".headers~", contentType));
  report(writeFileAtomic(entryPath, fetched));
  report(writeFileAtomic(entryPath + ".min~", processed));
}

lexkit::Err purgeCache(const std::string& dir) {
  // The aside path: beside dir, named after dir's last element (trailing separators ignored).
  std::string trimmed = dir;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  size_t slash = trimmed.rfind('/');
  std::string parent = slash == std::string::npos ? "."
                       : slash == 0               ? "/"
                                                  : trimmed.substr(0, slash);
  std::string name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
  const std::string aside =
      http::CleanPath(parent + "/" + name + ".old-" + std::to_string(purgeStamp()));

  if (hasNul(dir)) return pathError("rename", dir, EINVAL);
  if (::rename(dir.c_str(), aside.c_str()) != 0) {
    int e = errno;
    if (e == ENOENT) return mkdirAll(dir, 0755);
    return lexkit::TextErr("rename " + showPath(dir) + " " + showPath(aside) + ": " + errnoText(e));
  }
  if (lexkit::Err err = mkdirAll(dir, 0755)) {
    ::rename(aside.c_str(), dir.c_str());  // put the old cache back; nothing more to do if not
    return err;
  }
  try {
    std::thread([aside] { removeTree(aside); }).detach();
  } catch (const std::system_error&) {
    removeTree(aside);  // no thread to be had: delete it here rather than leave it behind
  }
  return {};
}

http::Handler GetPurgeCacheHandler(std::string dir) {
  // purgeReply takes dir by value, so its coroutine frame owns a copy and never depends on
  // this handler object staying where it is.
  return [dir = std::move(dir)](http::Request&) { return purgeReply(dir); };
}

}  // namespace quenzo::proxy
