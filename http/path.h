// Lexical path helpers shared by the router and the disk cache.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quenzo::http {

// The shortest path equivalent to p by lexical processing alone, with '/' as the separator:
// runs of separators become one, "." elements go, each ".." goes with the element before
// it, ".." at the root of a rooted path goes, a trailing separator goes (except for "/"
// itself), and an empty result is ".". No file system is consulted.
std::string CleanPath(std::string_view p);

// The canonical form of a request path as the router sees it: rooted, cleaned, with a
// trailing slash kept when p had one. "" becomes "/".
std::string CanonicalRequestPath(std::string_view p);

// Decodes %XX escapes of a URL path ('+' stays '+'). nullopt when an escape is malformed
// ("%", "%4", "%zz"). The result may hold any byte, NUL included.
std::optional<std::string> UnescapePath(std::string_view raw);

// Escapes a decoded path for a URL or a Location header: letters, digits, "-_.~", "/" and
// "$&+,:;=@" stay, every other byte becomes %XX.
std::string EscapePath(std::string_view path);

}  // namespace quenzo::http
