#include "router/router.h"

#include <sqlite3.h>

#include <functional>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/base/log_capture.h"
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
  req.headers.Set("Host", "localhost:8080");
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

TEST(HostCheck, WhichHostsNameThisServer) {
  const std::vector<std::string> names = MachineNames("Garage-PC");
  EXPECT_EQ(names, (std::vector<std::string>{"garage-pc", "garage-pc.local"}));
  EXPECT_EQ(MachineNames("box.lan."), (std::vector<std::string>{"box.lan", "box", "box.local"}));
  EXPECT_EQ(MachineNames("nas.local"), (std::vector<std::string>{"nas.local", "nas"}));
  EXPECT_TRUE(MachineNames("").empty());

  struct Case {
    const char* host;
    bool allowed;
  } cases[] = {
      {"localhost", true}, {"LOCALHOST:8080", true}, {"localhost.", true}, {"app.localhost:3000", true},
      {"127.0.0.1", true}, {"127.0.0.1:49152", true}, {"192.168.1.20:8080", true}, {"[::1]:8080", true},
      {"[fe80::1]", true}, {"garage-pc", true}, {"Garage-PC.local:8080", true}, {"autos.example.org", true},
      {"AUTOS.example.org:443", true},
      {"", false}, {"evil.example:8080", false}, {"localhost.evil.example", false}, {"evillocalhost", false},
      {"127.0.0.1.nip.io", false}, {"127.1", false}, {"::1", false}, {"[::1", false}, {"[::1]x", false},
      {"[not-v6]:80", false}, {"localhost:80:80", false}, {"localhost:8o", false}, {"garage-pc.evil", false},
      {"example.org", false}, {"999.0.0.1", false},
      // More of a URL than a host: a browser or a proxy reads the part before as the host.
      {"evil.example/.localhost", false}, {"evil.example#.localhost", false}, {"evil.example\\.localhost", false},
      {"evil.example?.localhost", false}, {"evil.example@localhost", false}, {"localhost/", false},
      {"127.0.0.1:8080/x", false}, {"[::1]:8080#", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HostAllowed(c.host, names, "autos.example.org"), c.allowed) << c.host;
  }
  EXPECT_FALSE(HostAllowed("autos.example.org", names, ""));

  EXPECT_EQ(URLHost("https://Autos.Example.org:8443/kamvoral?x=1"), "autos.example.org");
  EXPECT_EQ(URLHost("http://user:pw@cars.example.ch"), "cars.example.ch");
  EXPECT_EQ(URLHost("http://[2001:db8::1]:8080/"), "[2001:db8::1]");
  EXPECT_EQ(URLHost("cars.example.ch"), "");
  EXPECT_EQ(URLHost(""), "");
}

