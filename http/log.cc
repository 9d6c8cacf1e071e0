// The logger: one formatted line, one write(2).
//
// No lock is taken: a single write of a whole line to a pipe or an append-mode file is not
// interleaved with other writers' lines, which is the only guarantee the log needs. A short
// write (a full pipe, a signal) is completed by further writes of the rest; lines longer than
// the pipe's atomic size could then mix with others, which log lines never are in practice.
#include "http/log.h"

#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace quenzo::http {
namespace {

void writeAll(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(fd, s.data(), s.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to report the failure
    }
    s.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

std::string FormatLogLine(std::time_t when, std::string_view text) {
  std::tm t{};
  localtime_r(&when, &t);
  char prefix[64];
  std::snprintf(prefix, sizeof prefix, "%04d/%02d/%02d %02d:%02d:%02d ", t.tm_year + 1900,
                t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  std::string line(prefix);
  line.append(text);
  if (text.empty() || text.back() != '\n') line.push_back('\n');
  return line;
}

void Log(std::string_view text) {
  writeAll(STDERR_FILENO, FormatLogLine(std::time(nullptr), text));
}

void Fatal(std::string_view text) {
  Log(text);
  // Nothing is buffered (every line went out by write(2)), and running static destructors
  // while serving threads still run would only race them.
  std::_Exit(1);
}

void Print(std::string_view text) {
  writeAll(STDOUT_FILENO, text);
}

}  // namespace quenzo::http
