// The /modules/ handler: count, look up the disk cache, fetch a miss from the first upstream
// that has it, process and store it, and answer compressed, with an entity tag.
//
// The handler runs on the connection's coroutine. Its only waits are upstream exchanges, which
// go to the client's thread and resume the coroutine when they end, and the wait of a miss for
// a fetch already in flight (proxy/flight.h), which resumes it when that fetch lands; a slow
// upstream holds coroutine frames, never a serving thread. Everything else (reading cache
// files, minifying, compressing) is CPU or local-disk work done in place.
//
// One fetch per entry: concurrent misses for the same entry, with the same request target and
// host, join one flight. The leader fetches, stores and lands the flight with its outcome (the
// stored body, the answer to relay, or the failure); each follower answers its own client from
// that outcome, in the coding and with the tag its own request asks for. Requests that must not
// touch the cache (an encoded separator in the path) and GETs with a body fetch alone.
//
// Counting: a GET adds one to totalRequests at its start and one to exactly one of cacheHits
// and cacheMisses, whatever way it ends afterwards (a hit, a fetched 200, a relayed answer, a
// 502, a 500), joined or not. A miss is counted after it has taken its seat in a flight, so
// once the counters show a miss its request is either fetching or waiting for a fetch. Bodies
// live in values owned by the handler's frame or shared with the flight, so every way out
// releases them.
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
#include "proxy/etag.h"
#include "proxy/flight.h"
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
  FetchFlights flights;  // the fetches in flight, by entry, target and host
};

void logUpstreamError(const std::string& upstream, const lexkit::Err& err) {
  http::Log("Error communicating with the upstream server " + upstream + ": " + err.Message() +
            "\r\n");
}

// What fetch gives: the one owner of the outcome until the flight lands.
using FetchResult = std::shared_ptr<FetchOutcome>;

FetchResult failed(int status, std::string message) {
  auto out = std::make_shared<FetchOutcome>();
  out->kind = FetchOutcome::Kind::Failed;
  out->status = status;
  out->message = std::move(message);
  return out;
}

// A miss: ask the upstreams in order, process and store the first 200 (when cacheable), and
// say what came of it. Logs and console lines are written here, once per fetch.
asio::awaitable<FetchResult> fetch(const Config& cfg, const http::Request& r,
                                     const std::string& entry, bool cacheable) {
  std::optional<http::ClientResult> chosen;
  for (const std::string& upstream : cfg.upstreams) {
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
    if (answer.bodyErr) logUpstreamError(upstream, answer.bodyErr);
    auto out = std::make_shared<FetchOutcome>();
    out->kind = FetchOutcome::Kind::Relayed;
    out->answer = std::move(answer);
    co_return out;
  }
  if (!chosen) co_return failed(502, "Error communicating with the upstream server");
  if (chosen->bodyErr) co_return failed(500, "Error reading the upstream response");

  Processed p = processContent(chosen->body, chosen->headers.Get("Content-Type"));
  if (cacheable) {
    saveToCache(entry, p.body, chosen->body, p.contentType);
    http::Print("cached " + r.path + "?" + r.query + "\r\n");
  }
  auto out = std::make_shared<FetchOutcome>();
  out->kind = FetchOutcome::Kind::Stored;
  const bool minified = MinifiedContentTypes.contains(p.contentType);
  out->body = minified ? std::move(p.body) : std::move(chosen->body);
  out->contentType = std::move(p.contentType);
  co_return out;
}

// The reply to r from what a fetch came to. The caller passes a copy of an outcome it shares
// with other requests, and moves one that is its alone.
http::Response replyFrom(const http::Request& r, FetchOutcome out) {
  switch (out.kind) {
    case FetchOutcome::Kind::Stored:
      return serveBody(r, out.contentType, out.body);
    case FetchOutcome::Kind::Relayed: {
      http::Response w;
      // A body that broke off was logged by the fetch; the reply breaks off too.
      (void)forwardUpstreanResponse(w, out.answer);
      return w;
    }
    case FetchOutcome::Kind::Failed:
      break;
  }
  return http::Error(out.status, out.message);
}

// The key of a flight: requests with the same key would send the upstream the same request
// and store the same entry. The parts are joined with a byte none of them can hold (a NUL
// makes a request uncacheable, and only cacheable requests join).
std::string flightKey(const http::Request& r, const std::string& entry) {
  std::string key = entry;
  key.push_back('\0');
  key += r.host;
  key.push_back('\0');
  key += originTarget(r);
  return key;
}

