// Path routing with canonical-path redirects.
//
// A request is first brought to its canonical path (rooted, cleaned, trailing slash kept). Two
// redirects come before matching, in this order: "/x" to "/x/" when only the subtree "/x/" is
// registered, then any non-canonical path to its canonical form. Both keep the raw query and
// escape the path for the Location header, so a client that follows them asks for the very
// path that the router will then match. Matching is an exact lookup, then the longest subtree
// prefix.
#include "http/router.h"

#include <algorithm>

#include "http/path.h"

namespace quenzo::http {
namespace {

std::string withQuery(std::string location, const std::string& query) {
  if (!query.empty()) {
    location.push_back('?');
    location += query;
  }
  return location;
}

}  // namespace

void Router::Handle(std::string pattern, Handler h) {
  if (pattern.empty()) return;
  if (pattern.back() == '/' && !routes_.contains(pattern)) {
    subtrees_.push_back(pattern);
    std::stable_sort(
        subtrees_.begin(), subtrees_.end(),
        [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  }
  routes_[std::move(pattern)] = std::move(h);
}

const Handler* Router::match(const std::string& path) const {
  if (auto it = routes_.find(path); it != routes_.end()) return &it->second;
  for (const std::string& s : subtrees_)
    if (path.compare(0, s.size(), s) == 0) return &routes_.at(s);
  return nullptr;
}

boost::asio::awaitable<Response> Router::Serve(Request& r) const {
  const std::string path = CanonicalRequestPath(r.path);
  if (path.back() != '/' && !routes_.contains(path) && routes_.contains(path + "/"))
    co_return Redirect(r, withQuery(EscapePath(path + "/"), r.query), 301);
  if (path != r.path) co_return Redirect(r, withQuery(EscapePath(path), r.query), 301);
  const Handler* h = match(path);
  if (h == nullptr) co_return NotFound();
  co_return co_await (*h)(r);
}

}  // namespace quenzo::http
