// The HTTP/1.1 server: an accept loop and one coroutine per connection on a shared io_context.
//
// One io_context is run by one thread per core. The accept loop spawns a coroutine per
// connection; that coroutine reads a request, hands it to the router (the handler runs on
// the same coroutine, so it may co_await slow work without blocking a thread), writes the
// reply and reads the next request, until the client closes, asks to close, or sends
// something malformed (answered 400 and closed). The read buffer lives as long as the
// connection because it may already hold the start of the next pipelined request. Parser
// limits are Beast's defaults and nothing has a deadline: an idle client costs one suspended
// coroutine, not a thread.
//
// Failures stay inside their connection: expected endings (end of stream, reset) close it
// silently, anything thrown is logged and closes only that connection. A reply whose body
// broke off (Response::abortAfterBody) is sent so that the client sees it broken, and the
// connection ends with it. Accept errors that come from running out of descriptors or memory
// are logged and retried after a growing pause instead of spinning; any other accept error
// ends ListenAndServe. After each accept the connections already waiting are taken too, so
// that a burst of clients is let in at once rather than one per turn of the event loop.
#include "http/server.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <cstring>
#include <ctime>
#include <exception>
#include <optional>
#include <thread>
#include <vector>

#include <netdb.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "http/log.h"

namespace quenzo::http {
namespace {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using asio::ip::tcp;
using boost::system::error_code;

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// Error texts in the style of the rest of the log: lower-case, no trailing period.
std::string errText(const error_code& ec) {
  std::string m = ec.message();
  if (!m.empty() && m[0] >= 'A' && m[0] <= 'Z' && !(m.size() > 1 && m[1] >= 'A' && m[1] <= 'Z'))
    m[0] = static_cast<char>(m[0] - 'A' + 'a');
  return m;
}

// ---- Listening ----

struct ListenAddr {
  std::string host;
  unsigned short port = 0;
};

lexkit::Err listenError(const std::string& address, const std::string& what) {
  return lexkit::TextErr("listen tcp " + address + ": " + what);
}

// Splits "host:port", "[v6]:port" or ":port" and resolves a named port.
lexkit::Err splitAddress(const std::string& address, ListenAddr& out) {
  auto bad = [&](const char* why) {
    return listenError(address, "address " + address + ": " + why);
  };
  std::string host, port;
  if (!address.empty() && address[0] == '[') {
    size_t close = address.find(']');
    if (close == std::string::npos) return bad("missing ']' in address");
    if (close + 1 >= address.size() || address[close + 1] != ':')
      return bad("missing port in address");
    host = address.substr(1, close - 1);
    port = address.substr(close + 2);
  } else {
    size_t colon = address.rfind(':');
    if (colon == std::string::npos) return bad("missing port in address");
    host = address.substr(0, colon);
    if (host.find(':') != std::string::npos) return bad("too many colons in address");
    port = address.substr(colon + 1);
  }
  out.host = host;
  if (port.empty()) {
    out.port = 0;  // any free port
  } else if (std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    if (port.size() > 5 || std::stoul(port) > 65535) return bad("invalid port");
    out.port = static_cast<unsigned short>(std::stoul(port));
  } else {
    struct servent se {};
    struct servent* found = nullptr;
    char buf[1024];
    if (getservbyname_r(port.c_str(), "tcp", &se, buf, sizeof buf, &found) != 0 || !found)
      return listenError(address, "lookup tcp/" + port + ": unknown port");
    out.port = ntohs(static_cast<uint16_t>(found->s_port));
  }
  return {};
}

// Opens, binds and starts listening on one endpoint.
error_code openAcceptor(tcp::acceptor& acc, const tcp::endpoint& ep, bool dualStack,
                        const char** op) {
  error_code ec;
  *op = "socket";
  acc.open(ep.protocol(), ec);
  if (ec) return ec;
  acc.set_option(asio::socket_base::reuse_address(true), ec);
  if (dualStack) acc.set_option(asio::ip::v6_only(false), ec);
  ec.clear();
  *op = "bind";
  acc.bind(ep, ec);
  if (ec) return ec;
  *op = "listen";
  acc.listen(asio::socket_base::max_listen_connections, ec);
  return ec;
}

lexkit::Err listen(asio::io_context& ioc, const std::string& address, tcp::acceptor& acc) {
  ListenAddr la;
  if (auto err = splitAddress(address, la)) return err;
  const char* op = "";
  error_code ec;
  if (la.host.empty()) {
    // Every interface: one IPv6 socket that takes IPv4 too, or IPv4 alone where IPv6 is off.
    ec = openAcceptor(acc, tcp::endpoint(tcp::v6(), la.port), true, &op);
    if (ec && std::strcmp(op, "socket") == 0) {
      acc = tcp::acceptor(ioc);
      ec = openAcceptor(acc, tcp::endpoint(tcp::v4(), la.port), false, &op);
    }
  } else {
    tcp::resolver resolver(ioc);
    auto results = resolver.resolve(la.host, std::to_string(la.port),
                                    tcp::resolver::passive | tcp::resolver::numeric_service, ec);
    if (ec || results.empty())
      return listenError(address, "lookup " + la.host + ": " + (ec ? errText(ec) : "no such host"));
    // Prefer IPv4, as "localhost" usually means 127.0.0.1 to the clients that use it.
    tcp::endpoint ep = results.begin()->endpoint();
    for (const auto& r : results)
      if (r.endpoint().address().is_v4()) {
        ep = r.endpoint();
        break;
      }
    ec = openAcceptor(acc, ep, false, &op);
  }
  if (ec) return listenError(address, std::string(op) + ": " + errText(ec));
  return {};
}

// ---- Replies ----

bool bodyAllowed(int status) {
  return status >= 200 && status != 204 && status != 304;
}

std::string httpDate(std::time_t t) {
  std::tm g{};
  gmtime_r(&t, &g);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &g);
  return buf;
}

bool validFieldName(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (std::isalnum(c)) continue;
    if (!std::strchr("!#$%&'*+-.^_`|~", c) || c == 0) return false;
  }
  return true;
}

