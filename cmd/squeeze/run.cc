// The squeeze command's work.
//
// Each input is read with one read call (as many as it takes for a pipe) into an array that
// already has a spare byte after it, so the lexer's sentinel goes in place and the minifier
// scans the file's bytes without another copy. An output file is written as the minifier
// writes, a fixed stretch of the writer's array at a time, so that the output is never held
// whole; standard output is kept whole and printed at the end. Each thread keeps its input
// array and output buffer from one file to the next, so a run of many files allocates and
// faults in memory once per thread rather than once per file. An output file is written under a temporary name in its
// directory and renamed over the target only when the minifier succeeded and every byte was
// written: a file that fails leaves nothing behind, and an input minified onto itself is read
// completely before it is replaced.
//
// With -j N, N threads take inputs from a shared counter (by default as many as the processors
// the process may run on). Results are kept per input and printed in input order at the end,
// so the output does not depend on the scheduling.
#include "cmd/squeeze/run.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <thread>

#include "lexkit/buffer/writer.h"
#include "squeeze/registry/options.h"
#include "squeeze/registry/registry.h"

namespace squeeze::cmd {

namespace fs = std::filesystem;

std::string MediatypeForType(const std::string& type) {
  if (const Language* l = LanguageOfType(type)) return std::string(l->mediatype);
  // A media type of no language goes to the registry as written: "no minifier for" it then
  // names what the user typed.
  return type.find('/') == std::string::npos ? "" : type;
}

std::string MediatypeForPath(const std::string& path) {
  const Language* l = LanguageOfPath(path);
  return l ? std::string(l->mediatype) : "";
}

namespace {

struct Job {
  std::string input;  // a path, or "-" for standard input
  std::string mediatype;
  std::string output;  // empty: standard output
  bool found = false;  // found in a directory rather than named on the command line
};

struct Result {
  bool ok = false;
  std::string error;
  std::string note;  // said on standard error beside a success
  std::vector<uint8_t> out;  // kept only for standard output
  size_t inSize = 0, outSize = 0;
  double millis = 0;
};

// The path below an output directory that mirrors an input path: without a root and without
// leading ".." steps, so every output stays inside the directory.
fs::path mirror(const fs::path& p) {
  fs::path out;
  bool leading = true;
  for (const fs::path& part : p.lexically_normal().relative_path()) {
    if (leading && (part == ".." || part == ".")) continue;
    leading = false;
    out /= part;
  }
  return out;
}

// Fresh memory costs a page fault for every 4 KiB touched, and on a virtual machine a fault is
// dear (about 15 µs on the machine the figures come from: more than copying the page's bytes
// a hundred times over). A page fault on a huge page covers 2 MiB, so the arrays a run fills
// are mapped in huge pages where the system offers them, from the size where one huge page
// costs less than the small pages it replaces.
constexpr size_t kHuge = size_t(2) << 20;
constexpr size_t kHugeFrom = 64 * 1024;

// An array of c bytes (a multiple of kHuge) starting on a huge-page boundary, so that the
// kernel can back all of it with huge pages; null when mapping fails.
uint8_t* mapHuge(size_t c) {
  void* p = ::mmap(nullptr, c + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(p);
  const uintptr_t aligned = (start + kHuge - 1) & ~(kHuge - 1);
  if (aligned > start) ::munmap(p, aligned - start);
  if (const uintptr_t end = start + c + kHuge; end > aligned + c)
    ::munmap(reinterpret_cast<void*>(aligned + c), end - aligned - c);
  ::madvise(reinterpret_cast<void*>(aligned), c, MADV_HUGEPAGE);  // a hint
  return reinterpret_cast<uint8_t*>(aligned);
}

// An input array that keeps its room from one file to the next. Bytes past the input are
// never cleared: the lexer only ever reads the one spare byte, after placing its sentinel there.
struct InputBuffer {
  uint8_t* data = nullptr;
  size_t cap = 0;  // bytes of room in data
  size_t len = 0;  // bytes of input
  bool mapped = false;

  InputBuffer() = default;
  InputBuffer(const InputBuffer&) = delete;
  InputBuffer& operator=(const InputBuffer&) = delete;
  ~InputBuffer() { release(); }

  // Makes room for at least n bytes, keeping the first `len`.
  void reserve(size_t n) {
    if (n <= cap) return;
    size_t c = std::max(n, 2 * cap);
    uint8_t* bigger = nullptr;
    const bool map = c >= kHugeFrom;
    if (map) {
      c = (c + kHuge - 1) / kHuge * kHuge;
      bigger = mapHuge(c);
      if (!bigger) throw std::bad_alloc();
    } else {
      bigger = new uint8_t[c];  // not cleared: see above
    }
    if (len) std::memcpy(bigger, data, len);
    release();
    data = bigger;
    cap = c;
    mapped = map;
  }
  // The input with its room, at least one spare byte, for the minifier.
  lexkit::Span span() { return lexkit::Span(data, len, cap); }

 private:
  void release() {
    if (!data) return;
    if (mapped) {
      ::munmap(data, cap);
    } else {
      delete[] data;
    }
    data = nullptr;
  }
};

// Reads everything fd holds into b: a regular file of known size with one read call, anything
// else (a pipe, a terminal) in pieces that grow with what has come. Keeps one spare byte.
bool readFd(int fd, InputBuffer& b, std::string& why) {
  b.len = 0;
  struct stat st;
  // A file whose size is not known ahead (a pipe, /proc) is read to its end.
  bool sized = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
  size_t want = sized ? size_t(st.st_size) : 0;
  b.reserve(std::max<size_t>(want + 1, 16 * 1024));
  for (;;) {
    if (b.cap - b.len < 2) b.reserve(b.cap + 1);
    ssize_t n = ::read(fd, b.data + b.len, b.cap - b.len - 1);
    if (n < 0) {
      if (errno == EINTR) continue;
      why = std::strerror(errno);
      return false;
    }
    b.len += size_t(n);
    // A file that gave what its size said is read: no second call to see its end.
    if (n == 0 || (sized && b.len >= want)) return true;
  }
}

bool readFile(const std::string& path, InputBuffer& b, std::string& why) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    why = std::strerror(errno);
    return false;
  }
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    why = "is a directory";
    return false;
  }
  bool ok = readFd(fd, b, why);
  ::close(fd);
  return ok;
}