asio::awaitable<http::Response> serveModule(std::shared_ptr<Config> cfg, http::Request& r) {
  if (r.method != "GET") {
    http::Response w;
    w.body = "only get method are supported";
    co_return w;
  }
  incrementMetric(totalRequests);

  // A path written with an encoded separator or NUL would share its entry with another
  // resource: such requests are fetched every time and never stored.
  const bool cacheable = cacheableRequest(r);
  const std::string entry = cachePath(cfg->cacheDir, r.host, r.query, r.path);

  if (cacheable) {
    // A hit is read into buffers of the serving thread, kept from one hit to the next: nothing
    // suspends between the read and the reply made from it, so no other request on this
    // thread can touch them meanwhile.
    thread_local std::string type, body;
    if (loadFromCache(entry, type, body)) {
      incrementMetric(cacheHits);
      http::Response w = serveBody(r, type, body);
      if (body.capacity() > kKeptBuffer) std::string().swap(body);
      co_return w;
    }
  }

  // A GET with a body is forwarded with it, so its answer is its own.
  if (!cacheable || !r.body.empty()) {
    incrementMetric(cacheMisses);
    FetchResult out = co_await fetch(*cfg, r, entry, cacheable);
    co_return replyFrom(r, std::move(*out));
  }
  FetchFlights::Seat seat = cfg->flights.Join(flightKey(r, entry));
  incrementMetric(cacheMisses);
  if (seat.leader()) {
    FetchResult out = co_await fetch(*cfg, r, entry, cacheable);
    if (!seat.Land(out)) co_return replyFrom(r, std::move(*out));  // no one else holds it
    co_return replyFrom(r, *out);
  }
  SharedOutcome shared = co_await seat.Wait();
  if (shared) co_return replyFrom(r, *shared);
  // The leader ended without an outcome (it threw): fetch as if no one had.
  FetchResult out = co_await fetch(*cfg, r, entry, cacheable);
  co_return replyFrom(r, std::move(*out));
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

Coding acceptedCoding(const http::Request& r) {
  const std::string accept = r.headers.Get("Accept-Encoding");
  if (accept.find("gzip") != std::string::npos) return Coding::Gzip;
  if (accept.find("deflate") != std::string::npos) return Coding::Deflate;
  return Coding::Identity;
}

std::string_view codingName(Coding c) {
  switch (c) {
    case Coding::Gzip:
      return "gzip";
    case Coding::Deflate:
      return "deflate";
    case Coding::Identity:
      break;
  }
  return "";
}

Coding compressAs(http::Response& w, Coding coding, std::string_view body) {
  w.status = 200;
  if (coding != Coding::Identity && compress(coding, body, w.body)) {
    w.headers.Set("Content-Encoding", codingName(coding));
    return coding;
  }
  w.body.assign(body);
  return Coding::Identity;
}

void compressResponse(http::Response& w, const http::Request& r, std::string_view body) {
  compressAs(w, acceptedCoding(r), body);
}

http::Response serveBody(const http::Request& r, std::string_view contentType,
                         std::string_view body) {
  http::Response w;
  w.headers.Reserve(5);  // Vary, Content-Type, Content-Encoding, ETag, and Date in the server
  const Coding coding = acceptedCoding(r);
  w.headers.Set("Vary", "Accept-Encoding");
  if (r.headers.Has("If-None-Match")) {
    const std::string tag = entityTag(contentType, body, codingName(coding));
    if (tagMatches(r, tag)) {
      // The client holds these very bytes: nothing to compress, nothing to send, and nothing
      // about them to repeat but what a cache needs to match them (ETag, Vary).
      w.status = 304;
      w.headers.Set("ETag", tag);
      return w;
    }
  }
  // The body's CRC-32 comes with a gzip member, in its trailer; the other codings compute it.
  TagSums sums = typeSums(contentType, body);
  if (coding != Coding::Gzip) sums.crc = bodyCrc(body);
  w.headers.Set("Content-Type", contentType);
  const Coding sent = compressAs(w, coding, body);
  if (sent == Coding::Gzip) {
    const auto* t = reinterpret_cast<const unsigned char*>(w.body.data() + w.body.size() - 8);
    sums.crc = uint32_t(t[0]) | uint32_t(t[1]) << 8 | uint32_t(t[2]) << 16 | uint32_t(t[3]) << 24;
  } else if (coding == Coding::Gzip) {
    sums.crc = bodyCrc(w.body);  // sent unencoded after all: w.body is the body
  }
  w.headers.Set("ETag", entityTag(sums, codingName(sent)));
  return w;
}

http::Handler GetProxyHandler(std::string cacheDir, std::vector<std::string> upstreams) {
  auto cfg = std::make_shared<Config>();
  cfg->cacheDir = std::move(cacheDir);
  cfg->upstreams = std::move(upstreams);
  // serveModule holds its own reference, so a request never depends on this handler object.
  return [cfg](http::Request& r) { return serveModule(cfg, r); };
}

}  // namespace quenzo::proxy
