// The HTTP/1.1 server: an accept loop and one coroutine per connection on a shared io_context.
//
// One io_context is run by one thread per core. The accept loop spawns a coroutine per
// connection; that coroutine reads a request, hands it to the router (the handler runs on
// the same coroutine, so it may co_await slow work without blocking a thread), writes the
// reply and reads the next request, until the client closes, asks to close, or sends
// something malformed (answered 400 and closed). The read buffer lives as long as the
// connection because it may already hold the start of the next pipelined request.
//
// Deadlines (ServerLimits). Every read and write of a connection has one: the request head as
// a whole, the wait for the next request on a kept-alive connection, each pause while a body
// arrives or a reply leaves. A connection keeps one deadline, set before each read or write
// and cleared when it completes (a handler at work is never timed); one coarse timer for the
// whole server sweeps the connections and cuts those whose deadline has passed. Cutting shuts
// the socket down, which ends the pending read or write at once with an end of stream or a
// broken pipe, and the connection with it; there is nothing left to say to a client that does
// not send or does not read. A deadline therefore never acts early, and late by at most one
// sweep interval (a tenth of the shortest time-out, at most a second). Arming a timer per read
// and write instead would cost a timer queue operation and a strand per connection on every
// exchange, which is a measurable part of a cache hit.
//
// The coroutine of a connection runs on the shared event loop without a strand: it is one
// chain of operations, so it never runs on two threads at once. What other threads do to a
// connection (the sweep, the stop) goes through Connection::cut, which shuts the socket down
// under the connection's lock and never after the coroutine has let go of its descriptor.
//
// Connections are counted, and past the cap the accept loop stops taking new ones: they wait
// in the listen backlog, holding no descriptor of ours, until a connection closes. That keeps
// descriptors for what the served connections need (upstream exchanges, cache files) however
// many clients arrive.
//
// Orderly stop (Server::Shutdown). The stop runs on the accept loop's strand: it closes the
// listening socket, so new connections are refused, and shuts down the reading side of every
// connection that is idle, that is, waiting for the first byte of a request. A
// connection that has begun to receive a request serves it, says in the reply that it closes,
// and closes; one that turns idle afterwards closes at that point. When the last connection
// has closed, or the stop's time limit has passed, the event loop stops and Serve returns;
// connections still busy then are cut off with the process. The event loop itself is never
// destroyed (see newEventLoop).
//
// Failures stay inside their connection: expected endings (end of stream, reset, time-out)
// close it silently, anything thrown is logged and closes only that connection. A reply whose
// body broke off (Response::abortAfterBody) is sent so that the client sees it broken, and the
// connection ends with it. Accept errors that come from running out of descriptors or memory
// are logged and retried after a growing pause instead of spinning; any other accept error
// ends serving. After each accept the connections already waiting are taken too, so
// that a burst of clients is let in at once rather than one per turn of the event loop.
#include "http/server.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>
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
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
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

using Stream = tcp::socket;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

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

// ---- Connections and their deadlines ----

// What the sweep and the orderly stop need of a connection. The coroutine serving it sets
// deadline and idle; other threads only read them and call cut.
struct Connection {
  explicit Connection(int descriptor) : fd(descriptor) {}

  // Sets the deadline of the next read or write d from now; zero means none.
  void expireAfter(milliseconds d) {
    expireAt(d.count() > 0 ? Clock::now() + d : Clock::time_point::max());
  }
  void expireAt(Clock::time_point t) {
    deadline.store(t.time_since_epoch().count(), std::memory_order_relaxed);
  }
  // No read or write is pending: nothing to time.
  void expireNever() { expireAt(Clock::time_point::max()); }

  bool expired(Clock::time_point now) const {
    return deadline.load(std::memory_order_relaxed) <= now.time_since_epoch().count();
  }