// Reads a stream that is not standard input's descriptor (a test's string stream).
bool readStream(std::istream& in, InputBuffer& b) {
  b.len = 0;
  b.reserve(64 * 1024);
  for (;;) {
    if (b.cap - b.len < 2) b.reserve(b.cap + 1);
    std::streamsize n = in.rdbuf()->sgetn(reinterpret_cast<char*>(b.data + b.len),
                                          std::streamsize(b.cap - b.len - 1));
    if (n <= 0) return !in.bad();
    b.len += size_t(n);
  }
}

// Opens a temporary file beside path (its name in tmp) to be renamed over path by commit;
// -1 with why set when it cannot be made.
int openStaged(const std::string& path, std::string& tmp, std::string& why) {
  fs::path target(path);
  std::error_code ec;
  if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
  tmp = path + ".squeeze-tmp-" + std::to_string(::getpid()) + "-" +
        std::to_string(std::hash<std::thread::id>()(std::this_thread::get_id()));
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) why = std::string("cannot write ") + path + ": " + std::strerror(errno);
  return fd;
}

// Writes all n bytes to fd; 0, or the errno of the failure.
int writeAll(int fd, const uint8_t* p, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t k = ::write(fd, p + done, n - done);
    if (k < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += size_t(k);
  }
  return 0;
}

// Closes a staged file; on any failure (error, the errno of an earlier write, or the close's
// own) removes it and says why.
bool closeStaged(int fd, int error, const std::string& path, const std::string& tmp,
                 std::string& why) {
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0) return true;
  why = std::string("cannot write ") + path + ": " + std::strerror(error);
  ::unlink(tmp.c_str());
  return false;
}

// Writes data to a temporary file beside path (its name in tmp), to be renamed over path by
// commit; nothing is left behind on failure.
bool stage(const std::string& path, lexkit::Span data, std::string& tmp, std::string& why) {
  int fd = openStaged(path, tmp, why);
  if (fd < 0) return false;
  return closeStaged(fd, writeAll(fd, data.ptr, data.len), path, tmp, why);
}

