// The upstream client: libcurl's multi interface on a thread of its own.
//
// Coroutines hand their exchange to the curl thread through a locked queue and an eventfd,
// and are resumed, on their own executor, by a post from that thread when the exchange is
// done. The curl thread never runs user code and the serving threads never call into the
// multi handle, so the only shared state is the queue. The thread drives curl through its
// socket interface on an epoll set: the cost of an event is the same whether ten or ten
// thousand transfers are waiting, which a poll over every socket would not give.
//
// Redirects are followed here rather than by curl, because curl follows a Location on any
// 3xx answer (a 304 or a 300 included) while only 301, 302, 303, 307 and 308 are redirects
// for us; the chain shares one deadline, and the Host header goes only to the same server.
// gzip is decoded here too, with zlib, for the same kind of reason: curl decodes every coding
// it knows (and fails on those it does not), while we ask for gzip and decode exactly gzip,
// handing any other coding over untouched with its header.
//
// Whether a failed transfer yielded an answer decides how the caller reports it: an exchange
// that failed before the final answer's header was complete has no answer (the caller tries
// the next upstream), one that failed while reading the body has an answer whose body broke
// off. The header callback tells the two apart by watching header blocks: each block starts
// with a status line, interim 1xx blocks are skipped, and the first other block is either a
// redirect we follow (its body is dropped) or the answer.
#include "http/client.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <curl/curl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <zlib.h>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "http/log.h"

namespace quenzo::http {

namespace asio = boost::asio;

namespace {

using Clock = std::chrono::steady_clock;

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

// "GET" -> "Get": error texts name the exchange as Get "http://host/path": why.
std::string methodWord(std::string_view m) {
  std::string w(m);
  for (size_t i = 1; i < w.size(); ++i) w[i] = lower(w[i]);
  return w;
}

std::string_view trimSpace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// A Location without a scheme and without an authority ("/x", "x", "?q") stays on the server
// that sent it.
bool relativeLocation(std::string_view loc) {
  if (loc.substr(0, 2) == "//") return false;
  if (loc.empty() || !std::isalpha(static_cast<unsigned char>(loc[0]))) return true;
  size_t i = 1;
  while (i < loc.size() && (std::isalnum(static_cast<unsigned char>(loc[i])) || loc[i] == '+' ||
                            loc[i] == '-' || loc[i] == '.'))
    ++i;
  return !(i < loc.size() && loc[i] == ':');
}

// The authority of an absolute URL ("h:1" in "http://h:1/p"); empty when there is none. curl
// reads "http:///modules/a" as the host "modules" and the path "/a", so a URL formed from an
// empty upstream would reach whatever "modules" resolves to: such URLs are refused up front.
std::string_view authorityOf(std::string_view url) {
  size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  std::string_view rest = url.substr(scheme + 3);
  return rest.substr(0, rest.find_first_of("/?#"));
}

// The request target of an absolute URL: what follows the authority ("/p?q" of
// "http://h/p?q"), "/" when nothing does, and a "/" before a bare query.
std::string requestTarget(std::string_view url) {
  size_t scheme = url.find("://");
  std::string_view rest = scheme == std::string_view::npos ? url : url.substr(scheme + 3);
  size_t end = rest.find_first_of("/?#");
  if (end == std::string_view::npos) return "/";
  rest.remove_prefix(end);
  return rest[0] == '/' ? std::string(rest) : "/" + std::string(rest);
}

// Streaming gzip decoder for one answer body: one member or several in a row, nothing else.
class Gunzip {
 public:
  enum class Status { Ok, TooLarge, Corrupt };

  Gunzip() = default;
  Gunzip(const Gunzip&) = delete;
  Gunzip& operator=(const Gunzip&) = delete;
  ~Gunzip() {
    if (init_) inflateEnd(&zs_);
  }

