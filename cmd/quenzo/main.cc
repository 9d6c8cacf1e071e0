// quenzo: the entry point of the caching, minifying proxy.
//
// Startup is single-threaded and runs once: parse the options, turn them into the settings,
// fill the set of content types served minified, make sure the cache directory exists, log the
// start line, register the routes and serve. Everything set up here is complete before the
// first connection is accepted and only read afterwards, which is why none of it is locked.
// The process then lives as long as the server; a server failure is fatal.
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <unistd.h>

// Which sanitizer the build has: GCC says it with __SANITIZE_*__, clang with __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define QUENZO_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUENZO_ASAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define QUENZO_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUENZO_TSAN 1
#endif
#endif
#if defined(QUENZO_ASAN)
#include <sanitizer/lsan_interface.h>
#endif

#include "cmd/quenzo/options.h"
#include "health/health.h"
#include "http/log.h"
#include "http/router.h"
#include "http/server.h"
#include "proxy/cache.h"
#include "proxy/metrics.h"
#include "proxy/proxy.h"

namespace {

void writeStderr(const std::string& s) {
  std::string_view rest = s;
  while (!rest.empty()) {
    ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (n <= 0) return;
    rest.remove_prefix(static_cast<size_t>(n));
  }
}

// Sanitizer builds only. The default action of SIGTERM, which is how the integration tests
// stop the service, kills the process before LeakSanitizer's check at exit can run, and a
// crash would look like that ending too. Here SIGTERM is blocked in every thread (they all
// inherit the mask of main, which sets it before starting any) and taken by one thread that
// runs the leak check and then ends the process with status 0: 1 with a report when it found
// leaks. It does not return through exit(), whose destructors of statics would race with the
// serving threads, which are still running. Release builds keep the default action.
#if defined(QUENZO_ASAN) || defined(QUENZO_TSAN)
void endOnSigterm() {
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &term, nullptr);
  std::thread([term] {
    int sig = 0;
    while (sigwait(&term, &sig) != 0) {
    }
#if defined(QUENZO_ASAN)
    __lsan_do_leak_check();
#endif
    ::_exit(0);
  }).detach();
}
#else
void endOnSigterm() {}
#endif

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  namespace http = quenzo::http;
  namespace proxy = quenzo::proxy;
  endOnSigterm();

  quenzo::ParseResult parsed =
      quenzo::ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
  switch (parsed.outcome) {
    case quenzo::ParseOutcome::Help:
      writeStderr(parsed.message);
      return 0;
    case quenzo::ParseOutcome::Bad:
      writeStderr(parsed.message);
      return 2;
    case quenzo::ParseOutcome::Run:
      break;
  }
  const quenzo::Options& opts = parsed.options;

  const std::vector<std::string> upstreams = quenzo::SplitList(opts.upstream);
  for (const std::string& entry : quenzo::SplitList(opts.min)) {
    std::string type = quenzo::MinifiedContentType(entry);
    http::Log("enabling minification for content type " + type + ".\r\n");
    proxy::MinifiedContentTypes.insert(std::move(type));
  }

  if (lexkit::Err err = proxy::mkdirAll(opts.cachedir, 0777))
    http::Fatal("Error creating cache directory: " + err.Message());

  http::Log("quenzo running on " + opts.listen + ", upstream: " + join(upstreams, ",") +
            ", cache dir: " + opts.cachedir + "\n");

  http::Router router;
  router.Handle("/metrics", proxy::HandleMetrics);
  router.Handle("/purge", proxy::GetPurgeCacheHandler(opts.cachedir));
  router.Handle("/health", quenzo::health::GetHealthHandler(upstreams, "/ping"));
  router.Handle("/modules/", proxy::GetProxyHandler(opts.cachedir, upstreams));

  lexkit::Err err = http::ListenAndServe(opts.listen, router, opts.limits);
  http::Fatal("Server error: " + err.Message());
}