bool commit(const std::string& tmp, const std::string& path, std::string& why) {
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    why = std::string("cannot write ") + path + ": " + std::strerror(errno);
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

// Writes data to path through a temporary file in the same directory and a rename.
bool writeWhole(const std::string& path, lexkit::Span data, std::string& why) {
  std::string tmp;
  return stage(path, data, tmp, why) && commit(tmp, path, why);
}

// The output and its map, each whole or neither: both are staged before either is renamed.
bool writePair(const std::string& path, lexkit::Span data, const std::string& mapPath,
               std::string_view map, std::string& why) {
  std::string tmp, mapTmp;
  if (!stage(mapPath, lexkit::ReadOnlySpan(map), mapTmp, why)) return false;
  if (!stage(path, data, tmp, why)) {
    ::unlink(mapTmp.c_str());
    return false;
  }
  if (!commit(mapTmp, mapPath, why)) {
    ::unlink(tmp.c_str());
    return false;
  }
  return commit(tmp, path, why);
}

// The language whose minifier runs under a media type, or null.
const Language* languageOf(const std::string& mediatype) {
  for (const Language& l : Languages)
    if (l.mediatype == mediatype) return &l;
  return nullptr;
}

// The input's path as a URL relative to the folder of its map (the output's folder, or the
// working directory for standard output).
std::string sourceURL(const Job& job) {
  if (job.input == "-") return "<stdin>";
  std::error_code ec;
  const fs::path dir = job.output.empty() ? fs::path(".") : fs::path(job.output).parent_path();
  const fs::path in = fs::absolute(job.input, ec).lexically_normal();
  const fs::path from = fs::absolute(dir.empty() ? fs::path(".") : dir, ec).lexically_normal();
  fs::path rel = in.lexically_relative(from);
  if (rel.empty()) rel = in;
  return minify::EncodeURLPath(rel.generic_string());
}

// The sink of a Writer that spills into a staged file: keeps the errno of its first failure.
class FdSink final : public lexkit::io::Writer {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  lexkit::io::WriteResult Write(const uint8_t* p, size_t n) override {
    if (error_ == 0) error_ = writeAll(fd_, p, n);
    if (error_ != 0) return {0, lexkit::io::ErrShortWrite};
    written_ += n;
    return {n, lexkit::Err()};
  }
  int error() const { return error_; }
  size_t written() const { return written_; }

 private:
  int fd_;
  int error_ = 0;
  size_t written_ = 0;
};

// An output file's bytes pass through this much of the writer's array: the output is never
// held whole, the array stays in cache when the kernel copies it out, and it costs few page
// faults (see kHuge).
constexpr size_t kSpill = 64 * 1024;

// What a thread keeps from one file to the next.
struct Scratch {
  InputBuffer input;
  lexkit::buffer::Writer writer;
};

// The run of a job with a source map: the registry minifies a copy of the input, so that the
// map counts lines and columns in the input as it came. The output ends with the comment that
// names the map: OUT.map beside OUT, or the map itself as a data URL.
Result runMapped(const minify::M& m, const Options& o, const Job& job, const Language& lang,
                 const Scratch& x, Result r) {
  std::string mediatype = job.mediatype;
  if (RunParams(o, job.mediatype)) mediatype = RunMediatype(o, lang);
  minify::MapSettings settings;
  settings.source = sourceURL(job);
  settings.sourcesContent = o.sourcesContent;
  if (!job.output.empty()) settings.file = fs::path(job.output).filename().string();
  auto start = std::chrono::steady_clock::now();
  minify::MappedResult mr = m.BytesMapped(
      mediatype, std::string_view(reinterpret_cast<const char*>(x.input.data), x.input.len),
      settings);
  r.millis = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                 .count();
  if (mr.err) {
    r.error = mr.err.Message();
    return r;
  }
  const std::string mapPath = job.output + ".map";
  const std::string url = o.sourceMap == MapMode::Inline
                              ? minify::SourceMapDataURL(mr.map)
                              : minify::EncodeURLPath(fs::path(mapPath).filename().string());
  if (std::string why = AppendSourceMapURL(lang, mr.out, url); !why.empty()) {
    r.error = why;
    return r;
  }
  r.outSize = mr.out.size();
  std::string why;
  if (job.output.empty()) {
    r.out = std::move(mr.out);
  } else if (o.sourceMap == MapMode::Inline ? !writeWhole(job.output, lexkit::Span::Of(mr.out), why)
                                             : !writePair(job.output, lexkit::Span::Of(mr.out),
                                                          mapPath, mr.map, why)) {
    r.error = why;
    return r;
  }
  r.ok = true;
  return r;
}

std::string minifyError(const lexkit::Err& err, const Job& job) {
  return err.Code() == lexkit::ErrorCode::NoMinifier ? "no minifier for " + job.mediatype
                                                     : err.Message();
}

// The minifier over the thread's input into its writer, the time it took in r.millis.
lexkit::Err timedMinify(const minify::M& m, const Job& job, const minify::Params* params,
                        Scratch& x, Result& r) {
  const auto start = std::chrono::steady_clock::now();
  lexkit::Err err = m.MinifyMimetype(job.mediatype, x.writer, x.input.span(), params);
  r.millis = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                 .count();
  return err;
}

Result runJob(const minify::M& m, const Options& o, const Job& job, std::istream& in, Scratch& x) {
  Result r;
  std::string why;
  if (job.input == "-") {
    bool ok = &in == &std::cin ? readFd(0, x.input, why) : readStream(in, x.input);
    if (!ok) {
      r.error = why.empty() ? "read error" : why;
      return r;
    }
  } else if (!readFile(job.input, x.input, why)) {
    r.error = why;
    return r;
  }
  r.inSize = x.input.len;

  const minify::Params* params = RunParams(o, job.mediatype);
  const Language* lang = languageOf(job.mediatype);
  if (o.sourceMap != MapMode::Off && lang && !lang->mapLink.before.empty()) {
    return runMapped(m, o, job, *lang, x, std::move(r));
  }
  if (o.sourceMap != MapMode::Off) {
    const std::string what = "no source maps for " + (lang ? std::string(lang->name) : job.mediatype) +
                             " (only for " + LanguageNames(true) + ")";
    if (!job.found) {
      r.error = what;
      return r;
    }
    r.note = what + "; minified without one";
  }
  lexkit::buffer::Writer& writer = x.writer;
  writer.Reset();
  if (job.output.empty()) {
    // Kept whole until every job is done, to be printed in input order: room for an output
    // as large as the input, so that the minifier never regrows the buffer.
    if (writer.Cap() < r.inSize) writer = lexkit::buffer::Writer(r.inSize);
    lexkit::Err err = timedMinify(m, job, params, x, r);
    if (err) {
      r.error = minifyError(err, job);
      return r;
    }
    r.outSize = writer.Len();
    r.out = writer.Take();
    r.ok = true;
    return r;
  }

  // To a file: the output goes to its staged file as the minifier writes it.
  std::string tmp;
  const int fd = openStaged(job.output, tmp, why);
  if (fd < 0) {
    r.error = why;
    return r;
  }
  FdSink sink(fd);
  writer.SpillTo(&sink, kSpill);
  lexkit::Err err;
  try {
    err = timedMinify(m, job, params, x, r);
  } catch (...) {
    // Out of memory, say: the staged file goes, and the writer forgets the sink.
    writer.SpillTo(nullptr, 0);
    closeStaged(fd, EIO, job.output, tmp, why);
    throw;
  }
  // A failed write is the sink's errno, reported when the staged file is closed.
  static_cast<void>(writer.Flush());
  writer.SpillTo(nullptr, 0);
  if (err) {
    closeStaged(fd, EINVAL, job.output, tmp, why);
    r.error = minifyError(err, job);
    return r;
  }
  if (!closeStaged(fd, sink.error(), job.output, tmp, why) || !commit(tmp, job.output, why)) {
    r.error = why;
    return r;
  }
  r.outSize = sink.written();
  r.ok = true;
  return r;
}

// The processors this process may run on (its affinity mask), at least 1.
size_t usableProcessors() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return size_t(n);
  }
  unsigned n = std::thread::hardware_concurrency();
  return n ? n : 1;
}

