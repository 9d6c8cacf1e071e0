// Tests of the upstream client against scripted servers on loopback: what goes on the wire,
// redirects, gzip decoding, and the line between "no answer" and "an answer whose body broke
// off". No case depends on how fast the machine is: a server that is to be slow never answers
// (it holds the connection until the client gives up), so only the client's time limit can end
// the exchange, and the limit is short only where ending by it is the expected outcome.
#include "http/client.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

namespace quenzo::http {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// ---- A scripted loopback server ----

void sendAll(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    s.remove_prefix(static_cast<size_t>(n));
  }
}

// Reads one request head; "" when the connection ended first.
std::string readHead(int fd) {
  std::string got;
  char c;
  while (got.find("\r\n\r\n") == std::string::npos) {
    if (::recv(fd, &c, 1, 0) != 1) return {};
    got.push_back(c);
  }
  return got;
}

// What a script wants done with its connection after answering.
enum Then { Keep, Close, Reset };

// Each connection runs script(fd, head) for every request head it reads while the script
// answers Keep. Heads and the number of connections are recorded.
class Server {
 public:
  using Script = std::function<Then(int fd, const std::string& head)>;

  explicit Server(Script script) : script_(std::move(script)) {
    lfd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(lfd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(lfd_, 512);
    socklen_t len = sizeof a;
    ::getsockname(lfd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }

  ~Server() {
    ::shutdown(lfd_, SHUT_RDWR);
    acceptor_.join();
    ::close(lfd_);
    std::vector<std::thread> conns;
    {
      std::lock_guard<std::mutex> lock(mu_);
      conns.swap(conns_);
      for (int fd : open_) ::shutdown(fd, SHUT_RDWR);  // pooled connections stay open otherwise
    }
    for (auto& t : conns) t.join();
  }

  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int connections() const { return accepted_.load(); }
  std::vector<std::string> heads() const {
    std::lock_guard<std::mutex> lock(mu_);
    return heads_;
  }

 private:
  void acceptLoop() {
    for (;;) {
      int fd = ::accept(lfd_, nullptr, nullptr);
      if (fd < 0) return;
      ++accepted_;
      std::lock_guard<std::mutex> lock(mu_);
      open_.push_back(fd);
      conns_.emplace_back([this, fd] { serve(fd); });
    }
  }

  void serve(int fd) {
    Then then = Close;
    for (;;) {
      std::string head = readHead(fd);
      if (head.empty()) break;
      {
        std::lock_guard<std::mutex> lock(mu_);
        heads_.push_back(head);
      }
      then = script_(fd, head);
      if (then != Keep) break;
    }
    std::lock_guard<std::mutex> lock(mu_);
    std::erase(open_, fd);
    if (then == Reset) {
      linger l{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    ::close(fd);
  }

  Script script_;
  int lfd_ = -1;
  int port_ = 0;
  std::atomic<int> accepted_{0};
  std::thread acceptor_;
  mutable std::mutex mu_;
  std::vector<std::thread> conns_;
  std::vector<int> open_;
  std::vector<std::string> heads_;
};

// Replies with a complete answer and keeps the connection.
std::string reply(int status, std::string_view headers, std::string_view body) {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\n" + std::string(headers) +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

std::string targetOf(const std::string& head) {
  size_t a = head.find(' ');
  size_t b = head.find(' ', a + 1);
  return head.substr(a + 1, b - a - 1);
}

std::string headerOf(const std::string& head, std::string_view name) {
  std::string key = "\r\n" + std::string(name) + ": ";
  size_t at = head.find(key);
  if (at == std::string::npos) return "<none>";
  size_t start = at + key.size();
  return head.substr(start, head.find("\r\n", start) - start);
}

std::string gzip(std::string_view data) {
  z_stream zs{};
  deflateInit2(&zs, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&zs, data.size()) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// Runs exchanges to completion on a private event loop.
ClientResult fetch(ClientRequest req) {
  boost::asio::io_context ctx;
  std::optional<ClientResult> out;
  boost::asio::co_spawn(ctx, Client::Default().Do(std::move(req)),
                        [&](std::exception_ptr, ClientResult r) { out = std::move(r); });
  ctx.run();
  return std::move(*out);
}

ClientRequest get(std::string url) {
  ClientRequest r;
  r.url = std::move(url);
  return r;
}

// ---- What goes on the wire ----

TEST(Client, SendsTheTargetAsWrittenWithTheGivenHostAndNothingElse) {
  Server s([](int fd, const std::string&) {
    sendAll(fd, reply(200, "", "ok"));
    return Keep;
  });
  const std::vector<std::string> targets = {
      "/modules/a.css?v=2",
      "/modules/a/../b/./c.css",          // dot segments stay
      "/modules/app%2Fmain.js?x=%41",     // escapes stay as written
      "/base//modules/a.css",             // double slash stays
      "/modules/\xc3\xa9.js?q=\xc3\xa9",  // raw bytes stay raw, not escaped
  };
  for (const std::string& target : targets) {
    SCOPED_TRACE(target);
    ClientRequest req = get(s.base() + target);
    req.host = "front.example:6000";
    ClientResult r = fetch(req);
    ASSERT_FALSE(r.err) << r.err.Message();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "ok");
    std::string head = s.heads().back();
    EXPECT_EQ(targetOf(head), target);
    EXPECT_EQ(headerOf(head, "Host"), "front.example:6000");
    EXPECT_EQ(headerOf(head, "Accept-Encoding"), "gzip");
    // Host, User-Agent and Accept-Encoding only: four lines with the request line.
    EXPECT_EQ(std::count(head.begin(), head.end(), '\n'), 5) << head;
  }
}

TEST(Client, ReusesConnections) {
  Server s([](int fd, const std::string&) {
    sendAll(fd, reply(200, "", "ok"));
    return Keep;
  });
  for (int i = 0; i < 5; ++i) ASSERT_FALSE(fetch(get(s.base() + "/x")).err);
  EXPECT_EQ(s.connections(), 1);
}

// ---- Answers ----

TEST(Client, AnyStatusIsAnAnswer) {
  for (int status : {304, 404, 500, 300, 301}) {
    SCOPED_TRACE(status);
    // A 304 or 300 with a Location is no redirect; a 301 without one is no redirect either.
    std::string headers = status == 301 ? "X-A: 1\r\n" : "Location: /elsewhere\r\nX-A: 1\r\n";
    Server s([&](int fd, const std::string&) {
      sendAll(fd, reply(status, headers, status == 304 ? "" : "body"));
      return Keep;
    });
    ClientResult r = fetch(get(s.base() + "/a"));
    ASSERT_FALSE(r.err) << r.err.Message();
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.headers.Get("X-A"), "1");
    EXPECT_EQ(s.heads().size(), 1u);
  }
}

TEST(Client, DecodesGzipOnly) {
  const std::string text = std::string(5000, 'a') + "tail";
  struct Case {
    const char* name;
    std::string encoding;
    std::string wire;
    std::string body;     // expected
    const char* bodyErr;  // substring, or nullptr
    bool codingKept;
  } cases[] = {
      {"one member", "gzip", gzip(text), text, nullptr, false},
      {"any case", "GZip", gzip(text), text, nullptr, false},
      {"two members", "gzip", gzip("first ") + gzip("second"), "first second", nullptr, false},
      {"empty body", "gzip", "", "", nullptr, false},
      {"truncated", "gzip", gzip(text).substr(0, 20), "", "unexpected EOF", false},
      {"garbage after a member", "gzip", gzip("x") + "junk", "x", "gzip:", false},
      {"not gzip at all", "gzip", "plain", "", "gzip:", false},
      {"other codings pass", "br", "\x0b\x02\x80hi\x03", "\x0b\x02\x80hi\x03", nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Server s([&](int fd, const std::string&) {
      sendAll(fd, reply(200, "Content-Encoding: " + c.encoding + "\r\n", c.wire));
      return Keep;
    });
    ClientResult r = fetch(get(s.base() + "/a"));
    ASSERT_FALSE(r.err) << r.err.Message();
    EXPECT_EQ(r.status, 200);
    if (c.bodyErr) {
      ASSERT_TRUE(r.bodyErr);
      EXPECT_THAT(r.bodyErr.Message(), HasSubstr(c.bodyErr));
    } else {
      EXPECT_FALSE(r.bodyErr) << r.bodyErr.Message();
      EXPECT_EQ(r.body, c.body);
    }
    EXPECT_EQ(r.headers.Has("Content-Encoding"), c.codingKept);
    EXPECT_EQ(r.headers.Has("Content-Length"), c.codingKept);
  }
}

// ---- Redirects ----

// "/r/N" redirects to "/r/N-1" (relative) until "/r/0", which answers 200 "done".
Server::Script chain() {
  return [](int fd, const std::string& head) {
    std::string target = targetOf(head);
    int n = std::stoi(target.substr(3));
    if (n == 0)
      sendAll(fd, reply(200, "", "done"));
    else
      sendAll(fd, reply(302, "Location: /r/" + std::to_string(n - 1) + "\r\n", "moved"));
    return Keep;
  };
}

TEST(Client, FollowsTenRedirectsAndNoMore) {
  Server s(chain());
  ClientRequest req = get(s.base() + "/r/10");
  req.host = "front:1";
  ClientResult r = fetch(req);
  ASSERT_FALSE(r.err) << r.err.Message();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "done");
  // Relative locations stay on the server: the Host header goes with every hop.
  for (const std::string& head : s.heads()) EXPECT_EQ(headerOf(head, "Host"), "front:1");

  ClientResult over = fetch(get(s.base() + "/r/11"));
  ASSERT_TRUE(over.err);
  EXPECT_THAT(over.err.Message(),
              StartsWith("Get \"" + s.base() + "/r/0\": stopped after 10 redirects"));
}

TEST(Client, RedirectToAnotherServerDropsTheHostHeader) {
  Server target([](int fd, const std::string&) {
    sendAll(fd, reply(200, "", "there"));
    return Keep;
  });
  Server s([&](int fd, const std::string&) {
    sendAll(fd, reply(301, "Location: " + target.base() + "/there\r\n", ""));
    return Keep;
  });
  ClientRequest req = get(s.base() + "/here");
  req.host = "front:1";
  ClientResult r = fetch(req);
  ASSERT_FALSE(r.err) << r.err.Message();
  EXPECT_EQ(r.body, "there");
  EXPECT_EQ(headerOf(s.heads().at(0), "Host"), "front:1");
  EXPECT_EQ(headerOf(target.heads().at(0), "Host"), "127.0.0.1:" + std::to_string(target.port()));
}

// ---- Failures ----

TEST(Client, FailuresWithoutAnAnswerNameTheUrl) {
  // A port with nothing behind it: bind, then close without listening.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  const std::string refused = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/a";
  ::close(fd);

  Server garbage([](int fd, const std::string&) {
    sendAll(fd, "hello, this is not HTTP\r\n\r\n");
    return Keep;
  });
  Server silent([](int, const std::string&) {
    return Keep;  // no answer: the connection is held until the client gives up
  });
  Server lateRedirect([](int fd, const std::string&) {
    sendAll(fd, "HTTP/1.1 302 Found\r\nLocation: /b\r\nContent-Length: 10\r\n\r\nab");
    return Reset;
  });

  // Only the silent server's case ends by the time limit, so only it has a short one; the
  // others keep the default, which only bounds a hang, so that a loaded machine cannot turn
  // their failure into a time-out.
  struct Case {
    std::string url;
    const char* why;
    std::chrono::milliseconds timeout = ClientRequest().timeout;
  } cases[] = {
      {refused, "onnect"},
      {"http:// b/modules/a.css", ""},       // a space in the host: the URL does not parse
      {"http:///modules/a.css", "no host"},  // no host at all (not the host "modules")
      {"ftp://127.0.0.1/a", ""},             // not HTTP
      {garbage.base() + "/a", ""},
      {silent.base() + "/a", "imed out", 300ms},
      {lateRedirect.base() + "/a", ""},  // a redirect whose body broke off is no answer
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    ClientRequest req = get(c.url);
    req.timeout = c.timeout;
    ClientResult r = fetch(req);
    ASSERT_TRUE(r.err);
    EXPECT_THAT(r.err.Message(), StartsWith("Get \"" + c.url + "\": "));
    EXPECT_THAT(r.err.Message(), HasSubstr(c.why));
    EXPECT_EQ(r.status, 0);
  }
}

TEST(Client, BodyFailuresKeepTheAnswer) {
  Server shortBody([](int fd, const std::string&) {
    sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nX-A: 1\r\n\r\n0123456789");
    return Close;
  });
  Server resetBody([](int fd, const std::string&) {
    sendAll(fd,
            "HTTP/1.1 404 Not Found\r\nTransfer-Encoding: chunked\r\nX-A: 1\r\n\r\n"
            "a\r\n0123456789\r\n");
    std::this_thread::sleep_for(50ms);
    return Reset;
  });
  Server slowBody([](int fd, const std::string&) {
    sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nX-A: 1\r\n\r\n0123456789");
    return Keep;  // the rest never comes: the connection is held until the client gives up
  });
  Server large([](int fd, const std::string&) {
    sendAll(fd, reply(200, "X-A: 1\r\n", std::string(5000, 'x')));
    return Keep;
  });
  Server largeGzip([](int fd, const std::string&) {
    sendAll(fd, reply(200, "X-A: 1\r\nContent-Encoding: gzip\r\n", gzip(std::string(5000, 'x'))));
    return Keep;
  });
  // The slow body's case ends by the time limit, which must leave the head, sent at once,
  // time to arrive first: two seconds, where a loopback exchange takes a millisecond. The
  // other cases keep the default limit, which only bounds a hang.
  struct Case {
    std::string url;
    int status;
    const char* why;
    std::chrono::milliseconds timeout = ClientRequest().timeout;
  } cases[] = {
      {shortBody.base() + "/a", 200, ""},
      {resetBody.base() + "/a", 404, ""},
      {slowBody.base() + "/a", 200, "imed out", 2s},
      {large.base() + "/a", 200, "body larger than 1000 bytes"},
      {largeGzip.base() + "/a", 200, "body larger than 1000 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    ClientRequest req = get(c.url);
    req.timeout = c.timeout;
    req.maxBody = 1000;
    ClientResult r = fetch(req);
    ASSERT_FALSE(r.err) << r.err.Message();
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.headers.Get("X-A"), "1");
    ASSERT_TRUE(r.bodyErr);
    EXPECT_THAT(r.bodyErr.Message(), StartsWith("Get \"" + c.url + "\": "));
    EXPECT_THAT(r.bodyErr.Message(), HasSubstr(c.why));
    EXPECT_LE(r.body.size(), 1000u);
  }
}

TEST(Client, HeaderOnlyDoesNotWaitForTheBody) {
  Server s([](int fd, const std::string&) {
    sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n01234");
    return Keep;  // the rest of the body never comes
  });
  // With the default limit: a client that waited for the body would end by it, with a body
  // error, however fast or slow the machine.
  ClientRequest req = get(s.base() + "/ping");
  req.headerOnly = true;
  ClientResult r = fetch(req);
  ASSERT_FALSE(r.err) << r.err.Message();
  EXPECT_EQ(r.status, 200);
  EXPECT_FALSE(r.bodyErr);
}

// Many exchanges at once from several threads, each resumed on the thread pool that awaited it.
TEST(Client, ManyConcurrentExchanges) {
  Server s([](int fd, const std::string& head) {
    std::this_thread::sleep_for(20ms);
    sendAll(fd, reply(200, "", targetOf(head)));
    return Keep;
  });
  boost::asio::io_context ctx;
  constexpr int kCount = 200;
  std::atomic<int> good{0};
  for (int i = 0; i < kCount; ++i) {
    std::string target = "/n/" + std::to_string(i);
    boost::asio::co_spawn(ctx, Client::Default().Do(get(s.base() + target)),
                          [&good, target](std::exception_ptr, ClientResult r) {
                            if (!r.err && !r.bodyErr && r.status == 200 && r.body == target) ++good;
                          });
  }
  std::thread other([&] { ctx.run(); });
  ctx.run();
  other.join();
  EXPECT_EQ(good.load(), kCount);
}

}  // namespace
}  // namespace quenzo::http
