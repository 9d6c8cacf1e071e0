// Header lists, request-target parsing and the standard replies.
//
// Request targets are split the way browsers and proxies send them: origin form ("/p?q"),
// absolute form ("http://host/p?q", whose host then wins over the Host header) and "*". The
// path is decoded once here, so the router and the handlers work on the decoded path while
// the raw target stays available for forwarding. A malformed escape is refused here rather
// than guessed at: the server turns the error into a 400.
#include "http/message.h"

#include <cctype>
#include <exception>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "http/path.h"
#include "http/sniff.h"

namespace quenzo::http {
namespace {

// Bytes allowed in a host: letters, digits and the punctuation of host names, IPv6 literals
// and ports. Anything else (a '/', a space, a control byte) makes the request malformed.
bool validHostByte(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case '-':
    case '.':
    case ':':
    case ';':
    case '=':
    case '[':
    case ']':
    case '_':
    case '~':
      return true;
    default:
      return c >= 0x80;  // internationalised names arrive as raw UTF-8
  }
}

std::string htmlEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

const char* statusText(int status) {
  switch (status) {
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    default:
      return "";
  }
}

}  // namespace

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x += 32;
    if (y >= 'A' && y <= 'Z') y += 32;
    if (x != y) return false;
  }
  return true;
}

bool ValidHost(std::string_view host) {
  for (unsigned char c : host)
    if (!validHostByte(c)) return false;
  return true;
}

std::string Headers::Get(std::string_view name) const {
  for (const auto& [k, v] : fields_)
    if (EqualFold(k, name)) return v;
  return {};
}

bool Headers::Has(std::string_view name) const {
  for (const auto& f : fields_)
    if (EqualFold(f.first, name)) return true;
  return false;
}

std::vector<std::string> Headers::Values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : fields_)
    if (EqualFold(k, name)) out.push_back(v);
  return out;
}

void Headers::Add(std::string_view name, std::string_view value) {
  fields_.emplace_back(std::string(name), std::string(value));
}

void Headers::Set(std::string_view name, std::string_view value) {
  Del(name);
  Add(name, value);
}

void Headers::Del(std::string_view name) {
  std::erase_if(fields_, [&](const Field& f) { return EqualFold(f.first, name); });
}

lexkit::Err ParseRequestTarget(std::string_view target, Request& r) {
  r.target = std::string(target);
  if (target == "*") {
    r.rawPath = r.path = "*";
    r.query.clear();
    return {};
  }
  std::string_view rest = target;
  if (rest.empty() || rest[0] != '/') {
    // Absolute form: scheme "://" authority [path] ["?" query].
    size_t i = 0;
    while (i < rest.size() && (std::isalnum(static_cast<unsigned char>(rest[i])) ||
                               rest[i] == '+' || rest[i] == '-' || rest[i] == '.'))
      ++i;
    if (i == 0 || !std::isalpha(static_cast<unsigned char>(rest[0])) || rest.substr(i, 3) != "://")
      return lexkit::TextErr("invalid URI for request");
    rest.remove_prefix(i + 3);
    size_t end = rest.find_first_of("/?");
    std::string_view authority = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    if (size_t at = authority.rfind('@'); at != std::string_view::npos)
      authority.remove_prefix(at + 1);  // user information is not part of the host
    if (!ValidHost(authority)) return lexkit::TextErr("invalid host in request URI");
    r.host = std::string(authority);
  }
  size_t q = rest.find('?');
  std::string_view raw = rest.substr(0, q);
  r.query = q == std::string_view::npos ? std::string() : std::string(rest.substr(q + 1));
  std::optional<std::string> decoded = UnescapePath(raw);
  if (!decoded) return lexkit::TextErr("invalid URL escape in path");
  r.rawPath = std::string(raw);
  r.path = std::move(*decoded);
  return {};
}

Response FinishResponse(Response res) {
  if (res.status == 0) res.status = 200;
  res.headers.Del("Content-Length");
  res.headers.Del("Transfer-Encoding");
  const bool bodyAllowed =
      !(res.status >= 100 && res.status < 200) && res.status != 204 && res.status != 304;
  if (!bodyAllowed) {
    res.body.clear();
  } else if (!res.headers.Has("Content-Type") && !res.body.empty()) {
    res.headers.Set("Content-Type", DetectContentType(res.body));
  }
  return res;
}

Response Error(int status, std::string_view message) {
  Response res;
  res.status = status;
  res.headers.Set("Content-Type", "text/plain; charset=utf-8");
  res.headers.Set("X-Content-Type-Options", "nosniff");
  res.body.assign(message);
  res.body.push_back('\n');
  return res;
}

Response NotFound() {
  return Error(404, "404 page not found");
}

Response Redirect(const Request& r, std::string_view location, int status) {
  Response res;
  res.status = status;
  res.headers.Set("Location", location);
  if (r.method == "GET" || r.method == "HEAD")
    res.headers.Set("Content-Type", "text/html; charset=utf-8");
  if (r.method == "GET") {
    res.body = "<a href=\"" + htmlEscape(location) + "\">" + statusText(status) + "</a>.\n\n";
  }
  return res;
}

Response ServeSync(const Handler& h, Request& r) {
  boost::asio::io_context ctx;
  std::optional<Response> out;
  std::exception_ptr failure;
  boost::asio::co_spawn(ctx, h(r), [&](std::exception_ptr e, Response res) {
    failure = e;
    if (!e) out = std::move(res);
  });
  ctx.run();
  if (failure) std::rethrow_exception(failure);
  return std::move(*out);
}

}  // namespace quenzo::http