  // Appends the decoding of [p, p+n) to out; out never grows beyond max.
  Status Write(const char* p, size_t n, std::string& out, size_t max) {
    if (n == 0) return Status::Ok;
    if (!init_) {
      if (inflateInit2(&zs_, 16 + MAX_WBITS) != Z_OK) return fail("cannot start the decoder");
      init_ = true;
    }
    started_ = true;
    zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(p));
    zs_.avail_in = static_cast<uInt>(n);
    unsigned char buf[32 * 1024];
    for (;;) {
      if (ended_) {
        if (zs_.avail_in == 0) break;
        inflateReset(&zs_);  // another member follows
        ended_ = false;
      }
      zs_.next_out = buf;
      zs_.avail_out = sizeof buf;
      int rc = inflate(&zs_, Z_NO_FLUSH);
      size_t got = sizeof buf - zs_.avail_out;
      if (got > max - std::min(max, out.size())) return Status::TooLarge;
      out.append(reinterpret_cast<const char*>(buf), got);
      if (rc == Z_STREAM_END) {
        ended_ = true;
        continue;
      }
      if (rc != Z_OK && rc != Z_BUF_ERROR) return fail(zs_.msg ? zs_.msg : "invalid data");
      if (zs_.avail_out == 0) continue;  // the buffer filled: more output may be waiting
      if (zs_.avail_in == 0) break;
      if (rc == Z_BUF_ERROR) return fail("no progress");
    }
    return Status::Ok;
  }

  // Empty when the body ended on a member boundary (or held no bytes at all).
  std::string Finish() const { return !started_ || ended_ ? std::string() : "unexpected EOF"; }

  const std::string& Error() const { return error_; }

 private:
  Status fail(const char* why) {
    error_ = std::string("gzip: ") + why;
    return Status::Corrupt;
  }

  z_stream zs_{};
  bool init_ = false;
  bool started_ = false;  // some bytes arrived
  bool ended_ = false;    // the last member is complete
  std::string error_;
};

}  // namespace

// One exchange, from submission to completion: created by Do, owned by the curl thread from
// submission on, deleted when its result is posted back.
struct transfer {
  // The handler is moved in at construction: in Boost 1.81 any_completion_handler's move
  // assignment recurses without end, so it is never assigned.
  explicit transfer(asio::any_completion_handler<void(ClientResult)> h) : handler(std::move(h)) {}

  ClientRequest req;
  // The current hop: the first request, or the request a redirect led to.
  std::string url;
  std::string method;
  std::string body;
  bool sendHost = true;
  int redirects = 0;
  Clock::time_point deadline;

  CURL* easy = nullptr;
  curl_slist* headerList = nullptr;
  char errbuf[CURL_ERROR_SIZE] = {0};

  // Header blocks of the current hop.
  enum class Stage { Header, Redirect, Body } stage = Stage::Header;
  bool inBlock = false;  // a status line was seen and the block's blank line not yet
  int blockStatus = 0;
  Headers blockHeaders;
  std::string location;  // the Location of a redirect being followed
  bool stopped = false;  // headerOnly: ended on purpose once the answer's header was complete
  std::optional<Gunzip> gunzip;
  std::string bodyFailure;  // why a callback aborted the body

  ClientResult res;
  asio::any_completion_handler<void(ClientResult)> handler;
  asio::any_io_executor work;  // the caller's executor, holding its event loop open
};

struct Client::impl {
  CURLM* multi = nullptr;
  int epfd = -1;
  int wakefd = -1;

  std::mutex mu;
  std::vector<transfer*> queue;  // guarded by mu

  // curl's single timer; curl thread only.
  bool timerSet = false;
  Clock::time_point timerAt;