// A header value as it may go on the wire: line breaks would end the header early and let a
// value smuggle fields of its own, so they become blanks.
std::string fieldValue(std::string_view v) {
  std::string out(v);
  for (char& c : out)
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  return out;
}

// The raw reply to a request that could not be read: the connection closes after it.
std::string rawError(int status, std::string_view text, std::string_view detail) {
  std::string body = std::to_string(status) + " " + std::string(text);
  if (!detail.empty()) body += ": " + std::string(detail);
  return "HTTP/1.1 " + std::to_string(status) + " " + std::string(text) +
         "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// ---- Requests ----

// Turns a parsed message into a Request; an error means 400.
lexkit::Err toRequest(bhttp::request<bhttp::string_body>& msg, Request& r) {
  r.method = std::string(msg.method_string());
  r.version = msg.version();
  for (const auto& f : msg) r.headers.Add(f.name_string(), f.value());
  std::vector<std::string> hosts = r.headers.Values("Host");
  if (hosts.size() > 1) return lexkit::TextErr("too many Host headers");
  if (hosts.empty() && r.version >= 11) return lexkit::TextErr("missing required Host header");
  if (!hosts.empty() && !ValidHost(hosts[0])) return lexkit::TextErr("malformed Host header");
  if (auto err = ParseRequestTarget(msg.target(), r)) return err;
  if (r.host.empty() && !hosts.empty()) r.host = hosts[0];
  r.body = std::move(msg.body());
  return {};
}

// Writes the head and the part of a body that broke off, so that the client cannot take it
// for a whole reply: in HTTP/1.1 the part goes out as one chunk and the last chunk never
// follows (the caller closes the connection); HTTP/1.0 has no framing to leave unfinished, so
// the connection is reset after the part instead of closed.
asio::awaitable<void> writeBrokenReply(tcp::socket& sock, bhttp::response<bhttp::string_body> out,
                                       const std::string& part) {
  bhttp::response<bhttp::empty_body> m(std::move(out.base()));
  const bool chunked = m.version() >= 11;
  m.chunked(chunked);
  bhttp::response_serializer<bhttp::empty_body> sr(m);
  auto [ec, n] = co_await bhttp::async_write_header(sock, sr, kTuple);
  if (!ec && !part.empty()) {
    if (chunked)
      std::tie(ec, n) =
          co_await asio::async_write(sock, bhttp::make_chunk(asio::buffer(part)), kTuple);
    else
      std::tie(ec, n) = co_await asio::async_write(sock, asio::buffer(part), kTuple);
  }
  if (!chunked) {
    error_code ignored;
    sock.set_option(asio::socket_base::linger(true, 0), ignored);  // close sends RST, not FIN
    sock.close(ignored);
  }
}

// Serialises res for req and writes it; false when the connection must close afterwards.
asio::awaitable<bool> writeResponse(tcp::socket& sock, const Request& req, Response handlerRes,
                                    bool clientKeepAlive) {
  Response res = FinishResponse(std::move(handlerRes));
  if (res.status < 100 || res.status > 999) {
    Log("http: invalid status code " + std::to_string(res.status));
    res = FinishResponse(Error(500, "Internal Server Error"));
  }
  bhttp::response<bhttp::string_body> out;
  out.version(req.version);
  out.result(static_cast<unsigned>(res.status));
  if (bhttp::int_to_status(static_cast<unsigned>(res.status)) == bhttp::status::unknown)
    out.reason("status code " + std::to_string(res.status));  // rather than Beast's placeholder
  bool handlerClose = false;
  bool hasDate = false;
  for (const auto& [name, value] : res.headers.All()) {
    if (!validFieldName(name)) continue;
    if (EqualFold(name, "Connection")) {
      if (EqualFold(value, "close")) handlerClose = true;
      continue;
    }
    if (EqualFold(name, "Date")) hasDate = true;
    out.insert(name, fieldValue(value));
  }
  if (!hasDate) out.set(bhttp::field::date, httpDate(std::time(nullptr)));
  // A reply whose body broke off ends its connection: nothing after it could be trusted.
  const bool keepAlive = clientKeepAlive && !handlerClose && !res.abortAfterBody;
  out.keep_alive(keepAlive);

  error_code ec;
  if (res.abortAfterBody && bodyAllowed(res.status) && req.method != "HEAD") {
    co_await writeBrokenReply(sock, std::move(out), res.body);
    co_return false;
  }
  if (!bodyAllowed(res.status)) {
    bhttp::response<bhttp::empty_body> m(std::move(out.base()));
    std::tie(ec, std::ignore) = co_await bhttp::async_write(sock, m, kTuple);
  } else if (req.method == "HEAD") {
    // The headers a GET would get, the length included, and no body.
    bhttp::response<bhttp::empty_body> m(std::move(out.base()));
    m.content_length(res.body.size());
    std::tie(ec, std::ignore) = co_await bhttp::async_write(sock, m, kTuple);
  } else {
    out.body() = std::move(res.body);
    out.content_length(out.body().size());
    std::tie(ec, std::ignore) = co_await bhttp::async_write(sock, out, kTuple);
  }
  co_return !ec && keepAlive;
}

// What to answer when reading a request failed; nullopt when the connection just ends.
std::optional<std::string> readFailureReply(const error_code& ec) {
  if (ec.category() != bhttp::make_error_code(bhttp::error::end_of_stream).category())
    return std::nullopt;  // a socket error: the peer is gone
  switch (static_cast<bhttp::error>(ec.value())) {
    case bhttp::error::end_of_stream:
    case bhttp::error::partial_message:
      return std::nullopt;
    case bhttp::error::header_limit:
    case bhttp::error::buffer_overflow:
      return rawError(431, "Request Header Fields Too Large", "");
    case bhttp::error::body_limit:
      return rawError(413, "Request Entity Too Large", "");
    default:
      return rawError(400, "Bad Request", "");
  }
}

// Sends what is left to say, then closes so that unread request bytes do not turn the close
// into a reset that could destroy the reply in flight.
void closeConnection(tcp::socket& sock) {
  error_code ec;
  sock.shutdown(tcp::socket::shutdown_send, ec);
  sock.non_blocking(true, ec);
  char sink[4096];
  for (int i = 0; i < 64 && !ec; ++i) {
    sock.read_some(asio::buffer(sink), ec);
  }
  sock.close(ec);
}

// A request with a Transfer-Encoding whose last coding is not chunked has no length that
// both ends can agree on.
bool unframedBody(const bhttp::request_parser<bhttp::string_body>& parser) {
  return parser.get().count(bhttp::field::transfer_encoding) > 0 && !parser.chunked();
}

asio::awaitable<void> session(tcp::socket& sock, const Router& router) {
  boost::beast::flat_buffer buffer;  // kept across requests: it may hold the next one already
  for (;;) {
    bhttp::request_parser<bhttp::string_body> parser;  // Beast's default limits
    auto [ec, n] = co_await bhttp::async_read_header(sock, buffer, parser, kTuple);
    if (!ec && unframedBody(parser)) {
      // The parser would read no body and take the bytes that follow for the next request,
      // while a proxy in front may have framed them otherwise: refuse rather than guess.
      std::string reply = rawError(400, "Bad Request", "unsupported transfer encoding");
      co_await asio::async_write(sock, asio::buffer(reply), kTuple);
      co_return;
    }
    if (!ec && parser.get().version() >= 11 &&
        EqualFold(parser.get()[bhttp::field::expect], "100-continue") && !parser.is_done()) {
      static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      std::tie(ec, std::ignore) = co_await asio::async_write(sock, asio::buffer(kContinue), kTuple);
      if (ec) co_return;
    }
    if (!ec && !parser.is_done())
      std::tie(ec, n) = co_await bhttp::async_read(sock, buffer, parser, kTuple);
    if (ec) {
      if (auto reply = readFailureReply(ec))
        co_await asio::async_write(sock, asio::buffer(*reply), kTuple);
      co_return;
    }
    bhttp::request<bhttp::string_body> msg = parser.release();
    const bool clientKeepAlive = msg.keep_alive();
    Request req;
    if (auto err = toRequest(msg, req)) {
      std::string reply = rawError(400, "Bad Request", err.Message());
      co_await asio::async_write(sock, asio::buffer(reply), kTuple);
      co_return;
    }
    Response res = co_await router.Serve(req);
    if (!co_await writeResponse(sock, req, std::move(res), clientKeepAlive)) co_return;
  }
}

asio::awaitable<void> serveConnection(tcp::socket sock, const Router& router) {
  error_code ec;
  const tcp::endpoint peer = sock.remote_endpoint(ec);
  try {
    co_await session(sock, router);
  } catch (const std::exception& e) {
    Log("http: panic serving " + peer.address().to_string() + ":" + std::to_string(peer.port()) +
        ": " + e.what());
  } catch (...) {
    Log("http: panic serving " + peer.address().to_string() + ":" + std::to_string(peer.port()) +
        ": unknown exception");
  }
  closeConnection(sock);
}

// Accept errors that a pause can cure: the process or the system ran out of something.
bool resourceShortage(const error_code& ec) {
  return ec == asio::error::no_descriptors || ec.value() == ENFILE ||
         ec == asio::error::no_buffer_space || ec == asio::error::no_memory;
}

// Accept errors that concern only the connection being accepted.
bool connectionLost(const error_code& ec) {
  return ec == asio::error::connection_aborted || ec == asio::error::interrupted ||
         ec == asio::error::try_again || ec.value() == EPROTO || ec.value() == EPERM ||
         ec == asio::error::connection_reset;
}

// Connections taken from the backlog at once after an accept completes.
constexpr int kAcceptBatch = 64;

// Batches stop this many descriptors short of the process's limit, so that running out of
// descriptors is always met by the one-at-a-time accept and its pause.
constexpr int kBatchMargin = 64;

int batchDescriptorCeiling() {
  struct rlimit rl {};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY ||
      rl.rlim_cur > static_cast<rlim_t>(INT_MAX))
    return INT_MAX;
  return static_cast<int>(rl.rlim_cur) - kBatchMargin;
}