std::string displayName(const Job& j) { return j.input == "-" ? "<stdin>" : j.input; }

}  // namespace

int Run(const Options& o, std::istream& in, std::ostream& out, std::ostream& err) {
  if (o.sourceMap == MapMode::On && !o.output) {
    err << "squeeze: --source-map writes OUT.map beside the output: give -o OUT, or use "
           "--source-map=inline\n";
    return 2;
  }
  if (o.sourcesContent && o.sourceMap == MapMode::Off) {
    err << "squeeze: --sources-content needs --source-map\n";
    return 2;
  }
  std::string forced;
  if (o.type) {
    forced = MediatypeForType(*o.type);
    if (forced.empty()) {
      err << "squeeze: unknown type " << *o.type << " (use " << LanguageNames()
          << " or a media type)\n";
      return 2;
    }
  }

  // Plan: expand directories, pick each input's kind, and its output.
  std::vector<std::string> inputs = o.inputs;
  if (inputs.empty()) inputs.push_back("-");
  minify::M m = squeeze::NewRegistry(o.minifiers);
  bool anyDir = false;
  struct Planned {
    std::string input;
    fs::path rel;  // the path to mirror below an output directory
    bool found = false;
  };
  std::vector<Planned> planned;
  for (const std::string& in : inputs) {
    std::error_code ec;
    if (in != "-" && fs::is_directory(in, ec)) {
      anyDir = true;
      std::vector<fs::path> found;
      for (auto it = fs::recursive_directory_iterator(in, ec);
           !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // A directory contributes the files whose extension names a kind that a built-in
        // minifier takes (--type then decides how they are minified); others are left out.
        if (!it->is_regular_file(ec)) continue;
        std::string kind = MediatypeForPath(it->path().string());
        if (!kind.empty() && m.Has(forced.empty() ? kind : forced)) found.push_back(it->path());
      }
      if (ec) {
        err << "squeeze: " << in << ": " << ec.message() << "\n";
        return 1;
      }
      std::sort(found.begin(), found.end());
      for (const fs::path& p : found) planned.push_back({p.string(), p.lexically_relative(in), true});
    } else {
      planned.push_back({in, fs::path(in), false});
    }
  }
  bool dirMode = false;
  if (o.output) {
    std::error_code ec;
    dirMode = planned.size() > 1 || anyDir || o.output->back() == '/' ||
              fs::is_directory(*o.output, ec);
  }
  std::vector<Job> jobs;
  std::vector<Result> results(planned.size());
  for (size_t i = 0; i < planned.size(); i++) {
    Job j{planned[i].input, forced, "", planned[i].found};
    if (j.mediatype.empty()) {
      if (j.input == "-") {
        err << "squeeze: standard input needs --type\n";
        return 2;
      }
      j.mediatype = MediatypeForPath(j.input);
    }
    if (o.output) {
      if (dirMode && j.input == "-") {
        err << "squeeze: standard input cannot be written into a directory; use -o FILE\n";
        return 2;
      }
      j.output = dirMode ? (fs::path(*o.output) / mirror(planned[i].rel)).string() : *o.output;
    }
    jobs.push_back(std::move(j));
  }

  std::atomic<size_t> next{0};
  auto worker = [&] {
    Scratch x;
    for (size_t i; (i = next.fetch_add(1)) < jobs.size();) {
      if (jobs[i].mediatype.empty()) {
        results[i].error = "unknown type (use --type)";
        continue;
      }
      results[i] = runJob(m, o, jobs[i], in, x);
    }
  };
  size_t threads = o.jobs > 0 ? size_t(o.jobs) : usableProcessors();
  threads = std::min(threads, jobs.size());
  std::vector<std::thread> pool;
  for (size_t t = 1; t < threads; t++) pool.emplace_back(worker);
  worker();
  for (std::thread& t : pool) t.join();

  int status = 0;
  for (size_t i = 0; i < jobs.size(); i++) {
    const Result& r = results[i];
    if (!r.ok) {
      err << "squeeze: " << displayName(jobs[i]) << ": " << r.error << "\n";
      status = 1;
      continue;
    }
    if (!r.note.empty()) err << "squeeze: " << displayName(jobs[i]) << ": " << r.note << "\n";
    if (jobs[i].output.empty()) {
      out.write(reinterpret_cast<const char*>(r.out.data()), std::streamsize(r.out.size()));
    }
    if (o.stats) {
      char line[512];
      double ratio = r.inSize == 0 ? 100.0 : 100.0 * double(r.outSize) / double(r.inSize);
      double mbps = r.millis > 0 ? double(r.inSize) / 1e3 / r.millis : 0;
      std::snprintf(line, sizeof line, "%s: %zu -> %zu bytes (%.1f%%) in %.3f ms (%.1f MB/s)\n",
                    displayName(jobs[i]).c_str(), r.inSize, r.outSize, ratio, r.millis, mbps);
      err << line;
    }
  }
  out.flush();
  if (!out) {
    err << "squeeze: cannot write to standard output\n";
    status = 1;
  }
  return status;
}

}  // namespace squeeze::cmd
