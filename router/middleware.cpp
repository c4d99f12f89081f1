#include "router/middleware.h"

#include <arpa/inet.h>

#include <chrono>
#include <exception>
#include <optional>

#include <fmt/format.h>

#include "internal/auth/form.h"
#include "internal/base/log.h"
#include "internal/base/strings.h"
#include "internal/settings/snapshot.h"

namespace kamvoral::router {

namespace {

// What the log shows in place of a secret's value.
constexpr std::string_view kRedacted = "[redacted]";

// The request target as the log shows it: the path and the query as sent, but for the values of
// the fields the routes read as passwords.
std::string LoggedTarget(std::string_view target) {
  const size_t q = target.find('?');
  if (q == std::string_view::npos) return std::string(target);
  std::string out(target.substr(0, q + 1));
  out += str::RedactURLEncoded(target.substr(q + 1), auth::kSecretFields, kRedacted);
  return out;
}

}  // namespace

void RequestLog(http::Request& req, http::Response& res, const http::Handler& next) {
  auto start = std::chrono::steady_clock::now();
  next(req, res);
  // A check before the body that let the request through: its full pass is logged instead.
  if (req.head_only && !res.Answered()) return;
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  std::string_view host = req.Header("Host");
  log::Info("request", {{"method", req.method},
                        {"url", fmt::format("http://{}{}", host, LoggedTarget(req.target))},
                        {"proto", req.version == 10 ? "HTTP/1.0" : "HTTP/1.1"},
                        {"remote", req.remote_addr},
                        {"status", res.status},
                        {"size", res.stream ? 0 : res.file ? res.file->size() : res.body.size()},
                        {"duration", fmt::format("{}µs", us.count())}});
}

void Recoverer(http::Request& req, http::Response& res, const http::Handler& next) {
  try {
    next(req, res);
  } catch (const std::exception& e) {
    log::Error("panic recovered", {{"error", e.what()}, {"method", req.method}, {"path", req.path}});
    res = http::Response{};
    res.Text(500, "Internal server error");
  } catch (...) {
    log::Error("panic recovered", {{"error", "unknown exception"}, {"method", req.method}, {"path", req.path}});
    res = http::Response{};
    res.Text(500, "Internal server error");
  }
}

std::vector<std::string> MachineNames(std::string_view host_name) {
  std::vector<std::string> names;
  std::string name = str::ToLower(host_name);
  if (!name.empty() && name.back() == '.') name.pop_back();
  if (name.empty()) return names;
  names.push_back(name);
  std::string label = name.substr(0, name.find('.'));
  if (!label.empty() && label != name) names.push_back(label);
  if (!label.empty() && label + ".local" != name) names.push_back(label + ".local");
  return names;
}

std::string URLHost(std::string_view url) {
  size_t sep = url.find("://");
  if (sep == std::string_view::npos) return "";
  std::string_view rest = url.substr(sep + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  if (!rest.empty() && rest.front() == '[') {
    size_t close = rest.find(']');
    return close == std::string_view::npos ? "" : str::ToLower(rest.substr(0, close + 1));
  }
  std::string host = str::ToLower(rest.substr(0, rest.find(':')));
  if (!host.empty() && host.back() == '.') host.pop_back();
  return host;
}

namespace {

// A Host value is a name or an address with a port, never more of a URL: read by a browser or
// a proxy, "evil.example/.localhost" or "evil.example\.localhost" names evil.example.
bool HoldsURLSeparator(std::string_view value) { return value.find_first_of("/#\\?@") != std::string_view::npos; }

// The Host fields of a request; HTTP/1.1 allows one.
size_t HostFields(const http::Headers& headers) {
  size_t n = 0;
  for (const auto& [name, value] : headers.All()) {
    if (str::EqualsFold(name, "Host")) n++;
  }
  return n;
}

// The host part of a Host header value, lower-cased and without a final dot; IPv6 keeps its
// brackets. nullopt when the value is no host with an optional numeric port.
std::optional<std::string> HeaderHost(std::string_view value) {
  if (HoldsURLSeparator(value)) return std::nullopt;
  std::string_view host;
  std::string_view port;
  if (!value.empty() && value.front() == '[') {
    size_t close = value.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = value.substr(0, close + 1);
    std::string_view rest = value.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      port = rest.substr(1);
    }
  } else {
    size_t colon = value.find(':');
    host = value.substr(0, colon);
    if (colon != std::string_view::npos) port = value.substr(colon + 1);
  }
  if (port.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::string h = str::ToLower(host);
  if (!h.empty() && h.back() == '.' && h.front() != '[') h.pop_back();
  if (h.empty()) return std::nullopt;
  return h;
}

bool IsLocalOrLiteral(const std::string& host) {
  if (host == "localhost" || host.ends_with(".localhost")) return true;
  unsigned char addr[16];
  if (host.front() == '[') {
    std::string inner = host.substr(1, host.size() - 2);
    return inet_pton(AF_INET6, inner.c_str(), addr) == 1;
  }
  return inet_pton(AF_INET, host.c_str(), addr) == 1;
}

}  // namespace

bool HostAllowed(std::string_view host_header, const std::vector<std::string>& machine_names,
                 std::string_view public_host) {
  auto host = HeaderHost(str::Trim(host_header));
  if (!host) return false;
  if (IsLocalOrLiteral(*host)) return true;
  for (const std::string& name : machine_names) {
    if (*host == name) return true;
  }
  return !public_host.empty() && *host == public_host;
}

http::Middleware HostCheck(std::shared_ptr<db::DB> db, std::vector<std::string> machine_names) {
  return [db, names = std::move(machine_names)](http::Request& req, http::Response& res, const http::Handler& next) {
    const std::string_view host = req.Header("Host");
    // Two Host fields could be read one way here and another way by a proxy or a page.
    if (HostFields(req.headers) > 1 || HoldsURLSeparator(host)) {
      res.Text(400, "Bad request: a request names one host, with an optional port");
      return;
    }
    if (HostAllowed(host, names, "")) {
      next(req, res);
      return;
    }
    // Only a name that no fixed rule admits costs a look at the public address.
    std::string public_host;
    if (db) {
      if (auto snap = settings::SharedSnapshots(db)->Get(); snap) {
        public_host = URLHost((*snap)->GetWithDefault("default", "public_url", ""));
      }
    }
    if (!public_host.empty() && HostAllowed(host, names, public_host)) {
      next(req, res);
      return;
    }
    res.Text(421, "Misdirected request: this server does not answer for that host name");
  };
}

void NoFraming(http::Request& req, http::Response& res, const http::Handler& next) {
  next(req, res);
  std::string_view type = str::Trim(res.headers.Get("Content-Type"));
  if (type.size() >= 9 && str::EqualsFold(type.substr(0, 9), "text/html")) {
    res.headers.Set("Content-Security-Policy", "frame-ancestors 'self'");
    res.headers.Set("X-Frame-Options", "SAMEORIGIN");
  }
}

void RealIP(http::Request& req, http::Response& res, const http::Handler& next) {
  std::string_view ip = req.Header("True-Client-IP");
  if (ip.empty()) ip = req.Header("X-Real-IP");
  if (ip.empty()) {
    std::string_view fwd = req.Header("X-Forwarded-For");
    if (!fwd.empty()) ip = str::Trim(fwd.substr(0, fwd.find(',')));
  }
  if (!ip.empty()) req.remote_addr = std::string(ip);
  next(req, res);
}

http::Middleware CheckForChanges(std::shared_ptr<db::DB> db) {
  return [db](http::Request& req, http::Response& res, const http::Handler& next) {
    db::FreshScope scope(*db);
    next(req, res);
  };
}

}  // namespace kamvoral::router