void startConnection(const asio::any_io_executor& ex, tcp::socket sock, const Router& router) {
  error_code ignored;
  sock.set_option(tcp::no_delay(true), ignored);
  sock.set_option(asio::socket_base::keep_alive(true), ignored);
  asio::co_spawn(ex, serveConnection(std::move(sock), router), asio::detached);
}

asio::awaitable<void> acceptLoop(tcp::acceptor& acc, const Router& router, std::string address,
                                 lexkit::Err& failure) {
  auto ex = co_await asio::this_coro::executor;
  error_code ignored;
  acc.non_blocking(true, ignored);  // the batch of accepts below must never wait
  const tcp protocol = acc.local_endpoint(ignored).protocol();
  const int batchBelow = batchDescriptorCeiling();
  // Made before it is needed: the timer machinery may itself need a descriptor the first time
  // it is used, and when the pause is needed there is none to be had.
  asio::steady_timer timer(ex);
  std::chrono::milliseconds pause{0};
  for (;;) {
    auto [ec, sock] = co_await acc.async_accept(kTuple);
    if (ec) {
      if (connectionLost(ec)) continue;
      if (resourceShortage(ec)) {
        pause = pause.count() == 0 ? std::chrono::milliseconds(5)
                                   : std::min(pause * 2, std::chrono::milliseconds(1000));
        Log("http: Accept error: accept tcp " + address + ": " + errText(ec) + "; retrying in " +
            std::to_string(pause.count()) + "ms");
        timer.expires_after(pause);
        co_await timer.async_wait(kTuple);
        continue;
      }
      failure = lexkit::TextErr("accept tcp " + address + ": " + errText(ec));
      co_return;
    }
    pause = std::chrono::milliseconds(0);
    bool batch = sock.native_handle() < batchBelow;
    startConnection(ex, std::move(sock), router);
    // A burst of connections waits in the backlog: take what is there now. One accept per turn
    // of the event loop would let every connection already accepted be served once before the
    // next one is let in, so the last of a thousand simultaneous clients would wait seconds.
    // Near the descriptor limit connections are taken one at a time again, as above.
    for (int i = 1; batch && i < kAcceptBatch; ++i) {
      // accept4 itself rather than the acceptor: when nothing is pending or descriptors have run
      // out, this path only stops, and the asynchronous accept above meets the condition again
      // and handles it (a pause and a log line) exactly as for a single connection.
      int fd = ::accept4(acc.native_handle(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) break;
      tcp::socket next(ex);
      error_code assigned;
      next.assign(protocol, fd, assigned);
      if (assigned) {
        ::close(fd);
        break;
      }
      batch = fd < batchBelow;  // descriptors are numbered lowest first: fd counts them
      startConnection(ex, std::move(next), router);
    }
  }
}

// One serving thread per core the process may run on: more threads than that (under taskset
// or a container's CPU set) only take turns on the same cores and contend for the event loop.
unsigned servingThreads() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    return static_cast<unsigned>(CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

lexkit::Err ListenAndServe(const std::string& address, const Router& router) {
  const unsigned threads = servingThreads();
  asio::io_context ioc(static_cast<int>(threads));
  tcp::acceptor acc(ioc);
  if (auto err = listen(ioc, address, acc)) return err;

  lexkit::Err failure;
  asio::co_spawn(ioc, acceptLoop(acc, router, address, failure), [&](std::exception_ptr e) {
    if (e && !failure) failure = lexkit::TextErr("accept tcp " + address + ": unexpected failure");
    ioc.stop();  // the accept loop only ends when serving is over
  });
  std::vector<std::thread> pool;
  try {
    for (unsigned i = 1; i < threads; ++i) pool.emplace_back([&ioc] { ioc.run(); });
  } catch (const std::system_error& e) {
    Log(std::string("http: serving on fewer threads: ") + e.what());  // still correct, slower
  }
  ioc.run();
  for (auto& t : pool) t.join();
  return failure;
}

}  // namespace quenzo::http
