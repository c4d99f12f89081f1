#include "router/middleware.h"

#include <chrono>
#include <exception>

#include <fmt/format.h>

#include "internal/base/log.h"
#include "internal/base/strings.h"

namespace kamvoral::router {

void RequestLog(http::Request& req, http::Response& res, const http::Handler& next) {
  auto start = std::chrono::steady_clock::now();
  next(req, res);
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  std::string_view host = req.Header("Host");
  log::Info("request", {{"method", req.method},
                        {"url", fmt::format("http://{}{}", host, req.target)},
                        {"proto", req.version == 10 ? "HTTP/1.0" : "HTTP/1.1"},
                        {"remote", req.remote_addr},
                        {"status", res.status},
                        {"size", res.stream ? 0 : res.body.size()},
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
