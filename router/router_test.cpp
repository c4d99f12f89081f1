#include "router/router.h"

#include <gtest/gtest.h>

#include "router/middleware.h"

namespace kamvoral::router {
namespace {

http::Response Call(const http::Router& r, http::Request req) {
  http::Response res;
  r.Serve(req, res);
  return res;
}

http::Request Req(std::string method, std::string path) {
  http::Request req;
  req.method = std::move(method);
  req.path = path;
  req.target = path;
  req.remote_addr = "10.0.0.1:5555";
  return req;
}

TEST(SetupRouter, HealthAnd404And405) {
  auto built = SetupRouter({});
  ASSERT_TRUE(built.has_value());
  auto r = *built;
  auto ok = Call(*r, Req("GET", "/health"));
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "OK");
  EXPECT_EQ(Call(*r, Req("GET", "/nope")).body, "404 page not found\n");
  EXPECT_EQ(Call(*r, Req("POST", "/health")).status, 405);
}

TEST(Middleware, RecovererAnswers500AndRealIPPicksHeader) {
  http::Router r;
  r.Use(Recoverer);
  r.Use(RealIP);
  std::string seen;
  r.Get("/boom", [](http::Request&, http::Response&) { throw std::runtime_error("boom"); });
  r.Get("/ip", [&](http::Request& req, http::Response& res) {
    seen = req.remote_addr;
    res.Text(200, "ok");
  });
  EXPECT_EQ(Call(r, Req("GET", "/boom")).status, 500);

  struct {
    const char* header;
    const char* value;
    const char* want;
  } cases[] = {{"True-Client-IP", "1.1.1.1", "1.1.1.1"},
               {"X-Real-IP", "2.2.2.2", "2.2.2.2"},
               {"X-Forwarded-For", "3.3.3.3, 4.4.4.4", "3.3.3.3"},
               {"X-Other", "5.5.5.5", "10.0.0.1:5555"}};
  for (const auto& c : cases) {
    auto req = Req("GET", "/ip");
    req.headers.Add(c.header, c.value);
    Call(r, req);
    EXPECT_EQ(seen, c.want) << c.header;
  }
}

}  // namespace
}  // namespace kamvoral::router