  // From any thread: shuts down the socket (how: SHUT_RD or SHUT_RDWR), which completes the
  // pending operation. Harmless once the coroutine has let go of the descriptor.
  void cut(int how) {
    std::lock_guard<std::mutex> lock(mu);
    if (open) ::shutdown(fd, how);
  }
  // The coroutine lets go of the descriptor: from here on it may be closed and reused.
  void letGo() {
    std::lock_guard<std::mutex> lock(mu);
    open = false;
  }

  const int fd;
  std::atomic<Clock::rep> deadline{Clock::time_point::max().time_since_epoch().count()};
  std::atomic<bool> idle{false};  // waiting for the first byte of a request

 private:
  std::mutex mu;
  bool open = true;  // under mu
};

// Writes all of data, each write given gap to make progress: a reply to a slow reader keeps
// its connection as long as the reader keeps taking bytes, and loses it when it stops.
template <class Buffers>
asio::awaitable<error_code> sendAll(Stream& s, Connection& c, const Buffers& data,
                                    milliseconds gap) {
  boost::beast::buffers_suffix<Buffers> rest(data);
  error_code failed;
  while (boost::beast::buffer_bytes(rest) > 0) {
    c.expireAfter(gap);
    auto [ec, n] = co_await s.async_write_some(rest, kTuple);
    if (ec) {
      failed = ec;
      break;
    }
    rest.consume(n);
  }
  c.expireNever();
  co_return failed;
}

// Writes the head and the part of a body that broke off, so that the client cannot take it
// for a whole reply: in HTTP/1.1 the part goes out as one chunk and the last chunk never
// follows (the caller closes the connection); HTTP/1.0 has no framing to leave unfinished, so
// the connection is reset after the part instead of closed.
asio::awaitable<void> writeBrokenReply(Stream& s, Connection& c,
                                       bhttp::response<bhttp::string_body> out,
                                       const std::string& part, milliseconds gap) {
  bhttp::response<bhttp::empty_body> m(std::move(out.base()));
  const bool chunked = m.version() >= 11;
  m.chunked(chunked);
  bhttp::response_serializer<bhttp::empty_body> sr(m);
  c.expireAfter(gap);
  auto [ec, n] = co_await bhttp::async_write_header(s, sr, kTuple);
  c.expireNever();
  if (!ec && !part.empty()) {
    if (chunked)
      ec = co_await sendAll(s, c, bhttp::make_chunk(asio::buffer(part)), gap);
    else
      ec = co_await sendAll(s, c, asio::buffer(part), gap);
  }
  if (!chunked) {
    error_code ignored;
    c.letGo();
    s.set_option(asio::socket_base::linger(true, 0), ignored);  // close sends RST
    s.close(ignored);
  }
}

// The Date header's value for the current second, formatted once per second and thread.
std::string_view currentDate() {
  thread_local std::time_t shown = -1;
  thread_local char text[40];
  thread_local size_t length = 0;
  const std::time_t now = std::time(nullptr);
  if (now != shown) {
    std::tm g{};
    gmtime_r(&now, &g);
    length = std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &g);
    shown = now;
  }
  return {text, length};
}

void appendField(std::string& head, std::string_view name, std::string_view value) {
  head += name;
  head += ": ";
  const size_t at = head.size();
  head += value;
  // Line breaks would end the header early and let a value smuggle fields of its own.
  for (size_t i = at; i < head.size(); ++i)
    if (head[i] == '\r' || head[i] == '\n' || head[i] == '\0') head[i] = ' ';
  head += "\r\n";
}

void appendNumber(std::string& head, uint64_t n) {
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, n);
  head.append(digits, end);
}

