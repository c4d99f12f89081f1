/*
 * Drives the router without a server: requests are built by hand, passed to Serve or BodyLimit,
 * and judged by the response or limit that comes back. The handlers write their own name and
 * parameters into the body, so one string comparison shows both which route won and what it
 * captured.
 */
#include "internal/http/router.h"

#include <gtest/gtest.h>

namespace kamvoral::http {
namespace {

Response Call(const Router& r, std::string method, std::string path) {
  Request req;
  req.method = std::move(method);
  req.path = path;
  req.target = path;
  Response res;
  r.Serve(req, res);
  if (res.status == 200 && res.body.empty()) res.body = req.Param("id") + "|" + req.Param("*");
  return res;
}

// The body is name, id and wildcard rest, parted by colons, and Text ends it with a line break. A
// parameter the route lacks shows as empty, as in "settings::".
Handler Named(std::string name) {
  return [name](Request& req, Response& res) {
    res.Text(200, name + ":" + req.Param("id") + ":" + req.Param("*"));
  };
}

TEST(Router, MostSpecificPatternWins) {
  Router r;
  // The wildcard is registered first on purpose of the comparison: later, more specific routes
  // must still win over it, even from another group with a longer prefix.
  r.Group("/api", [](Router& api) {
    api.Any("/*", Named("api-any"));
    api.Get("/cars/{id}", Named("car"));
    api.Post("/settings", Named("settings"));
  });
  r.Group("/api/profiles", [](Router& p) {
    p.Get("/", Named("list-slash"));
    p.Get("", Named("list"));
    p.Post("/{id}/switch", Named("switch"));
  });
  r.Post("/api/profiles/{id}/login", Named("login"));
  r.Get("/fahrzeug/{id}", Named("detail"));

  // The path "/api/cars/42/x" has one part too many for "/cars/{id}" and so falls to the wildcard,
  // while "/fahrzeug/abc" answers HEAD through its GET route.
  struct Case {
    const char* method;
    const char* path;
    int status;
    const char* body;
  } cases[] = {
      {"POST", "/api/settings", 200, "settings::\n"},
      {"GET", "/api/settings", 200, "api-any::settings\n"},  // only the wildcard takes GET
      {"POST", "/api/profiles/p1/login", 200, "login:p1:\n"},
      {"POST", "/api/profiles/p1/switch", 200, "switch:p1:\n"},
      {"GET", "/api/profiles", 200, "list::\n"},
      {"GET", "/api/profiles/", 200, "list-slash::\n"},
      {"GET", "/api/cars/42", 200, "car:42:\n"},
      {"DELETE", "/api/cars/42/x", 200, "api-any::cars/42/x\n"},
      {"GET", "/fahrzeug/abc", 200, "detail:abc:\n"},
      {"HEAD", "/fahrzeug/abc", 200, "detail:abc:\n"},
      {"GET", "/fahrzeug/", 404, "404 page not found\n"},
      {"POST", "/fahrzeug/abc", 405, ""},
      {"GET", "/nope", 404, "404 page not found\n"},
  };
  for (const auto& c : cases) {
    Response res = Call(r, c.method, c.path);
    EXPECT_EQ(res.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(res.body, c.body) << c.method << " " << c.path;
  }
}

TEST(Router, MiddlewareWrapsRoutesAndMisses) {
  Router r;
  std::vector<std::string> seen;
  r.Use([&](Request& req, Response& res, const Handler& next) {
    seen.push_back("outer:" + req.path);
    next(req, res);
    // Set after next returns, so finding it on the 404 shows that control comes back through the
    // layers on a miss too.
    res.headers.Set("X-Outer", "1");
  });
  r.Use([&](Request& req, Response& res, const Handler& next) {
    seen.push_back("inner");
    next(req, res);
  });
  r.Get("/health", [](Request&, Response& res) { res.Send(200, "text/plain", "OK"); });
  Response ok = Call(r, "GET", "/health");
  Response miss = Call(r, "GET", "/missing");
  EXPECT_EQ(ok.body, "OK");
  EXPECT_EQ(ok.headers.Get("X-Outer"), "1");
  EXPECT_EQ(miss.status, 404);
  EXPECT_EQ(miss.headers.Get("X-Outer"), "1");
  // Both layers note themselves before calling next, so the list gives the order of entry,
  // outermost first, for each of the two requests.
  EXPECT_EQ(seen, (std::vector<std::string>{"outer:/health", "inner", "outer:/missing", "inner"}));
}

TEST(Router, BodyLimitFollowsRoute) {
  Router r;
  r.Post("/api/restore", [](Request&, Response&) {}, {.max_body = 50u << 20});
  Request req;
  req.method = "POST";
  req.path = "/api/restore";
  EXPECT_EQ(r.BodyLimit(req), 50u << 20);
  // No route fits this path, so the limit falls back to the default of 10 MiB instead of the 50
  // MiB above.
  req.path = "/other";
  EXPECT_EQ(r.BodyLimit(req), kDefaultBodyLimit);
}

}  // namespace
}  // namespace kamvoral::http
