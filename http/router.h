// The path router.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "http/message.h"

namespace quenzo::http {

// Maps request paths to handlers. Patterns are registered before serving starts and only
// read afterwards, so Serve may run on many threads at once without a lock.
//
//  - A pattern ending in '/' ("/modules/") serves that path and every path below it; any other
//    pattern ("/metrics") serves exactly that path. The longest matching pattern wins.
//  - A path that is not canonical (repeated slashes, "." or ".." elements) is redirected with
//    301 to its canonical form before any handler runs; the query is kept.
//  - "/x" without a route of its own is redirected with 301 to "/x/" when "/x/" is a subtree.
//  - Anything else is answered 404 "404 page not found".
// Routing looks at the decoded path; the method is not looked at.
class Router {
 public:
  void Handle(std::string pattern, Handler h);

  // The reply to r: a redirect, the matching handler's reply, or 404.
  boost::asio::awaitable<Response> Serve(Request& r) const;

 private:
  const Handler* match(const std::string& path) const;

  std::map<std::string, Handler> routes_;  // every pattern, subtrees included
  std::vector<std::string> subtrees_;      // patterns ending in '/', longest first
};

}  // namespace quenzo::http
