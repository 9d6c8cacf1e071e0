// The /modules/ handler: count, look up the disk cache, fetch a miss from the first upstream
// that has it, process and store it, and answer compressed.
//
// The handler runs on the connection's coroutine. Its only waits are upstream exchanges, which
// go to the client's thread and resume the coroutine when they end, so a slow upstream holds a
// coroutine frame, never a serving thread. Everything else (reading cache files, minifying,
// compressing) is CPU or local-disk work done in place.
//
// Counting: a GET adds one to totalRequests at its start and one to exactly one of cacheHits
// and cacheMisses, whatever way it ends afterwards (a hit, a fetched 200, a relayed answer, a
// 502, a 500). Bodies live in values owned by the handler's frame, so every way out releases
// them.
//
// Compression uses libdeflate at level 6, one compressor per serving thread, reused: a
// compressor holds a few hundred kilobytes of tables that would otherwise be set up again for
// every reply. The output goes to a buffer per thread and is copied out at its compressed
// size, which is cheaper than over-allocating each reply's body to the compressor's bound.
#include "proxy/proxy.h"

#include <chrono>
#include <cstring>
#include <memory>
#include <optional>

#include <libdeflate.h>

#include "http/log.h"
#include "proxy/cache.h"
#include "proxy/metrics.h"
#include "proxy/min.h"

