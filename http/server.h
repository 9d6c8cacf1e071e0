// The HTTP/1.1 server.
#pragma once

#include <string>

#include "http/limits.h"
#include "http/router.h"
#include "lexkit/err.h"

namespace quenzo::http {

// Listens on address ("host:port"; an empty host means every local interface, IPv6 and IPv4)
// and serves every connection with router, on one thread per core, until the server fails.
// Returns that failure: a malformed address, an address that cannot be listened on, or an
// accept error that retrying cannot cure. It never returns success. The router must outlive
// the call. limits bounds how long each part of an exchange may take and how many
// connections are served at once (see ServerLimits).
[[nodiscard]] lexkit::Err ListenAndServe(const std::string& address, const Router& router,
                                         const ServerLimits& limits = {});

}  // namespace quenzo::http
