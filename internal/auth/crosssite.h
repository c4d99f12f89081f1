// Cross-site writes. The default profile needs no login, so any web page could post to a server
// on localhost. Every POST, PUT, PATCH and DELETE whose Origin (or, without one,
// Sec-Fetch-Site: cross-site) names another site than the request's own Host is refused with
// 403 "Forbidden". Same-origin browser requests, and clients that send neither header, pass.
#pragma once

#include <string_view>

#include "internal/http/message.h"

namespace kamvoral::auth {

void CrossSiteGuard(http::Request& req, http::Response& res, const http::Handler& next);

// Whether an Origin header value names the site of the Host header value: the same scheme, host
// name (letter case aside) and port, a missing port counting as the scheme's default. The
// server's scheme is http; an https origin matches only a Host without a port, as a
// TLS-terminating proxy in front passes it on.
bool SameOrigin(std::string_view origin, std::string_view host);

}  // namespace kamvoral::auth
