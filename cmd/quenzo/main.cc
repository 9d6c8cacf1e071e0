// quenzo: the entry point of the caching, minifying proxy.
//
// Startup is single-threaded and runs once: parse the options, turn them into the settings,
// fill the set of content types served minified, make sure the cache directory exists, log the
// start line, register the routes and serve. Everything set up here is complete before the
// first connection is accepted and only read afterwards, which is why none of it is locked.
// The process then lives as long as the server: a server failure is fatal, an orderly stop
// (SIGTERM) ends it with status 0.
//
// Signals. SIGTERM and SIGINT are blocked in every thread (they all inherit the mask of main,
// which sets it before any thread starts) and taken by one thread of their own. The first
// SIGTERM begins the server's orderly stop; a second SIGTERM, or a SIGINT at any time, ends the
// process at once by that signal's default action. The stop ends with main returning, so exit
// runs as it does at any normal end, and in sanitizer builds LeakSanitizer's check at exit with
// it: the serving threads have all been joined by then, so nothing races the destructors of
// statics.
#include <csignal>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <unistd.h>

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

sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

// Ends the process by sig's default action, as if it had never been blocked.
[[noreturn]] void endBySignal(int sig) {
  ::signal(sig, SIG_DFL);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  ::raise(sig);  // delivered before raise returns: this thread has it unblocked now
  ::_exit(128 + sig);
}

// The server the signal thread stops, set while main serves and cleared before the server
// goes, so that a signal arriving while main returns finds nothing to stop; and whether a stop
// was asked for, so that one asked for before the server exists stops it as soon as it does.
std::mutex servingMu;
quenzo::http::Server* serving = nullptr;  // under servingMu
bool stopAsked = false;                   // under servingMu

// Call first in main, before any thread starts.
void takeStopSignals() {
  const sigset_t set = stopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set] {
    bool stopping = false;
    for (;;) {
      int sig = 0;
      if (sigwait(&set, &sig) != 0) continue;
      if (sig == SIGTERM && !stopping) {
        stopping = true;
        std::lock_guard<std::mutex> lock(servingMu);
        stopAsked = true;
        if (serving) serving->Shutdown();
        continue;
      }
      endBySignal(sig);
    }
  }).detach();
}

// The parts with sep between each two, for the start-up line; named apart from the threads' join.
std::string joinWith(const std::vector<std::string>& parts, std::string_view sep) {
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
  takeStopSignals();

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

  http::Log("quenzo running on " + opts.listen + ", upstream: " + joinWith(upstreams, ",") +
            ", cache dir: " + opts.cachedir + "\n");

  http::Router router;
  router.Handle("/metrics", proxy::HandleMetrics);
  router.Handle("/purge", proxy::GetPurgeCacheHandler(opts.cachedir));
  router.Handle("/health", quenzo::health::GetHealthHandler(upstreams, "/ping"));
  router.Handle("/modules/", proxy::GetProxyHandler(opts.cachedir, upstreams));

  http::Server server(router, opts.limits);
  {
    std::lock_guard<std::mutex> lock(servingMu);
    serving = &server;
    if (stopAsked) server.Shutdown();
  }
  lexkit::Err err = server.Listen(opts.listen);
  if (!err) err = server.Serve();
  if (err) http::Fatal("Server error: " + err.Message());
  {
    std::lock_guard<std::mutex> lock(servingMu);
    serving = nullptr;
  }
  http::Log("quenzo stopped");
  return 0;
}