// Serialises res for req and writes it; false when the connection must close afterwards. The
// head is written into head (the connection's, so that its capacity serves every reply) and
// goes out with the body in one gathering write.
asio::awaitable<bool> writeResponse(Stream& s, Connection& c, const Request& req,
                                    Response handlerRes, bool clientKeepAlive, milliseconds gap,
                                    std::string& head) {
  Response res = FinishResponse(std::move(handlerRes));
  if (res.status < 100 || res.status > 999) {
    Log("http: invalid status code " + std::to_string(res.status));
    res = FinishResponse(Error(500, "Internal Server Error"));
  }
  const bool withBody = bodyAllowed(res.status);
  bool handlerClose = false;
  for (const auto& [name, value] : res.headers.All())
    if (validFieldName(name) && EqualFold(name, "Connection") && EqualFold(value, "close"))
      handlerClose = true;
  // A reply whose body broke off ends its connection: nothing after it could be trusted.
  const bool keepAlive = clientKeepAlive && !handlerClose && !res.abortAfterBody;

  if (res.abortAfterBody && withBody && req.method != "HEAD") {
    bhttp::response<bhttp::string_body> out;
    out.version(req.version);
    out.result(static_cast<unsigned>(res.status));
    if (bhttp::int_to_status(static_cast<unsigned>(res.status)) == bhttp::status::unknown)
      out.reason("status code " + std::to_string(res.status));  // rather than Beast's placeholder
    bool hasDate = false;
    for (const auto& [name, value] : res.headers.All()) {
      if (!validFieldName(name) || EqualFold(name, "Connection")) continue;
      if (EqualFold(name, "Date")) hasDate = true;
      out.insert(name, fieldValue(value));
    }
    if (!hasDate) out.set(bhttp::field::date, currentDate());
    out.keep_alive(false);
    co_await writeBrokenReply(s, c, std::move(out), res.body, gap);
    co_return false;
  }

  head.clear();
  head += "HTTP/";
  head += static_cast<char>('0' + req.version / 10 % 10);
  head += '.';
  head += static_cast<char>('0' + req.version % 10);
  head += ' ';
  appendNumber(head, static_cast<uint64_t>(res.status));
  head += ' ';
  const auto known = bhttp::int_to_status(static_cast<unsigned>(res.status));
  if (known == bhttp::status::unknown) {
    head += "status code ";
    appendNumber(head, static_cast<uint64_t>(res.status));
  } else {
    head += bhttp::obsolete_reason(known);
  }
  head += "\r\n";
  bool hasDate = false;
  for (const auto& [name, value] : res.headers.All()) {
    if (!validFieldName(name) || EqualFold(name, "Connection")) continue;
    if (EqualFold(name, "Date")) hasDate = true;
    appendField(head, name, value);
  }
  if (!hasDate) appendField(head, "Date", currentDate());
  if (req.version >= 11 && !keepAlive) head += "Connection: close\r\n";
  if (req.version < 11 && keepAlive) head += "Connection: keep-alive\r\n";
  // HEAD gets the headers a GET would get, the length included, and no body.
  if (withBody) {
    head += "Content-Length: ";
    appendNumber(head, res.body.size());
    head += "\r\n";
  }
  head += "\r\n";
  error_code ec;
  if (withBody && req.method != "HEAD" && !res.body.empty()) {
    const std::array<asio::const_buffer, 2> parts{asio::buffer(head), asio::buffer(res.body)};
    ec = co_await sendAll(s, c, parts, gap);
  } else {
    ec = co_await sendAll(s, c, asio::buffer(head), gap);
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

// What a connection reads at once while it waits for the first byte of a request.
constexpr size_t kIdleRead = 4096;

asio::awaitable<void> session(Stream& s, Connection& c, const Router& router,
                              const ServerLimits& limits, const std::atomic<bool>& stopping) {
  boost::beast::flat_buffer buffer;  // kept across requests: it may hold the next one already
  std::string head;                  // the head of each reply, its capacity kept
  // The head of the first request is timed from the accept, the head of a later one from its
  // first byte; in between, the connection may idle for idleTimeout.
  const auto accepted = Clock::now();
  for (bool first = true;; first = false) {
    if (buffer.size() == 0) {
      // Idle: no byte of a request has come. This is the one place where a stop closes a
      // connection; a request that has begun to arrive is served first.
      // Idle is set before stopping is looked at, and the stop sets stopping before it looks
      // at idle (both sequentially consistent): either this sees the stop, or the stop sees
      // this connection idle and shuts its reading side down, which ends the read below
      // whenever it starts.
      c.idle.store(true);
      if (stopping.load()) co_return;
      if (!first)
        c.expireAfter(limits.idleTimeout);
      else if (limits.headerTimeout.count() > 0)
        c.expireAt(accepted + limits.headerTimeout);
      auto [ec, n] = co_await s.async_read_some(buffer.prepare(kIdleRead), kTuple);
      c.expireNever();
      c.idle.store(false);
      buffer.commit(n);
      if (ec) co_return;  // the client closed it, left it idle too long, or the stop closed it
    }
    const auto headStarted = first ? accepted : Clock::now();
    bhttp::request_parser<bhttp::string_body> parser;
    parser.body_limit(kMaxRequestBody);
    if (limits.headerTimeout.count() > 0) c.expireAt(headStarted + limits.headerTimeout);
    auto [ec, n] = co_await bhttp::async_read_header(s, buffer, parser, kTuple);
    c.expireNever();
    if (!ec && n > kMaxRequestHead) {
      // The parser limits the request line and the header fields each on its own; the limit
      // is on the two together.
      co_await sendAll(s, c, asio::buffer(rawError(431, "Request Header Fields Too Large", "")),
                       limits.sendTimeout);
      co_return;
    }
    if (!ec && unframedBody(parser)) {
      // The parser would read no body and take the bytes that follow for the next request,
      // while a proxy in front may have framed them otherwise: refuse rather than guess.
      std::string reply = rawError(400, "Bad Request", "unsupported transfer encoding");
      co_await sendAll(s, c, asio::buffer(reply), limits.sendTimeout);
      co_return;
    }
    if (!ec && parser.get().version() >= 11 &&
        EqualFold(parser.get()[bhttp::field::expect], "100-continue") && !parser.is_done()) {
      static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      ec = co_await sendAll(s, c, asio::buffer(kContinue), limits.sendTimeout);
      if (ec) co_return;
    }
    // The body may take as long as it likes as long as it keeps coming.
    while (!ec && !parser.is_done()) {
      c.expireAfter(limits.bodyTimeout);
      std::tie(ec, n) = co_await bhttp::async_read_some(s, buffer, parser, kTuple);
      c.expireNever();
    }
    if (ec) {
      if (auto reply = readFailureReply(ec))
        co_await sendAll(s, c, asio::buffer(*reply), limits.sendTimeout);
      co_return;
    }
    bhttp::request<bhttp::string_body> msg = parser.release();
    const bool clientKeepAlive = msg.keep_alive();
    Request req;
    if (auto err = toRequest(msg, req)) {
      std::string reply = rawError(400, "Bad Request", err.Message());
      co_await sendAll(s, c, asio::buffer(reply), limits.sendTimeout);
      co_return;
    }
    Response res = co_await router.Serve(req);
    // Once a stop has begun, the reply says the connection closes after it.
    const bool keepAlive = clientKeepAlive && !stopping.load();
    if (!co_await writeResponse(s, c, req, std::move(res), keepAlive, limits.sendTimeout, head))
      co_return;
  }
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

// How often reaching the connection cap is logged: under a flood of slow clients the cap is
// reached again each time a connection closes and another takes its place.
constexpr auto kCapLogInterval = std::chrono::minutes(1);

// Descriptors the process keeps for itself beside its connections: standard streams, the
// listening socket, the event loop's and the upstream client's own (a dozen), with room to
// spare.
constexpr int kOwnDescriptors = 32;

// The connection cap: the operator's, or what the descriptor limit allows when each connection
// may hold two more descriptors at once, one for its upstream exchange and one for a cache file.
int connectionCap(const ServerLimits& limits) {
  if (limits.maxConnections > 0) return limits.maxConnections;
  struct rlimit rl {};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY ||
      rl.rlim_cur > static_cast<rlim_t>(INT_MAX))
    return INT_MAX / 4;
  return std::max(1, (static_cast<int>(rl.rlim_cur) - kOwnDescriptors) / 3);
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

// A new event loop that is never destroyed. When serving ends, the upstream client's thread
// may still be finishing an exchange for a request that the stop cut off: it posts the result
// to this loop and lets go of its hold on it afterwards, and the coroutines of such requests
// stay suspended in it. Kept in a static list, all of it stays reachable: for those posts, and
// for the leak checker at exit.
asio::io_context& newEventLoop(unsigned threads) {
  static std::mutex mu;
  static auto* kept = new std::vector<asio::io_context*>();
  auto* ioc = new asio::io_context(static_cast<int>(threads));
  std::lock_guard<std::mutex> lock(mu);
  kept->push_back(ioc);
  return *ioc;
}

// How often the connections' deadlines are looked at: a tenth of the shortest time-out, so
// that a deadline acts at most a tenth late, and at least once a second.
milliseconds sweepInterval(const ServerLimits& l) {
  milliseconds shortest = std::chrono::seconds(10);
  for (milliseconds t : {l.headerTimeout, l.idleTimeout, l.bodyTimeout, l.sendTimeout})
    if (t.count() > 0) shortest = std::min(shortest, t);
  return std::max(milliseconds(1), shortest / 10);
}

std::string connectionsText(int n) {
  return std::to_string(n) + (n == 1 ? " connection" : " connections");
}

}  // namespace

// The server's state. The accept loop, the connection cap's wait, the deadline sweep and the
// stop run on the accept strand; connections on the event loop. open, stopping and the set of
// connections are what both sides touch: two atomics and a set under a lock.
struct Server::impl {
  impl(const Router& r, const ServerLimits& l)
      : router(r),
        limits(l),
        threads(servingThreads()),
        ioc(newEventLoop(threads)),
        acceptStrand(asio::make_strand(ioc.get_executor())),
        acc(ioc),
        maxConnections(connectionCap(l)),
        wake(acceptStrand),
        grace(acceptStrand),
        sweep(acceptStrand),
        sweepEvery(sweepInterval(l)) {}

  const Router& router;
  const ServerLimits limits;
  const unsigned threads;
  asio::io_context& ioc;
  asio::any_io_executor acceptStrand;
  tcp::acceptor acc;
  std::string address;
  lexkit::Err failure;  // set on the accept strand, read once the loop has stopped

  const int maxConnections;
  std::atomic<int> open{0};
  // Set once by the stop. Read by connections before each idle wait and each reply, and by the
  // last connection to close; the stop reads open after setting it. Both are sequentially
  // consistent, so of a stop and a last close at least one sees the other and ends serving.
  std::atomic<bool> stopping{false};
  std::mutex mu;
  std::unordered_set<std::shared_ptr<Connection>> connections;  // under mu

  asio::steady_timer wake;   // the accept loop's wait for room below the cap
  asio::steady_timer grace;  // the stop's time limit
  asio::steady_timer sweep;  // the round of the connections' deadlines
  const milliseconds sweepEvery;
  bool finished = false;  // the stop has ended serving (accept strand)

  bool full() const { return open.load() >= maxConnections; }

  // On the accept loop's strand: returns once a connection may be taken, or the stop began.
  asio::awaitable<void> waitForRoom() {
    while (full() && !stopping.load()) {
      wake.expires_at(asio::steady_timer::time_point::max());
      co_await wake.async_wait(kTuple);
    }
  }

  void startConnection(tcp::socket sock) {
    error_code ignored;
    sock.set_option(tcp::no_delay(true), ignored);
    sock.set_option(asio::socket_base::keep_alive(true), ignored);
    asio::any_io_executor ex = sock.get_executor();
    auto conn = std::make_shared<Connection>(sock.native_handle());
    open.fetch_add(1);
    {
      std::lock_guard<std::mutex> lock(mu);
      connections.insert(conn);
    }
    asio::co_spawn(ex, serveConnection(Stream(std::move(sock)), std::move(conn)), asio::detached);
  }

  asio::awaitable<void> serveConnection(Stream s, std::shared_ptr<Connection> conn) {
    error_code ec;
    const tcp::endpoint peer = s.remote_endpoint(ec);
    try {
      co_await session(s, *conn, router, limits, stopping);
    } catch (const std::exception& e) {
      Log("http: panic serving " + peer.address().to_string() + ":" +
          std::to_string(peer.port()) + ": " + e.what());
    } catch (...) {
      Log("http: panic serving " + peer.address().to_string() + ":" +
          std::to_string(peer.port()) + ": unknown exception");
    }
    conn->letGo();
    closeConnection(s);
    release(conn);
  }

  void release(const std::shared_ptr<Connection>& conn) {
    {
      std::lock_guard<std::mutex> lock(mu);
      connections.erase(conn);
    }
    const int before = open.fetch_sub(1);
    // Only a release from the cap can end a wait. A wake-up that finds the loop not waiting,
    // or the slot taken again already, is harmless: the loop looks at the count once more.
    if (before >= maxConnections) asio::post(acceptStrand, [this] { wake.cancel(); });
    if (before == 1 && stopping.load()) asio::post(acceptStrand, [this] { finish(); });
  }

  asio::awaitable<void> acceptLoop() {
    auto ex = co_await asio::this_coro::executor;
    error_code ignored;
    acc.non_blocking(true, ignored);  // the batch of accepts below must never wait
    const tcp protocol = acc.local_endpoint(ignored).protocol();
    const int batchBelow = batchDescriptorCeiling();
    auto ioex = ioc.get_executor();
    // Made before it is needed: the timer machinery may itself need a descriptor the first
    // time it is used, and when the pause is needed there is none to be had.
    asio::steady_timer timer(ex);
    std::chrono::milliseconds pause{0};
    std::optional<std::chrono::steady_clock::time_point> capLogged;
    for (;;) {
      if (full() && !stopping.load()) {
        auto now = std::chrono::steady_clock::now();
        if (!capLogged || now - *capLogged >= kCapLogInterval) {
          Log("http: " + std::to_string(maxConnections) +
              " connections open, the most served at once; new connections wait to be accepted");
          capLogged = now;
        }
        co_await waitForRoom();
      }
      if (stopping.load()) co_return;
      auto [ec, sock] = co_await acc.async_accept(ioex, kTuple);
      // The stop closed the acceptor; a connection accepted just before closes unserved.
      if (stopping.load()) co_return;
      if (ec) {
        if (connectionLost(ec)) continue;
        if (resourceShortage(ec)) {
          pause = pause.count() == 0 ? std::chrono::milliseconds(5)
                                     : std::min(pause * 2, std::chrono::milliseconds(1000));
          Log("http: Accept error: accept tcp " + address + ": " + errText(ec) +
              "; retrying in " + std::to_string(pause.count()) + "ms");
          timer.expires_after(pause);
          co_await timer.async_wait(kTuple);
          continue;
        }
        failure = lexkit::TextErr("accept tcp " + address + ": " + errText(ec));
        co_return;
      }
      pause = std::chrono::milliseconds(0);
      bool batch = sock.native_handle() < batchBelow;
      startConnection(std::move(sock));
      // A burst of connections waits in the backlog: take what is there now. One accept per
      // turn of the event loop would let every connection already accepted be served once
      // before the next one is let in, so the last of a thousand simultaneous clients would
      // wait seconds. Near the descriptor limit or the connection cap, connections are taken
      // one at a time again, as above.
      for (int i = 1; batch && i < kAcceptBatch && !full(); ++i) {
        // accept4 itself rather than the acceptor: when nothing is pending or descriptors have
        // run out, this path only stops, and the asynchronous accept above meets the condition
        // again and handles it (a pause and a log line) exactly as for a single connection.
        int fd = ::accept4(acc.native_handle(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) break;
        tcp::socket next(ioex);
        error_code assigned;
        next.assign(protocol, fd, assigned);
        if (assigned) {
          ::close(fd);
          break;
        }
        batch = fd < batchBelow;  // descriptors are numbered lowest first: fd counts them
        startConnection(std::move(next));
      }
    }
  }

  // On the accept strand: cuts every connection whose deadline has passed, every sweepEvery
  // until serving ends.
  void sweepDeadlines() {
    sweep.expires_after(sweepEvery);
    sweep.async_wait([this](error_code ec) {
      if (ec || finished) return;
      const auto now = Clock::now();
      {
        std::lock_guard<std::mutex> lock(mu);
        for (const auto& c : connections)
          if (c->expired(now)) c->cut(SHUT_RDWR);
      }
      sweepDeadlines();
    });
  }

  // On the accept strand: stop accepting, close the idle connections, and end serving when
  // the others have finished or the time limit has passed.
  void beginStop() {
    if (stopping.exchange(true)) return;
    error_code ignored;
    acc.close(ignored);  // new connections are refused from here on
    wake.cancel();
    std::vector<std::shared_ptr<Connection>> all;
    {
      std::lock_guard<std::mutex> lock(mu);
      all.assign(connections.begin(), connections.end());
    }
    // Only the reading side: a connection that turned busy a moment ago may still answer the
    // request whose head it has read (see session).
    for (const auto& c : all)
      if (c->idle.load()) c->cut(SHUT_RD);
    const int n = open.load();
    if (n == 0) {
      Log("http: shutting down: no longer accepting connections; none open");
      return finish();
    }
    const auto limit = limits.shutdownTimeout;
    Log("http: shutting down: no longer accepting connections; idle ones are closed, requests "
        "in flight on the " + connectionsText(n) + " open may finish" +
        (limit.count() > 0 ? " within " + durationText(limit) : std::string()));
    if (limit.count() > 0) {
      grace.expires_after(limit);
      grace.async_wait([this, limit](error_code ec) {
        if (ec || finished) return;
        Log("http: shutting down: " + connectionsText(open.load()) + " still busy after " +
            durationText(limit) + "; closing them");
        finish();
      });
    }
  }

  // On the accept strand: ends serving; every thread returns from the event loop.
  void finish() {
    if (finished) return;
    finished = true;
    grace.cancel();
    sweep.cancel();
    ioc.stop();
  }

  static std::string durationText(std::chrono::milliseconds d) {
    return d.count() % 1000 == 0 ? std::to_string(d.count() / 1000) + "s"
                                 : std::to_string(d.count()) + "ms";
  }
};

Server::Server(const Router& router, const ServerLimits& limits)
    : impl_(std::make_unique<impl>(router, limits)) {}

Server::~Server() = default;

lexkit::Err Server::Listen(const std::string& address) {
  impl_->address = address;
  return listen(impl_->ioc, address, impl_->acc);
}

lexkit::Err Server::Serve() {
  impl* self = impl_.get();
  asio::post(self->acceptStrand, [self] { self->sweepDeadlines(); });
  asio::co_spawn(self->acceptStrand, self->acceptLoop(), [self](std::exception_ptr e) {
    // After a stop, serving goes on until the connections have finished.
    if (self->stopping.load()) return;
    if (e && !self->failure)
      self->failure = lexkit::TextErr("accept tcp " + self->address + ": unexpected failure");
    self->ioc.stop();  // otherwise the accept loop only ends when serving is over
  });
  std::vector<std::thread> pool;
  try {
    for (unsigned i = 1; i < self->threads; ++i) pool.emplace_back([self] { self->ioc.run(); });
  } catch (const std::system_error& e) {
    Log(std::string("http: serving on fewer threads: ") + e.what());  // still correct, slower
  }
  self->ioc.run();
  for (auto& t : pool) t.join();
  return self->failure;
}

void Server::Shutdown() {
  impl* self = impl_.get();
  asio::post(self->acceptStrand, [self] { self->beginStop(); });
}

}  // namespace quenzo::http