namespace quenzo::proxy {
namespace {

namespace asio = boost::asio;

constexpr int kLevel = 6;
constexpr auto kUpstreamTimeout = std::chrono::seconds(10);
// Output buffers up to this size stay with their thread; larger ones are freed after use so
// that one huge body does not pin its memory for the life of the process.
constexpr size_t kKeptBuffer = size_t(1) << 20;

struct Deflater {
  libdeflate_compressor* c = libdeflate_alloc_compressor(kLevel);
  std::string buf;
  Deflater() = default;
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
  ~Deflater() {
    if (c) libdeflate_free_compressor(c);
  }
};

enum class Coding { Gzip, Deflate };

// Compresses body into out; false when no compressor can be had (out of memory).
bool compress(Coding coding, std::string_view body, std::string& out) {
  thread_local Deflater d;
  if (!d.c) return false;
  const size_t bound = coding == Coding::Gzip ? libdeflate_gzip_compress_bound(d.c, body.size())
                                              : libdeflate_deflate_compress_bound(d.c, body.size());
  std::string big;
  std::string& buf = bound <= kKeptBuffer ? d.buf : big;
  if (buf.size() < bound) buf.resize(bound);
  const size_t n =
      coding == Coding::Gzip
          ? libdeflate_gzip_compress(d.c, body.data(), body.size(), buf.data(), bound)
          : libdeflate_deflate_compress(d.c, body.data(), body.size(), buf.data(), bound);
  if (n == 0) return false;  // cannot happen with a buffer of the bound's size
  out.assign(buf.data(), n);
  return true;
}

bool tokenByte(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

struct Config {
  std::string cacheDir;
  std::vector<std::string> upstreams;
};

void logUpstreamError(const std::string& upstream, const lexkit::Err& err) {
  http::Log("Error communicating with the upstream server " + upstream + ": " + err.Message() +
            "\r\n");
}

asio::awaitable<http::Response> serveModule(std::shared_ptr<const Config> cfg, http::Request& r) {
  http::Response w;
  if (r.method != "GET") {
    w.body = "only get method are supported";
    co_return w;
  }
  incrementMetric(totalRequests);

  // A path written with an encoded separator or NUL would share its entry with another
  // resource: such requests are fetched every time and never stored.
  const bool cacheable = cacheableRequest(r);
  const std::string entry = cachePath(cfg->cacheDir, r.host, r.query, r.path);

  if (cacheable) {
    CacheEntry hit = loadFromCache(entry);
    if (hit.found) {
      incrementMetric(cacheHits);
      w.headers.Set("Content-Type", hit.contentType);
      w.headers.Set("Vary", "Accept-Encoding");
      compressResponse(w, r, std::move(hit.body));
      co_return w;
    }
  }
  incrementMetric(cacheMisses);

  std::optional<http::ClientResult> chosen;
  for (const std::string& upstream : cfg->upstreams) {
    http::ClientResult answer = co_await forwardRequest(r, upstream);
    if (answer.err) {
      logUpstreamError(upstream, answer.err);
      continue;
    }
    if (answer.status == 200) {
      chosen.emplace(std::move(answer));
      break;
    }
    // Any other status goes to the client as it came; nothing is cached, no one else asked.
    if (lexkit::Err err = forwardUpstreanResponse(w, answer)) logUpstreamError(upstream, err);
    co_return w;
  }
  if (!chosen) co_return http::Error(502, "Error communicating with the upstream server");
  if (chosen->bodyErr) co_return http::Error(500, "Error reading the upstream response");

  Processed p = processContent(chosen->body, chosen->headers.Get("Content-Type"));
  if (cacheable) {
    saveToCache(entry, p.body, chosen->body, p.contentType);
    http::Print("cached " + r.path + "?" + r.query + "\r\n");
  }
  w.headers.Set("Content-Type", p.contentType);
  w.headers.Set("Vary", "Accept-Encoding");
  const bool minified = MinifiedContentTypes.contains(p.contentType);
  compressResponse(w, r, minified ? std::move(p.body) : std::move(chosen->body));
  co_return w;
}

}  // namespace

std::string upstreamURL(std::string_view upstream, std::string_view target) {
  std::string url;
  if (upstream.substr(0, 7) != "http://" && upstream.substr(0, 8) != "https://") url = "http://";
  url += upstream;
  url += target;
  return url;
}

std::string originTarget(const http::Request& r) {
  std::string_view t = r.target;
  if (!t.empty() && t[0] == '/') return r.target;
  size_t scheme = t.find("://");
  if (scheme == std::string_view::npos) return r.target;  // "*": nothing to strip
  std::string_view rest = t.substr(scheme + 3);
  size_t end = rest.find_first_of("/?");
  if (end == std::string_view::npos) return "/";
  rest.remove_prefix(end);
  return rest[0] == '?' ? "/" + std::string(rest) : std::string(rest);
}

asio::awaitable<http::ClientResult> forwardRequest(const http::Request& r, std::string upstream) {
  http::ClientRequest req;
  req.method = r.method;
  req.url = upstreamURL(upstream, originTarget(r));
  req.host = r.host;
  req.body = r.body;
  req.timeout = kUpstreamTimeout;
  co_return co_await http::Client::Default().Do(std::move(req));
}

std::string CanonicalHeaderKey(std::string_view name) {
  std::string out(name);
  for (unsigned char c : out)
    if (!tokenByte(c)) return out;
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    upper = c == '-';
  }
  return out;
}

lexkit::Err forwardUpstreanResponse(http::Response& w, http::ClientResult& answer) {
  for (const auto& [name, value] : answer.headers.All())
    w.headers.Add(CanonicalHeaderKey(name), value);
  w.status = answer.status;
  w.body = std::move(answer.body);
  if (answer.bodyErr) {
    w.abortAfterBody = true;  // the client must not take the part for the whole
    return answer.bodyErr;
  }
  return {};
}

void compressResponse(http::Response& w, const http::Request& r, std::string body) {
  w.status = 200;
  const std::string accept = r.headers.Get("Accept-Encoding");
  std::optional<Coding> coding;
  if (accept.find("gzip") != std::string::npos)
    coding = Coding::Gzip;
  else if (accept.find("deflate") != std::string::npos)
    coding = Coding::Deflate;
  if (coding && compress(*coding, body, w.body)) {
    w.headers.Set("Content-Encoding", *coding == Coding::Gzip ? "gzip" : "deflate");
    return;
  }
  w.body = std::move(body);
}

http::Handler GetProxyHandler(std::string cacheDir, std::vector<std::string> upstreams) {
  auto cfg = std::make_shared<const Config>(Config{std::move(cacheDir), std::move(upstreams)});
  // serveModule holds its own reference, so a request never depends on this handler object.
  return [cfg](http::Request& r) { return serveModule(cfg, r); };
}

}  // namespace quenzo::proxy
