#include "router/router.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include "internal/db/testing.h"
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

// The whole chain over a real database: what a request reads is always what is stored.
class FreshReadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto la = auth::NewLocalAuth(t_->db);
    ASSERT_TRUE(la) << la.error().message;
    auth_ = *la;
    Deps deps;
    deps.db = t_->db;
    deps.bus = std::make_shared<eventbus::EventBus>();
    deps.auth = auth_;
    deps.version = "test";
    auto built = SetupRouter(deps);
    ASSERT_TRUE(built) << built.error().message;
    router_ = *built;
  }

  http::Response Do(std::string method, std::string path, std::string body = "", std::string cookie = "") {
    http::Request req = Req(std::move(method), std::move(path));
    req.headers.Set("Host", "localhost");
    if (!cookie.empty()) req.headers.Set("Cookie", cookie);
    req.body = std::move(body);
    return Call(*router_, std::move(req));
  }

  // The lang attribute of the page, or the status when no page came back.
  std::string PageLang(std::string cookie = "") {
    http::Response res = Do("GET", "/dokumente", "", std::move(cookie));
    size_t at = res.body.find("<html lang=\"");
    if (res.status != 200 || at == std::string::npos) return "status " + std::to_string(res.status);
    return res.body.substr(at + 12, 2);
  }

  // Runs sql on a connection of its own, as sqlite3 on the file of the running server would.
  void Elsewhere(const std::string& sql) {
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(t_->path.c_str(), &other), SQLITE_OK);
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(other, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
    sqlite3_free(err);
    sqlite3_close(other);
  }

  std::unique_ptr<db::testing::TempDB> t_ = db::testing::NewTempDB();
  std::shared_ptr<auth::LocalAuth> auth_;
  std::shared_ptr<http::Router> router_;
};

TEST_F(FreshReadsTest, EveryChangeShowsInTheNextRequest) {
  EXPECT_EQ(PageLang(), "de");

  EXPECT_EQ(Do("POST", "/api/settings", R"({"locale":"fr"})").status, 303);
  EXPECT_EQ(PageLang(), "fr");

  Elsewhere("INSERT OR REPLACE INTO settings (profile_id, key, value) VALUES ('default', 'locale', 'it')");
  EXPECT_EQ(PageLang(), "it");

  // A refused save and a rolled-back write leave what was stored.
  EXPECT_EQ(Do("POST", "/api/settings", R"({"locale":"en","ocr_monthly_cap":"9999"})").status, 422);
  auto undone = t_->db->Tx([](db::Conn& c) -> Status {
    if (auto r = c.Exec("UPDATE settings SET value = 'en' WHERE key = 'locale'"); !r) return tl::unexpected(r.error());
    return Fail("undo");
  });
  EXPECT_FALSE(undone);
  EXPECT_EQ(PageLang(), "it");

  // A profile of its own language, then deleted: its cookie falls back to the default profile.
  auto anna = auth_->CreateProfile("Anna");
  ASSERT_TRUE(anna) << anna.error().message;
  const std::string cookie = "profile_id=" + anna->ID;
  Elsewhere("INSERT INTO settings (profile_id, key, value) VALUES ('" + anna->ID + "', 'locale', 'en')");
  EXPECT_EQ(PageLang(cookie), "en");
  EXPECT_EQ(Do("DELETE", "/api/profiles/" + anna->ID).status, 204);
  EXPECT_EQ(PageLang(cookie), "it");

  // A password on the only profile: the login gate stands before the very next page.
  ASSERT_TRUE(auth_->SetPassword("default", "correct horse battery"));
  http::Response gate = Do("GET", "/dokumente");
  EXPECT_EQ(gate.status, 200);
  EXPECT_NE(gate.body.find("/api/profiles/default/login"), std::string::npos) << gate.body.substr(0, 400);
  ASSERT_TRUE(auth_->ClearPassword("default"));
  EXPECT_EQ(PageLang(), "it");
}

}  // namespace
}  // namespace kamvoral::router
