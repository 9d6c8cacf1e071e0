// Upstream health: one concurrent ping per upstream, records in the order the pings finish,
// and the JSON the route answers with.
//
// Each ping is a coroutine of its own on the serving executor; the request's coroutine waits
// for all of them through a ranged parallel group, which also records the order in which they
// completed. A ping waits only on the shared upstream client, so the pings of one request,
// and of many requests at once, cost frames and curl transfers, not threads. Every ping has
// the proxy's 10-second limit: an upstream that accepts the connection and never answers
// delays only its own record, and /health answers within about 10 seconds in any case. A ping
// ends as soon as the answer's status is known; its body is never read.
//
// The JSON encoder writes exactly the shape the route needs: an array of flat records with
// keys in a fixed order, escaping strings the HTML-safe way (so the body can be embedded in a
// page) and replacing bytes that are not UTF-8 rather than failing.
#include "health/health.h"

#include <chrono>
#include <exception>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "http/client.h"

namespace quenzo::health {
namespace {

namespace asio = boost::asio;

constexpr auto kPingTimeout = std::chrono::seconds(10);

// The length of the valid UTF-8 sequence at s[i], or 0 when the byte there does not start
// one (a stray continuation byte, an overlong form, a surrogate, beyond U+10FFFF, cut short).
size_t utf8Length(std::string_view s, size_t i) {
  auto at = [&](size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0; };
  auto cont = [](unsigned char c, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return c >= lo && c <= hi;
  };
  const unsigned char c = at(0);
  if (c >= 0xC2 && c <= 0xDF) return cont(at(1)) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
    return cont(at(1), lo, hi) && cont(at(2)) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    const unsigned char lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
    return cont(at(1), lo, hi) && cont(at(2)) && cont(at(3)) ? 4 : 0;
  }
  return 0;
}

void appendString(std::string& out, std::string_view s) {
  static const char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            out += "\\u00";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    const size_t n = utf8Length(s, i);
    if (n == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    // U+2028 and U+2029 (E2 80 A8 / E2 80 A9) end lines in JavaScript source.
    if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
      out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  out.push_back('"');
}

asio::awaitable<UpstreamHealth> checkOne(std::string upstream, std::string pingPath) {
  UpstreamHealth h = co_await checkUpstream(upstream, std::move(pingPath));
  h.Upstream = std::move(upstream);
  co_return h;
}

asio::awaitable<http::Response> serveHealth(std::vector<std::string> upstreams,
                                            std::string pingPath) {
  std::vector<UpstreamHealth> records =
      co_await checkUpstreamsHealth(std::move(upstreams), std::move(pingPath));
  http::Response res;
  res.headers.Set("Content-Type", "application/json");
  res.body = EncodeHealth(records);
  co_return res;
}

}  // namespace

std::string pingURL(std::string_view upstream, std::string_view pingPath) {
  std::string url;
  if (upstream.substr(0, 7) == "http://" || upstream.substr(0, 8) == "https://") {
    url = std::string(upstream);
  } else {
    while (!upstream.empty() && upstream.front() == '/') upstream.remove_prefix(1);
    while (!upstream.empty() && upstream.back() == '/') upstream.remove_suffix(1);
    url = "http://" + std::string(upstream);
  }
  url += pingPath;
  return url;
}

asio::awaitable<UpstreamHealth> checkUpstream(std::string upstream, std::string pingPath) {
  const auto start = std::chrono::steady_clock::now();
  http::ClientRequest req;
  req.url = pingURL(upstream, pingPath);
  req.timeout = kPingTimeout;
  req.headerOnly = true;
  http::ClientResult res = co_await http::Client::Default().Do(std::move(req));
  UpstreamHealth h;
  h.Latency =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
          .count();
  if (!res.err && res.status == 200) {
    h.Reachable = true;
  } else {
    // An answer with another status carries no error value; its rendering is "<nil>".
    h.Error = res.err ? res.err.Message() : "<nil>";
  }
  co_return h;
}

asio::awaitable<std::vector<UpstreamHealth>> checkUpstreamsHealth(
    std::vector<std::string> upstreams, std::string pingPath) {
  if (upstreams.empty()) co_return std::vector<UpstreamHealth>{};
  auto ex = co_await asio::this_coro::executor;
  using Op = decltype(asio::co_spawn(ex, checkOne({}, {}), asio::deferred));
  std::vector<Op> pings;
  pings.reserve(upstreams.size());
  for (const std::string& u : upstreams)
    pings.push_back(asio::co_spawn(ex, checkOne(u, pingPath), asio::deferred));
  auto [order, failures, records] =
      co_await asio::experimental::make_parallel_group(std::move(pings))
          .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
  std::vector<UpstreamHealth> out;
  out.reserve(order.size());
  for (size_t i : order) {
    if (failures[i]) {  // a ping that threw (out of memory): report it rather than drop it
      UpstreamHealth h;
      h.Upstream = upstreams[i];
      h.Error = "health check failed";
      out.push_back(std::move(h));
      continue;
    }
    out.push_back(std::move(records[i]));
  }
  co_return out;
}

std::string EncodeHealth(const std::vector<UpstreamHealth>& records) {
  std::string out = "[";
  for (size_t i = 0; i < records.size(); ++i) {
    const UpstreamHealth& h = records[i];
    if (i > 0) out.push_back(',');
    out += "{\"upstream\":";
    appendString(out, h.Upstream);
    out += ",\"reachable\":";
    out += h.Reachable ? "true" : "false";
    out += ",\"latency\":";
    out += std::to_string(h.Latency);
    if (!h.Error.empty()) {
      out += ",\"error\":";
      appendString(out, h.Error);
    }
    out.push_back('}');
  }
  out += "]\n";
  return out;
}

http::Handler GetHealthHandler(std::vector<std::string> upstreams, std::string pingPath) {
  // serveHealth takes copies, so its frame never depends on this handler object.
  return [upstreams = std::move(upstreams), pingPath = std::move(pingPath)](http::Request&) {
    return serveHealth(upstreams, pingPath);
  };
}

}  // namespace quenzo::health