  impl() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    multi = curl_multi_init();
    epfd = epoll_create1(EPOLL_CLOEXEC);
    wakefd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (!multi || epfd < 0 || wakefd < 0) Fatal("http client: cannot set up the event loop");
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = wakefd;
    epoll_ctl(epfd, EPOLL_CTL_ADD, wakefd, &ev);
    curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, onSocket);
    curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, onTimer);
    curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
    // Idle connections kept for reuse, across every upstream.
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 512L);
    std::thread([this] { run(); }).detach();
  }

  void submit(transfer* t) {
    {
      std::lock_guard<std::mutex> lock(mu);
      queue.push_back(t);
    }
    uint64_t one = 1;
    // The counter cannot overflow in practice; a failed write leaves it readable anyway.
    [[maybe_unused]] ssize_t n = ::write(wakefd, &one, sizeof one);
  }

  // ---- curl callbacks (curl thread; no exception may leave them) ----

  static int onSocket(CURL*, curl_socket_t s, int what, void* userp, void*) {
    auto* self = static_cast<impl*>(userp);
    if (what == CURL_POLL_REMOVE) {
      epoll_ctl(self->epfd, EPOLL_CTL_DEL, s, nullptr);  // may be closed already: harmless
      return 0;
    }
    epoll_event ev{};
    ev.events = ((what & CURL_POLL_IN) ? EPOLLIN : 0u) | ((what & CURL_POLL_OUT) ? EPOLLOUT : 0u);
    ev.data.fd = s;
    if (epoll_ctl(self->epfd, EPOLL_CTL_MOD, s, &ev) != 0 && errno == ENOENT)
      epoll_ctl(self->epfd, EPOLL_CTL_ADD, s, &ev);
    return 0;
  }

  static int onTimer(CURLM*, long ms, void* userp) {
    auto* self = static_cast<impl*>(userp);
    self->timerSet = ms >= 0;
    if (ms >= 0) self->timerAt = Clock::now() + std::chrono::milliseconds(ms);
    return 0;
  }

  static size_t onHeader(char* p, size_t size, size_t n, void* ud) {
    auto* t = static_cast<transfer*>(ud);
    const size_t len = size * n;
    if (t->stage != transfer::Stage::Header) return len;  // trailers, or a redirect's
    std::string_view line(p, len);
    if (!t->inBlock) {
      // The status line: "HTTP/1.1 200 OK", "HTTP/2 404".
      t->inBlock = true;
      t->blockHeaders = Headers();
      t->blockStatus = 0;
      size_t sp = line.find(' ');
      if (sp != std::string_view::npos) {
        std::string_view code = line.substr(sp + 1, 3);
        for (char c : code)
          if (c >= '0' && c <= '9') t->blockStatus = t->blockStatus * 10 + (c - '0');
      }
      return len;
    }
    if (trimSpace(line).empty()) {
      t->inBlock = false;
      if (t->blockStatus >= 100 && t->blockStatus < 200)
        return len;  // interim: the real one follows
      if (isRedirect(t->blockStatus) && t->blockHeaders.Has("Location")) {
        t->stage = transfer::Stage::Redirect;
        t->location = t->blockHeaders.Get("Location");
        return len;
      }
      t->stage = transfer::Stage::Body;
      t->res.status = t->blockStatus;
      t->res.headers = std::move(t->blockHeaders);
      if (t->req.gzip && t->method != "HEAD" &&
          EqualFold(t->res.headers.Get("Content-Encoding"), "gzip")) {
        // The body is handed out decoded: the coding and the length describe other bytes.
        t->gunzip.emplace();
        t->res.headers.Del("Content-Encoding");
        t->res.headers.Del("Content-Length");
      } else if (std::string cl = t->res.headers.Get("Content-Length"); !cl.empty()) {
        char* end = nullptr;
        unsigned long long want = std::strtoull(cl.c_str(), &end, 10);
        if (end && *end == '\0')
          t->res.body.reserve(std::min<unsigned long long>(want, t->req.maxBody));
      }
      if (t->req.headerOnly) {
        t->stopped = true;
        return 0;  // ends the transfer; finish() knows it was on purpose
      }
      return len;
    }
    size_t colon = line.find(':');
    if (colon != std::string_view::npos && colon > 0)
      t->blockHeaders.Add(trimSpace(line.substr(0, colon)), trimSpace(line.substr(colon + 1)));
    return len;
  }

  static size_t onBody(char* p, size_t size, size_t n, void* ud) {
    auto* t = static_cast<transfer*>(ud);
    const size_t len = size * n;
    if (t->stage != transfer::Stage::Body) return len;  // a redirect's body is dropped
    const size_t max = t->req.maxBody;
    if (t->gunzip) {
      switch (t->gunzip->Write(p, len, t->res.body, max)) {
        case Gunzip::Status::Ok:
          return len;
        case Gunzip::Status::TooLarge:
          t->bodyFailure = "body larger than " + std::to_string(max) + " bytes";
          return 0;
        case Gunzip::Status::Corrupt:
          t->bodyFailure = t->gunzip->Error();
          return 0;
      }
    }
    if (len > max - std::min(max, t->res.body.size())) {
      t->bodyFailure = "body larger than " + std::to_string(max) + " bytes";
      return 0;  // aborts the transfer
    }
    t->res.body.append(p, len);
    return len;
  }

  // ---- transfers (curl thread) ----

  lexkit::Err failure(const transfer* t, std::string_view why) {
    return lexkit::TextErr(methodWord(t->method) + " \"" + t->url + "\": " + std::string(why));
  }

  void fail(transfer* t, std::string_view why) {
    t->res = ClientResult();
    t->res.err = failure(t, why);
    complete(t);
  }

  // Starts the current hop of t, or completes t with an error.
  void startHop(transfer* t) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(t->deadline - Clock::now());
    if (left.count() <= 0) return fail(t, "time limit exceeded while following redirects");
    if (authorityOf(t->url).empty()) return fail(t, "no host in request URL");
    CURL* e = curl_easy_init();
    if (!e) return fail(t, "cannot create a transfer");
    t->easy = e;
    t->stage = transfer::Stage::Header;
    t->inBlock = false;
    t->blockStatus = 0;
    t->blockHeaders = Headers();
    t->location.clear();
    t->gunzip.reset();
    t->bodyFailure.clear();
    t->res = ClientResult();
    t->errbuf[0] = '\0';

    curl_easy_setopt(e, CURLOPT_PRIVATE, t);
    curl_easy_setopt(e, CURLOPT_URL, t->url.c_str());
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errbuf);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // The target goes out exactly as written: curl would remove dot segments and escape bytes
    // it finds unusual in a path, so the first request names its target itself. Redirects go
    // where curl resolved their Location to.
    curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
    if (t->redirects == 0)
      curl_easy_setopt(e, CURLOPT_REQUEST_TARGET, requestTarget(t->url).c_str());
    // Upstreams are addressed directly, whatever proxy the environment names.
    curl_easy_setopt(e, CURLOPT_PROXY, "");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS,
                     static_cast<long>(std::min<int64_t>(left.count(), LONG_MAX)));
    curl_easy_setopt(e, CURLOPT_USERAGENT, "quenzo/0.1");
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, t);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, t);

    // Only these headers, beside curl's User-Agent: not its "Accept: */*".
    t->headerList = curl_slist_append(t->headerList, "Accept:");
    if (t->sendHost && !t->req.host.empty())
      t->headerList = curl_slist_append(t->headerList, ("Host: " + t->req.host).c_str());
    if (t->req.gzip && t->method != "HEAD")
      t->headerList = curl_slist_append(t->headerList, "Accept-Encoding: gzip");
    if (t->method == "GET" && t->body.empty()) {
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (t->method == "HEAD") {
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else {
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, t->method.c_str());
      if (!t->body.empty()) {
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->body.size()));
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, t->body.data());
        // A body is not a form: no Content-Type of curl's choosing, no Expect handshake.
        t->headerList = curl_slist_append(t->headerList, "Content-Type:");
        t->headerList = curl_slist_append(t->headerList, "Expect:");
      }
    }
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headerList);
    if (CURLMcode mc = curl_multi_add_handle(multi, e); mc != CURLM_OK) {
      releaseEasy(t);
      fail(t, curl_multi_strerror(mc));
    }
  }

  void releaseEasy(transfer* t) {
    if (t->easy) curl_easy_cleanup(t->easy);
    t->easy = nullptr;
    if (t->headerList) curl_slist_free_all(t->headerList);
    t->headerList = nullptr;
  }

  void finish(transfer* t, CURLcode rc) {
    curl_multi_remove_handle(multi, t->easy);
    std::string next;
    if (rc == CURLE_OK && t->stage == transfer::Stage::Redirect) {
      char* u = nullptr;
      if (curl_easy_getinfo(t->easy, CURLINFO_REDIRECT_URL, &u) == CURLE_OK && u) next = u;
    }
    std::string why;
    if (rc != CURLE_OK) {
      why = !t->bodyFailure.empty() ? t->bodyFailure
            : t->errbuf[0]          ? std::string(t->errbuf)
                                    : std::string(curl_easy_strerror(rc));
    }
    releaseEasy(t);

    if (t->stopped) return complete(t);  // headerOnly: the answer is all we wanted
    if (rc != CURLE_OK) {
      if (t->stage != transfer::Stage::Body) return fail(t, why);
      t->res.bodyErr = failure(t, why);
      return complete(t);
    }
    switch (t->stage) {
      case transfer::Stage::Header:
        return fail(t, "the server sent no answer");
      case transfer::Stage::Body:
        if (t->gunzip) {
          if (std::string w = t->gunzip->Finish(); !w.empty())
            t->res.bodyErr = failure(t, "gzip: " + w);
          t->gunzip.reset();
        }
        return complete(t);
      case transfer::Stage::Redirect:
        break;
    }
    if (next.empty()) return fail(t, "cannot follow the redirect to \"" + t->location + "\"");
    if (t->redirects >= t->req.maxRedirects) {
      t->url = next;
      return fail(t, "stopped after " + std::to_string(t->req.maxRedirects) + " redirects");
    }
    ++t->redirects;
    const int status = t->blockStatus;
    if ((status == 301 || status == 302 || status == 303) && t->method != "GET" &&
        t->method != "HEAD") {
      t->method = "GET";
      t->body.clear();
    } else if (status == 301 || status == 302 || status == 303) {
      t->body.clear();
    }
    t->sendHost = t->sendHost && relativeLocation(t->location);
    t->url = std::move(next);
    startHop(t);
  }

  void complete(transfer* t) {
    asio::any_io_executor ex = std::move(t->work);
    auto h = std::move(t->handler);
    ClientResult r = std::move(t->res);
    delete t;
    asio::post(ex, [h = std::move(h), r = std::move(r)]() mutable { std::move(h)(std::move(r)); });
  }

  void takeQueue() {
    uint64_t count;
    [[maybe_unused]] ssize_t n = ::read(wakefd, &count, sizeof count);
    std::vector<transfer*> incoming;
    {
      std::lock_guard<std::mutex> lock(mu);
      incoming.swap(queue);
    }
    for (transfer* t : incoming) startHop(t);
  }

  void drainMessages() {
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
      if (m->msg != CURLMSG_DONE) continue;
      char* p = nullptr;
      curl_easy_getinfo(m->easy_handle, CURLINFO_PRIVATE, &p);
      finish(reinterpret_cast<transfer*>(p), m->data.result);
    }
  }

  [[noreturn]] void run() {
    epoll_event events[256];
    int running = 0;
    for (;;) {
      int wait = -1;
      if (timerSet) {
        auto d = std::chrono::ceil<std::chrono::milliseconds>(timerAt - Clock::now()).count();
        wait = d <= 0 ? 0 : static_cast<int>(std::min<int64_t>(d, INT_MAX));
      }
      int n = epoll_wait(epfd, events, 256, wait);
      if (n < 0) {
        if (errno == EINTR) continue;
        Fatal(std::string("http client: epoll_wait: ") + std::strerror(errno));
      }
      for (int i = 0; i < n; ++i) {
        const int fd = events[i].data.fd;
        if (fd == wakefd) {
          takeQueue();
          continue;
        }
        const uint32_t ev = events[i].events;
        int mask = 0;
        if (ev & EPOLLIN) mask |= CURL_CSELECT_IN;
        if (ev & EPOLLOUT) mask |= CURL_CSELECT_OUT;
        // An error or hang-up: let curl read and write so that it meets the socket's own
        // error (refused, reset) and reports that rather than a bare poll failure.
        if (ev & (EPOLLERR | EPOLLHUP)) mask |= CURL_CSELECT_IN | CURL_CSELECT_OUT;
        curl_multi_socket_action(multi, fd, mask, &running);
      }
      if (timerSet && Clock::now() >= timerAt) {
        timerSet = false;
        curl_multi_socket_action(multi, CURL_SOCKET_TIMEOUT, 0, &running);
      }
      drainMessages();
    }
  }
};

Client::Client() : impl_(new impl) {}

Client& Client::Default() {
  // Never destroyed: the curl thread uses it until the process ends.
  static Client* c = new Client();
  return *c;
}

asio::awaitable<ClientResult> Client::Do(ClientRequest req) {
  auto init = [this](auto handler, ClientRequest rq) {
    auto ex = asio::prefer(asio::get_associated_executor(handler),
                           asio::execution::outstanding_work.tracked);
    auto* t = new transfer(asio::any_completion_handler<void(ClientResult)>(std::move(handler)));
    t->url = rq.url;
    t->method = rq.method;
    t->body = rq.body;
    t->deadline = Clock::now() + rq.timeout;
    t->req = std::move(rq);
    t->work = std::move(ex);
    impl_->submit(t);
  };
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(ClientResult)>(
      init, asio::use_awaitable, std::move(req));
}

}  // namespace quenzo::http