TEST(HostCheck, RefusesBeforeAnyHandler) {
  http::Router r;
  r.Use(HostCheck(nullptr, MachineNames("garage-pc")));
  int ran = 0;
  r.Get("/x", [&](http::Request&, http::Response& res) {
    ran++;
    res.Text(200, "ok");
  });
  auto req = Req("GET", "/x");
  req.headers.Set("Host", "evil.example:8080");
  http::Response refused = Call(r, req);
  EXPECT_EQ(refused.status, 421);
  EXPECT_EQ(refused.headers.Get("Content-Type"), "text/plain; charset=utf-8");
  req.headers.Remove("Host");
  EXPECT_EQ(Call(r, req).status, 421);
  EXPECT_EQ(ran, 0);
  req.headers.Set("Host", "garage-pc.local:8080");
  EXPECT_EQ(Call(r, req).status, 200);
  EXPECT_EQ(ran, 1);

  // Two Host fields, or one holding a URL's separators, are no request for any host.
  struct {
    std::vector<const char*> hosts;
    int status;
  } cases[] = {
      {{"localhost:8080", "evil.example"}, 400}, {{"evil.example", "localhost:8080"}, 400},
      {{"localhost:8080", "localhost:8080"}, 400}, {{"evil.example/.localhost"}, 400},
      {{"evil.example#.localhost"}, 400}, {{"evil.example\\.localhost:8080"}, 400},
      {{"evil.example?.localhost"}, 400}, {{"user@localhost"}, 400}, {{"localhost:8080"}, 200},
  };
  for (const auto& c : cases) {
    auto two = Req("GET", "/x");
    two.headers.Remove("Host");
    for (size_t i = 0; i < c.hosts.size(); i++) two.headers.Add(i == 0 ? "Host" : "host", c.hosts[i]);
    http::Response got = Call(r, two);
    EXPECT_EQ(got.status, c.status) << c.hosts[0];
    if (c.status == 400) {
      EXPECT_EQ(got.body, "Bad request: a request names one host, with an optional port\n");
    }
  }
  EXPECT_EQ(ran, 2);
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
    deps.host_name = "garage-pc";
    auto built = SetupRouter(deps);
    ASSERT_TRUE(built) << built.error().message;
    router_ = *built;
  }

  http::Response Do(std::string method, std::string path, std::string body = "", std::string cookie = "",
                    std::string host = "localhost") {
    http::Request req = Req(std::move(method), path.substr(0, path.find('?')));
    req.target = path;
    if (size_t q = path.find('?'); q != std::string::npos) req.raw_query = path.substr(q + 1);
    req.headers.Set("Host", host);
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

// The session's profile and language, as the pages of the same request are drawn for them: a
// page back from the cache compares them with its own. A session that meets the login gate gets
// 401, never a profile.
TEST_F(FreshReadsTest, TheSessionNamesWhatAPageIsDrawnFor) {
  auto session = [&](const std::string& cookie = "") {
    http::Response res = Do("GET", "/api/session", "", cookie);
    if (res.status != 200) return "status " + std::to_string(res.status);
    EXPECT_EQ(res.headers.Get("Cache-Control"), "no-store");
    return res.body;
  };
  EXPECT_EQ(session(), "{\"profile_id\":\"default\",\"locale\":\"de\"}\n");
  auto anna = auth_->CreateProfile("Anna");
  ASSERT_TRUE(anna) << anna.error().message;
  const std::string cookie = "profile_id=" + anna->ID;
  Elsewhere("INSERT INTO settings (profile_id, key, value) VALUES ('" + anna->ID + "', 'locale', 'en')");
  EXPECT_EQ(session(cookie), "{\"profile_id\":\"" + anna->ID + "\",\"locale\":\"en\"}\n");
  EXPECT_EQ(PageLang(cookie), "en");
  http::Response page = Do("GET", "/dokumente", "", cookie);
  EXPECT_NE(page.body.find("data-profile=\"" + anna->ID + "\""), std::string::npos);

  ASSERT_TRUE(auth_->SetPassword(anna->ID, "correct horse battery"));
  EXPECT_EQ(session(cookie), "{\"profile_id\":\"default\",\"locale\":\"de\"}\n") << "the first open profile";
  ASSERT_TRUE(auth_->SetPassword("default", "correct horse battery"));
  EXPECT_EQ(session(cookie), "status 401");
}

// While a write holds the database uncommitted (an import being written) and more writes queue
// behind it, /health and the pages are answered, from what was committed; the rows the request
// layers keep, changed by the save just before, are read again meanwhile. Then every write is
// stored, one after another.
TEST_F(FreshReadsTest, ReadsAnswerWhileAWriteIsHeldOpen) {
  EXPECT_EQ(Do("POST", "/api/settings", R"({"locale":"fr"})").status, 303);
  ASSERT_EQ(Do("POST", "/api/cars", R"({"make":"VW","model":"Golf","model_year":2020})").status, 204);
  const std::string car = t_->db->QueryRow("SELECT id FROM cars ORDER BY created_at DESC LIMIT 1")->Text(0);
  ASSERT_TRUE(t_->db->Exec("INSERT INTO car_assets (key, data, content_type) VALUES (?, ?, 'image/jpeg')",
                           {"car-photo/default/" + car + "-thumb.jpg", "JPEG"}));
  {
    db::testing::HeldWrite held(*t_->db, "UPDATE settings SET value = 'it' WHERE profile_id = 'default' AND key = 'locale'");
    std::vector<std::thread> queued;
    for (const char* key : {"queued_1", "queued_2", "queued_3"}) {
      queued.emplace_back([this, key] {
        EXPECT_TRUE(t_->db->Exec("INSERT INTO settings (profile_id, key, value) VALUES ('default', ?, 'v')", {key}));
      });
    }
    EXPECT_EQ(Do("GET", "/health").status, 200);
    EXPECT_EQ(PageLang(), "fr");
    for (const char* page : {"/", "/fahrzeuge", "/termine", "/settings"}) {
      http::Response res = Do("GET", page);
      EXPECT_EQ(res.status, 200) << page;
      EXPECT_NE(res.body.find("<html lang=\"fr\""), std::string::npos) << page;
    }
    // A vehicle's photo is read as a page is.
    http::Response photo = Do("GET", "/api/cars/" + car + "/photo/thumb");
    EXPECT_EQ(photo.status, 200);
    EXPECT_EQ(photo.body, "JPEG");
    EXPECT_TRUE(held.Release()) << "a read waited for the write";
    for (auto& th : queued) th.join();
  }
  EXPECT_EQ(PageLang(), "it");
  EXPECT_EQ(t_->db->QueryRow("SELECT COUNT(*) FROM settings WHERE key LIKE 'queued_%'")->Int(0), 3);
}

// A page elsewhere whose name resolves to this machine reaches it with its own name as Host:
// nothing is read or written for it; the server's own names are served.
TEST_F(FreshReadsTest, AForeignHostReachesNoHandler) {
  auto count = [&](const char* table) {
    return t_->db->QueryRow(std::string("SELECT COUNT(*) FROM ") + table)->Int(0);
  };
  const int64_t cars = count("cars");
  const int64_t profiles = count("profiles");
  for (const char* host : {"evil.example:8080", "evil.example", "localhost.evil.example:8080"}) {
    http::Response backup = Do("GET", "/api/backup", "", "", host);
    EXPECT_EQ(backup.status, 421) << host;
    EXPECT_THAT(backup.body, ::testing::Not(::testing::HasSubstr("SQLite format")));
    EXPECT_EQ(Do("POST", "/api/cars", R"({"make":"VW","model":"Golf","model_year":2020})", "", host).status, 421);
    EXPECT_EQ(Do("POST", "/api/profiles", R"({"name":"Mallory"})", "", host).status, 421);
    EXPECT_EQ(Do("POST", "/api/settings", R"({"locale":"fr"})", "", host).status, 421);
    EXPECT_EQ(Do("GET", "/", "", "", host).status, 421);
  }
  EXPECT_EQ(count("cars"), cars);
  EXPECT_EQ(count("profiles"), profiles);
  EXPECT_EQ(PageLang(), "de");

  for (const char* host : {"localhost:8080", "127.0.0.1:8080", "[::1]:8080", "192.168.1.20:8080", "garage-pc",
                           "garage-pc.local:8080"}) {
    EXPECT_EQ(Do("GET", "/health", "", "", host).status, 200) << host;
    EXPECT_EQ(Do("GET", "/api/backup", "", "", host).status, 200) << host;
  }
  EXPECT_EQ(Do("POST", "/api/profiles", R"({"name":"Anna"})", "", "127.0.0.1:8080").status, 201);

  // Behind a reverse proxy: the public address's host is served once it is set, in any letter
  // case, also when another process stored it.
  EXPECT_EQ(Do("GET", "/health", "", "", "autos.example.org").status, 421);
  Elsewhere("INSERT INTO settings (profile_id, key, value) VALUES ('default', 'public_url', "
            "'https://Autos.Example.org/garage')");
  EXPECT_EQ(Do("GET", "/health", "", "", "autos.example.org").status, 200);
  EXPECT_EQ(Do("GET", "/uebersicht", "", "", "AUTOS.example.org:443").status, 200);
  EXPECT_EQ(Do("GET", "/health", "", "", "evil.example").status, 421);
}

// Every HTML answer forbids framing by another site: the pages, the login page, error pages, the
// offline page; other answers go without.
// Every JSON route reads a key in any letter case, and a body's other keys, however many and
// however alike, change nothing: twenty thousand spellings of one word at the top or nested, a
// key given twice (the later value counts), the same key in capitals before it.
TEST_F(FreshReadsTest, KeyShapesReadAlikeOnEveryJSONRoute) {
  ASSERT_EQ(Do("POST", "/api/cars", R"({"make":"VW","model":"Golf","model_year":2020})").status, 204);
  const std::string car = t_->db->QueryRow("SELECT id FROM cars ORDER BY created_at DESC LIMIT 1")->Text(0);
  auto lea = auth_->CreateProfile("Lea");
  ASSERT_TRUE(lea) << lea.error().message;

  // 20,000 spellings of a 17-letter word that no route reads.
  std::string spellings;
  const std::string word = "odometerreadingxy";
  for (size_t i = 0; i < 20000; i++) {
    std::string w = word;
    for (size_t b = 0; b < w.size(); b++) {
      if (i >> b & 1) w[b] = static_cast<char>(w[b] - 32);
    }
    spellings += "\"" + w + "\":0,";
  }
  struct Route {
    const char* name;
    std::string method, path;
    std::string rest;  // other members the route needs, each followed by a comma
    std::string key;   // the member whose value is looked at afterwards
    bool text;         // the value is a text (else a number)
    std::function<std::string()> stored;
  } routes[] = {
      {"new profile", "POST", "/api/profiles", "", "name", true,
       [&] { return t_->db->QueryRow("SELECT name FROM profiles ORDER BY created_at DESC, rowid DESC LIMIT 1")->Text(0); }},
      {"renamed profile", "PATCH", "/api/profiles/" + lea->ID, "", "name", true,
       [&] { return t_->db->QueryRow("SELECT name FROM profiles WHERE id = ?", {lea->ID})->Text(0); }},
      {"vehicle", "PUT", "/api/cars/" + car, R"("model":"Golf","model_year":2020,)", "make", true,
       [&] { return t_->db->QueryRow("SELECT make FROM cars WHERE id = ?", {car})->Text(0); }},
      {"vehicle's number field", "PUT", "/api/cars/" + car, R"("make":"VW","model":"Golf","model_year":2020,)",
       "power_kw", true,
       [&] { return std::to_string(t_->db->QueryRow("SELECT power_kw FROM cars WHERE id = ?", {car})->Int(0)); }},
      {"odometer", "POST", "/api/cars/" + car + "/odometer", "", "km", false,
       [&] { return std::to_string(t_->db->QueryRow("SELECT current_km FROM cars WHERE id = ?", {car})->Int(0)); }},
      {"entry", "POST", "/api/cars/" + car + "/entries", R"("date":"2024-03-01","art":"werkstatt","amount":"10",)",
       "description", true, [&] {
         return t_->db->QueryRow("SELECT description FROM entries WHERE car_id = ? ORDER BY rowid DESC LIMIT 1", {car})
             ->Text(0);
       }},
  };
  int n = 0;
  for (const Route& r : routes) {
    const auto value = [&](const std::string& v) { return r.text ? "\"" + v + "\"" : v; };
    std::string upper = r.key;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Shape {
      const char* name;
      std::string body;  // with X for the value that must be stored
    } shapes[] = {
        {"as written", "{" + r.rest + "\"" + r.key + "\":X}"},
        {"in capitals", "{" + r.rest + "\"" + upper + "\":X}"},
        {"after many spellings of another word", "{" + spellings + r.rest + "\"" + r.key + "\":X}"},
        {"before many nested spellings", "{" + r.rest + "\"" + r.key + "\":X,\"other\":{" + spellings + "\"z\":1}}"},
        {"given twice", "{" + r.rest + "\"" + r.key + "\":" + value("7") + ",\"" + r.key + "\":X}"},
        {"in capitals before", "{" + r.rest + "\"" + upper + "\":" + value("7") + ",\"" + r.key + "\":X}"},
    };
    for (const Shape& sh : shapes) {
      const std::string want = std::to_string(1000 + n++);
      std::string body = sh.body;
      body.replace(body.rfind('X'), 1, value(want));
      http::Response res = Do(r.method, r.path, body);
      EXPECT_LT(res.status, 300) << r.name << ", " << sh.name << ": " << res.body;
      EXPECT_EQ(r.stored(), want) << r.name << ", " << sh.name;
    }
  }
}

TEST_F(FreshReadsTest, NoPageCanBeFramedElsewhere) {
  auto framed = [](const http::Response& res) {
    return res.headers.Get("Content-Security-Policy") == "frame-ancestors 'self'" &&
           res.headers.Get("X-Frame-Options") == "SAMEORIGIN";
  };
  ASSERT_TRUE(t_->db->Exec("INSERT INTO cars (id, name, make, model, model_year, owner_profile_id) VALUES ('car1', 'Golf', 'VW', 'Golf', 2020, 'default')"));
  std::vector<std::string> pages = {"/", "/uebersicht", "/vergleich", "/fahrzeuge", "/fahrzeug/car1",
                                    "/fahrzeug/car1?tab=journal", "/termine", "/dokumente",
                                    "/static/offline.html", "/fahrzeug/nope"};
  for (const char* tab : {"calc", "ocr", "energie", "notifications", "server", "account"}) {
    pages.push_back(std::string("/settings?tab=") + tab);
  }
  for (const std::string& page : pages) {
    http::Response res = Do("GET", page);
    EXPECT_THAT(res.headers.Get("Content-Type"), ::testing::StartsWith("text/html")) << page << " " << res.status;
    EXPECT_TRUE(framed(res)) << page;
  }
  EXPECT_FALSE(framed(Do("GET", "/health")));
  EXPECT_FALSE(framed(Do("GET", "/api/profiles")));

  // The login page, for a page and for an API call.
  ASSERT_TRUE(auth_->SetPassword("default", "correct horse battery"));
  for (const char* path : {"/uebersicht", "/api/cars"}) {
    http::Response gate = Do("GET", path);
    EXPECT_NE(gate.body.find("/api/profiles/default/login"), std::string::npos) << path;
    EXPECT_TRUE(framed(gate)) << path;
  }
}

// A password sent in the query never reaches the log, however its field name is encoded: the
// value of every field a route reads as one is replaced, and the rest of the line is as sent.
TEST_F(FreshReadsTest, TheRequestLogShowsNoPassword) {
  const std::string secret = "Geheim-Sekret-123";
  struct Case {
    const char* route;  // under /api/profiles/default/
    std::string query, logged;
  };
  const Case cases[] = {
      {"login", "password=" + secret, "password=[redacted]"},
      {"login", "pass%77ord=" + secret, "pass%77ord=[redacted]"},
      {"login", "password=%zz" + secret + "&password=" + secret, "password=[redacted]&password=[redacted]"},
      {"login", "tab=account&password=Geheim+Sekret%2D123&x=a%20b&password_error=current&flag&password=",
       "tab=account&password=[redacted]&x=a%20b&password_error=current&flag&password=[redacted]"},
      {"password", "new_password=" + secret + "&current_password=" + secret,
       "new_password=[redacted]&current_password=[redacted]"},
      {"password", "password=" + secret + "&new%5Fpassword=" + secret, "password=[redacted]&new%5Fpassword=[redacted]"},
      {"password/clear", "current%5fpassword=" + secret, "current%5fpassword=[redacted]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const std::string path = std::string("/api/profiles/default/") + c.route;
    log::LogCapture logs;
    Do("POST", path + "?" + c.query);
    const std::string text = logs.Text();
    EXPECT_THAT(text, ::testing::HasSubstr(" msg=request method=POST url=\"http://localhost" + path + "?" + c.logged +
                                           "\" proto=HTTP/1.1 remote=10.0.0.1:5555 status="));
    EXPECT_EQ(text.find("Geheim"), std::string::npos) << text;
  }
}

// Whatever a request carries, its lines in the log stay short: long values are cut.
TEST_F(FreshReadsTest, NoRequestFloodsTheLog) {
  const std::string huge(65000, 'x');
  struct Case {
    const char* name;
    std::string method, target, header, value;
    int status;
  };
  const Case cases[] = {
      {"a long target", "GET", "/x" + huge, "", "", 404},
      {"a long query", "GET", "/uebersicht?q=" + huge, "", "", 200},
      {"a long forwarded address", "GET", "/health", "X-Forwarded-For", huge, 200},
      {"a long host", "GET", "/health", "Host", "h" + huge, 421},
      {"a password login to an unknown long id", "POST", "/api/profiles/" + huge + "/login?password=p", "", "", 303},
      {"a passkey login to an unknown long id", "POST", "/api/profiles/" + huge + "/passkey/login/begin", "", "", 400},
      {"a rename of an unknown long id", "PATCH", "/api/profiles/" + huge, "", "", 400},
  };
  constexpr int kRequests = 20;
  for (const Case& c : cases) {
    log::LogCapture logs;
    for (int i = 0; i < kRequests; i++) {
      http::Request req = Req(c.method, c.target.substr(0, c.target.find('?')));
      req.target = c.target;
      if (size_t q = c.target.find('?'); q != std::string::npos) req.raw_query = c.target.substr(q + 1);
      if (!c.header.empty()) req.headers.Set(c.header, c.value);
      if (c.method == "PATCH") req.body = R"({"name":"Mallory"})";
      EXPECT_EQ(Call(*router_, std::move(req)).status, c.status) << c.name;
    }
    const std::string text = logs.Text();
    EXPECT_LE(text.size(), kRequests * 4096u) << c.name;
    EXPECT_NE(text.find(" bytes in all]"), std::string::npos) << c.name << ": " << text.substr(0, 300);
  }
}

}  // namespace
}  // namespace kamvoral::router
