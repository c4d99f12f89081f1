// Test fixture of this folder: a migrated database, a LocalAuth on a settable clock, and the
// router of the front door as far as this folder builds it (cross-site guard, authentication,
// a stand-in for the static files, the profile and login routes, and two plain pages that name
// the profile they were served for).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/auth/auth.h"
#include "internal/auth/crosssite.h"
#include "internal/auth/routes.h"
#include "internal/base/strings.h"
#include "internal/db/testing.h"
#include "internal/http/router.h"

namespace kamvoral::auth::testing {

struct Reply {
  int status = 0;
  std::string body;
  http::Headers headers;
  std::vector<std::string> cookies;  // Set-Cookie values
  std::string Location() const { return std::string(headers.Get("Location")); }
  // The Set-Cookie header of a cookie, or "".
  std::string Cookie(std::string_view name) const {
    for (const std::string& c : cookies) {
      if (str::StartsWith(c, std::string(name) + "=")) return c;
    }
    return "";
  }
};

class Env {
 public:
  explicit Env(bool demo = false) {
    LocalAuthOptions opts;
    opts.clock = [this] { return now; };
    auto la = NewLocalAuth(t->db, opts);
    if (!la) ADD_FAILURE() << la.error().message;
    auth = *la;
    router.Use(CrossSiteGuard);
    router.Use(auth->Middleware());
    router.Any("/static/*", [](http::Request&, http::Response& res) {
      res.Send(200, "text/css", "body{}");
    });
    RegisterProfileRoutes(router, auth);
    setupPasswordAuthRoutes(router, auth, demo);
    for (const char* page : {"/uebersicht", "/settings"}) {
      router.Get(page, [](http::Request& req, http::Response& res) {
        res.Send(200, "text/plain", "page for " + ProfileIDFromCtx(req.ctx));
      });
    }
    router.Post("/api/cars", [](http::Request& req, http::Response& res) {
      res.Send(200, "text/plain", "write for " + ProfileIDFromCtx(req.ctx));
    });
  }

  // Serves one request; cookies are "name=value; name2=value2" as a browser sends them.
  Reply Do(std::string method, std::string target, std::string cookies = "", std::string body = "",
           std::vector<std::pair<std::string, std::string>> headers = {}) {
    http::Request req;
    req.method = std::move(method);
    req.target = target;
    size_t q = target.find('?');
    req.path = target.substr(0, q);
    if (q != std::string::npos) req.raw_query = target.substr(q + 1);
    req.remote_addr = "127.0.0.1:50000";
    req.headers.Set("Host", "localhost:8080");
    if (!cookies.empty()) req.headers.Set("Cookie", cookies);
    for (auto& [k, v] : headers) req.headers.Set(k, v);
    req.body = std::move(body);
    http::Response res;
    router.Serve(req, res);
    Reply r;
    r.status = res.status;
    r.body = res.body;
    r.headers = res.headers;
    for (auto& [k, v] : res.headers.All()) {
      if (str::EqualsFold(k, "Set-Cookie")) r.cookies.push_back(v);
    }
    return r;
  }

  // A form post of the login and password routes.
  Reply Form(std::string target, std::string form, std::string cookies = "") {
    return Do("POST", std::move(target), std::move(cookies), std::move(form),
              {{"Content-Type", "application/x-www-form-urlencoded"}});
  }

  // "session=..." as the browser sends it back, from a reply's Set-Cookie.
  static std::string Sent(const Reply& r, std::string_view name) {
    std::string c = r.Cookie(name);
    return c.substr(0, c.find(';'));
  }

  std::unique_ptr<db::testing::TempDB> t = db::testing::NewTempDB();
  std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
  std::shared_ptr<LocalAuth> auth;
  http::Router router;
};

}  // namespace kamvoral::auth::testing
