#include "internal/auth/crosssite.h"

#include <optional>
#include <string>

#include "internal/base/strings.h"

namespace kamvoral::auth {

namespace {
struct Authority {
  std::string host;
  std::string port;
};

// "name", "name:port", "[v6]", "[v6]:port"; an empty port is filled with default_port.
std::optional<Authority> ParseAuthority(std::string_view a, std::string_view default_port) {
  if (a.empty()) return std::nullopt;
  Authority out;
  std::string_view rest;
  if (a.front() == '[') {
    size_t close = a.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    out.host = str::ToLower(a.substr(0, close + 1));
    rest = a.substr(close + 1);
  } else {
    size_t colon = a.rfind(':');
    if (colon != std::string_view::npos && a.find(':') != colon) return std::nullopt;
    out.host = str::ToLower(a.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view() : a.substr(colon);
  }
  if (out.host.empty()) return std::nullopt;
  if (!rest.empty()) {
    if (rest.front() != ':') return std::nullopt;
    rest.remove_prefix(1);
    if (rest.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  }
  out.port = rest.empty() ? std::string(default_port) : std::string(rest);
  return out;
}
}  // namespace

bool SameOrigin(std::string_view origin, std::string_view host) {
  size_t sep = origin.find("://");
  if (sep == std::string_view::npos) return false;  // "null" and other opaque origins
  std::string scheme = str::ToLower(origin.substr(0, sep));
  std::string_view default_port;
  if (scheme == "http") {
    default_port = "80";
  } else if (scheme == "https") {
    default_port = "443";
  } else {
    return false;
  }
  std::string_view authority = origin.substr(sep + 3);
  if (authority.find_first_of("/?#@") != std::string_view::npos) return false;
  // This server speaks plain HTTP: a page of https reaches it only through a TLS front on the
  // default port, which passes on a Host without a port. Sent to a port of this server itself,
  // such a page is another site.
  if (scheme == "https") {
    auto bare = ParseAuthority(str::Trim(host), "");
    if (!bare || !bare->port.empty()) return false;
  }
  auto o = ParseAuthority(authority, default_port);
  auto h = ParseAuthority(str::Trim(host), default_port);
  return o && h && o->host == h->host && o->port == h->port;
}

void CrossSiteGuard(http::Request& req, http::Response& res, const http::Handler& next) {
  const std::string& m = req.method;
  if (m == "POST" || m == "PUT" || m == "PATCH" || m == "DELETE") {
    std::string_view origin = req.Header("Origin");
    bool cross = false;
    if (req.headers.Has("Origin")) {
      cross = !SameOrigin(origin, req.Header("Host"));
    } else {
      cross = str::EqualsFold(str::Trim(req.Header("Sec-Fetch-Site")), "cross-site");
    }
    if (cross) {
      res.Text(403, "Forbidden");
      return;
    }
  }
  next(req, res);
}

}  // namespace kamvoral::auth
