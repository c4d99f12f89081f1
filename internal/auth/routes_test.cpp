/*
 * Drives the profile, login, password and session routes with whole requests and compares status,
 * headers, cookies and body text exactly, so a changed error text or cookie attribute fails here.
 * Each test builds its own Env, whose database starts with one unprotected profile, "default". Ids
 * and cookies taken from one reply are fed into the next request, which makes the order of calls
 * inside a test matter. Expiry and lock-out are reached by moving env.now forward, and states the
 * tests do not set up through a route are written straight into the database.
 */
#include "internal/auth/routes.h"

#include <unistd.h>

#include <cstdio>
#include <regex>

#include <gtest/gtest.h>

#include "internal/auth/testenv.h"
#include "internal/base/log.h"
#include "internal/settings/settings.h"

namespace kamvoral::auth {
namespace {

using testing::Env;
using testing::Reply;

// Returns the first "id" value in a JSON body, or an empty string when there is none. The pattern
// includes the quote before id, so a key that merely ends in id does not match.
std::string IDOf(const Reply& r) {
  std::smatch m;
  static const std::regex id("\"id\":\"([^\"]*)\"");
  return std::regex_search(r.body, m, id) ? m[1].str() : "";
}

TEST(ProfileAPI, FreshInstallationListsTheDefaultProfile) {
  Env env;
  Reply r = env.Do("GET", "/api/profiles");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.headers.Get("Content-Type"), "application/json");
  // regex_match must cover the whole body, so this also pins the key order, the closing newline
  // and the absence of a second profile. Only the digits of the time are left open.
  EXPECT_TRUE(std::regex_match(
      r.body, std::regex(R"(\[\{"id":"default","name":"Mein Profil","is_default":true,)"
                         R"("created_at":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ","protected":false\}\]\n)")))
      << r.body;
  EXPECT_EQ(env.Do("GET", "/api/profiles/").body, r.body);
}

TEST(ProfileAPI, CreateEscapesAndListsOldestFirst) {
  Env env;
  Reply a = env.Do("POST", "/api/profiles", "", R"({"name":"O<&>"})");
  EXPECT_EQ(a.status, 201);
  EXPECT_EQ(a.headers.Get("Content-Type"), "application/json");
  EXPECT_NE(a.body.find(R"("name":"O\u003c\u0026\u003e","is_default":false,"created_at":")"),
            std::string::npos)
      << a.body;
  EXPECT_NE(a.body.find(R"(","protected":false})"), std::string::npos) << a.body;
  EXPECT_EQ(a.body.back(), '\n');
  EXPECT_EQ(IDOf(a).size(), 26u);
  EXPECT_EQ(a.body.find("email"), std::string::npos) << "absent optional keys are left out";

  // Capitalised key, trailing slash, a name of blanks stored as sent.
  Reply b = env.Do("POST", "/api/profiles/", "", R"({"Name":" ","other":1})");
  EXPECT_EQ(b.status, 201) << b.body;
  EXPECT_NE(b.body.find(R"("name":" ")"), std::string::npos);

  Reply list = env.Do("GET", "/api/profiles");
  // Offsets in the text stand for places in the list: default first, then a, then b, in the order
  // they were created.
  size_t d = list.body.find("\"default\""), pa = list.body.find(IDOf(a)), pb = list.body.find(IDOf(b));
  EXPECT_TRUE(d < pa && pa < pb) << list.body;

  // An empty name, a missing one, a name of the wrong type, an array and a body that is no JSON at
  // all share one reply. A single blank, accepted above, is not an empty name.
  for (const char* bad : {"{}", R"({"name":""})", "not json", R"({"name":5})", R"(["name"])", ""}) {
    Reply r = env.Do("POST", "/api/profiles", "", bad);
    EXPECT_EQ(r.status, 400) << bad;
    EXPECT_EQ(r.body, "name required\n") << bad;
  }
}

TEST(ProfileAPI, RenameAndDeleteRefusals) {
  Env env;
  std::string id = IDOf(env.Do("POST", "/api/profiles", "", R"({"name":"Anna"})"));
  struct Case {
    const char* method;
    std::string path;
    const char* body;
    int status;
    std::string text;
  };
  // The rows run in order against the same database. The refusals come first; the last two rows
  // succeed, and the names they set are looked up in the list afterwards. The default profile can
  // be renamed but not deleted.
  const Case cases[] = {
      {"PATCH", "/api/profiles/nope", R"({"name":"X"})", 400, "profile not found\n"},
      {"PATCH", "/api/profiles/" + id, R"({"name":""})", 400, "name required\n"},
      {"PATCH", "/api/profiles/" + id, "{", 400, "name required\n"},
      {"DELETE", "/api/profiles/default", "", 400, "cannot delete the default profile\n"},
      {"DELETE", "/api/profiles/nope", "", 400, "scan profile: no rows in result set\n"},
      {"PATCH", "/api/profiles/default", R"({"name":"Haushalt"})", 204, ""},
      {"PATCH", "/api/profiles/" + id, R"({"NAME":"Anna B."})", 204, ""},
  };
  for (const Case& c : cases) {
    Reply r = env.Do(c.method, c.path, "", c.body);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << " " << c.body;
    EXPECT_EQ(r.body, c.text) << c.method << " " << c.path;
  }
  Reply list = env.Do("GET", "/api/profiles");
  EXPECT_NE(list.body.find("\"Haushalt\""), std::string::npos);
  EXPECT_NE(list.body.find("\"Anna B.\""), std::string::npos);

  // A profile that owns a vehicle stays, and so does the vehicle.
  ASSERT_TRUE(env.t->db->Exec("INSERT INTO cars (id, name, owner_profile_id) VALUES ('c1', 'Golf', ?)", {id}));
  // The refusal comes from the foreign key of cars.owner_profile_id, whose message reaches the
  // client. The count of 2 is the default profile plus Anna.
  Reply del = env.Do("DELETE", "/api/profiles/" + id);
  EXPECT_EQ(del.status, 400);
  EXPECT_NE(del.body.find("FOREIGN KEY"), std::string::npos) << del.body;
  EXPECT_EQ(env.t->db->QueryRow("SELECT count(*) FROM profiles")->Int(0), 2);

  // With the referring row gone the same DELETE succeeds, which shows that the vehicle alone held
  // the profile.
  ASSERT_TRUE(env.t->db->Exec("DELETE FROM cars"));
  EXPECT_EQ(env.Do("DELETE", "/api/profiles/" + id).status, 204);
  EXPECT_EQ(env.t->db->QueryRow("SELECT count(*) FROM profiles")->Int(0), 1);
}

TEST(ProfileAPI, SwitchSetsTheCookieAndUnknownIdsFallBack) {
  Env env;
  // The switch route does not check the id: it stores "ghost" in the cookie for a year. The
  // fallback to the default profile happens when a later request is served with that cookie.
  Reply r = env.Do("POST", "/api/profiles/ghost/switch");
  EXPECT_EQ(r.status, 303);
  EXPECT_EQ(r.Location(), "/");
  EXPECT_EQ(r.Cookie("profile_id"), "profile_id=ghost; Path=/; Max-Age=31536000; HttpOnly; SameSite=Lax");
  EXPECT_EQ(env.Do("GET", "/uebersicht", "profile_id=ghost").body, "page for default");
}

// Protects the default profile with the password "geheim123" and returns the session cookie.
std::string ProtectDefault(Env& env) {
  // Sent without cookies, so the request acts as the default profile, which is still open. No
  // current password is needed because none is set yet.
  Reply r = env.Form("/api/profiles/default/password", "new_password=geheim123");
  EXPECT_EQ(r.status, 303);
  EXPECT_EQ(r.Location(), "/settings?tab=account");
  std::string c = r.Cookie("session");
  // Only the attributes are compared, since the signed value in front of them varies. 2592000
  // seconds are the 30 days of kSessionMaxAge.
  EXPECT_TRUE(str::EndsWith(c, "; Path=/; Max-Age=2592000; HttpOnly; SameSite=Lax")) << c;
  return Env::Sent(r, "session");
}

TEST(LoginGate, EveryProfileProtectedShowsTheLoginPage) {
  Env env;
  // The default profile is the only one here, so protecting it leaves no open profile to fall back
  // to, and requests without a session meet the login page.
  std::string session = ProtectDefault(env);
  EXPECT_EQ(env.Do("GET", "/uebersicht", session).body, "page for default");

  Reply page = env.Do("GET", "/uebersicht");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.headers.Get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(page.body.find("<html lang=\"de\">"), std::string::npos);
  EXPECT_NE(page.body.find("<title>Anmelden — Kamvoral</title>"), std::string::npos);
  EXPECT_NE(page.body.find("Profil «Mein Profil» ist geschützt."), std::string::npos);
  EXPECT_NE(page.body.find("action=\"/api/profiles/default/login\""), std::string::npos);
  EXPECT_EQ(page.body.find("__passkeyLogin"), std::string::npos) << "no passkey, no button";

  // Calls and writes get the page with 401 (so that no script reads it as success); the
  // stylesheet and the login route still reach their handlers.
  for (auto [method, path] : {std::pair{"POST", "/api/profiles"}, std::pair{"GET", "/api/profiles"},
                              std::pair{"POST", "/api/cars"}, std::pair{"POST", "/api/profiles/default/logout"}}) {
    // The JSON body is the same for all four, and the logout route is gated too: without a session
    // it answers 401 instead of its usual redirect.
    Reply r = env.Do(method, path, "", "{}");
    EXPECT_EQ(r.status, 401) << method << " " << path;
    EXPECT_NE(r.body.find("login-password"), std::string::npos) << path;
  }
  EXPECT_EQ(env.Do("GET", "/static/kamvoral.css").status, 200);
  EXPECT_EQ(env.Do("HEAD", "/sw.js").status, 200) << "a page path outside /api/ gets 200";

  // No cookie is sent, so the login route has to be reachable from outside the gate; otherwise
  // nobody could get a session again.
  Reply in = env.Form("/api/profiles/default/login", "password=geheim123");
  EXPECT_EQ(in.status, 303);
  EXPECT_EQ(in.Location(), "/");
  EXPECT_EQ(in.Cookie("profile_id"), "profile_id=default; Path=/; Max-Age=31536000; HttpOnly; SameSite=Lax");
  // The session cookie alone is enough here, because without a profile_id cookie the request falls
  // to the default profile, which is the one the session is for.
  EXPECT_EQ(env.Do("GET", "/uebersicht", Env::Sent(in, "session")).body, "page for default");
}

TEST(LoginGate, PageLanguagePasskeyButtonAndEscaping) {
  Env env;
  ASSERT_TRUE(env.t->db->Exec("UPDATE profiles SET name = 'A<b>&c' WHERE id = 'default'"));
  ProtectDefault(env);
  // A credential row is all the page needs to show the button, so the test inserts one directly
  // instead of running a passkey registration. The name changed above holds markup characters to
  // check the escaping in each language.
  ASSERT_TRUE(env.t->db->Exec(
      "INSERT INTO webauthn_credentials (id, rpid, profile_id, credential_id, public_key, name) "
      "VALUES ('pk1', 'elsewhere.example', 'default', x'01', x'02', 'Laptop')"));
  // "fr-CH" has to be reduced to "fr" to find the French page. No locale is stored for the profile
  // yet, so the header decides.
  Reply page = env.Do("GET", "/", "", "", {{"Accept-Language", "fr-CH,fr;q=0.9"}});
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("<html lang=\"fr\">"), std::string::npos);
  EXPECT_NE(page.body.find("<title>Se connecter"), std::string::npos);
  EXPECT_NE(page.body.find("Le profil «A&lt;b&gt;&amp;c» est protégé."), std::string::npos) << page.body;
  EXPECT_NE(page.body.find("onclick=\"__passkeyLogin('default')\">Se connecter avec un passkey</button>"),
            std::string::npos)
      << page.body;

  // The profile's language setting decides over the browser's.
  ASSERT_TRUE(settings::New(env.t->db, "default").Set("locale", "it"));
  // The same French header is sent again, so the Italian page can only come from the stored
  // setting.
  Reply it = env.Do("GET", "/", "", "", {{"Accept-Language", "fr-CH,fr;q=0.9"}});
  EXPECT_NE(it.body.find("<html lang=\"it\">"), std::string::npos);
  EXPECT_NE(it.body.find("<title>Accedi — Kamvoral</title>"), std::string::npos);
  EXPECT_NE(it.body.find("Il profilo «A&lt;b&gt;&amp;c» è protetto."), std::string::npos);
  EXPECT_NE(it.body.find(">Accedi con passkey</button>"), std::string::npos);
}

TEST(LoginGate, OpenProfileServesBrowsersWithoutSession) {
  Env env;
  std::string id = IDOf(env.Do("POST", "/api/profiles", "", R"({"name":"Anna"})"));
  // Anna protects her profile from her own browser.
  Reply set = env.Form("/api/profiles/" + id + "/password", "new_password=annas-pass", "profile_id=" + id);
  ASSERT_EQ(set.status, 303);
  EXPECT_EQ(set.Location(), "/settings?tab=account");
  std::string anna = Env::Sent(set, "session");

  // Without a session her browser falls back to the open default profile, cookie untouched.
  Reply r = env.Do("GET", "/uebersicht", "profile_id=" + id);
  EXPECT_EQ(r.body, "page for default");
  EXPECT_TRUE(r.cookies.empty());
  // Both cookies are needed: profile_id chooses the profile and the session opens it. The request
  // above, with profile_id alone, got the default page.
  EXPECT_EQ(env.Do("GET", "/uebersicht", "profile_id=" + id + "; " + anna).body, "page for " + id);

  // A session for the default profile does not open Anna's: with every profile protected her
  // browser gets the login page of her profile.
  std::string other = ProtectDefault(env);
  // Here profile_id names Anna while the session belongs to the default profile. The page must
  // name Anna, since the profile chosen by the cookie is the one to log in to.
  Reply gate = env.Do("GET", "/uebersicht", "profile_id=" + id + "; " + other);
  EXPECT_NE(gate.body.find("Profil «Anna» ist geschützt."), std::string::npos) << gate.body;
}

TEST(Login, WrongPasswordsAreRateLimited) {
  Env env;
  ProtectDefault(env);
  // Five failures reach the limit. Each one gets the ordinary error redirect, so the fifth reply
  // looks like the first.
  for (int i = 0; i < 5; i++) {
    Reply r = env.Form("/api/profiles/default/login", "password=falsch-" + std::to_string(i));
    EXPECT_EQ(r.status, 303);
    EXPECT_EQ(r.Location(), "/settings?tab=account&login_error=1");
    EXPECT_TRUE(r.Cookie("session").empty());
  }
  // The sixth attempt carries the right password and still gets the reply of a wrong one, so the
  // lock is not revealed to the client.
  Reply locked = env.Form("/api/profiles/default/login", "password=geheim123");
  EXPECT_EQ(locked.Location(), "/settings?tab=account&login_error=1") << "refused although right";
  EXPECT_TRUE(locked.Cookie("session").empty());

  // Moves the test's clock instead of waiting. Exactly kLockout is enough, because the lock no
  // longer holds at the moment it ends.
  env.now += LoginLimiter::kLockout;
  Reply ok = env.Form("/api/profiles/default/login", "password=geheim123");
  EXPECT_EQ(ok.Location(), "/");
  EXPECT_FALSE(ok.Cookie("session").empty());
}

TEST(Login, PasswordFromQueryOrMultipartAndUnknownProfile) {
  Env env;
  ProtectDefault(env);
  // The password is in the query string and the body is empty.
  EXPECT_EQ(env.Do("POST", "/api/profiles/default/login?password=geheim123").Location(), "/");
  std::string body =
      "--XyZ\r\nContent-Disposition: form-data; name=\"password\"\r\n\r\ngeheim123\r\n--XyZ--\r\n";
  // The boundary in the header must match the "--XyZ" lines of the body, or the password part is
  // not found.
  Reply mp = env.Do("POST", "/api/profiles/default/login", "", body,
                    {{"Content-Type", "multipart/form-data; boundary=XyZ"}});
  EXPECT_EQ(mp.Location(), "/");

  // An unknown profile is refused like a wrong password, without an error in the log and
  // without a place among the counted attempts, also for a huge made-up id.
  std::FILE* logs = std::tmpfile();
  ASSERT_NE(logs, nullptr);
  log::SetOutputFd(fileno(logs));
  // Taken before the loop and compared afterwards, so the check does not depend on how many
  // entries the earlier logins left behind.
  const size_t counted = env.auth->Limiter().Size();
  for (const std::string& id : {std::string("ghost"), std::string(60000, 'g')}) {
    Reply unknown = env.Form("/api/profiles/" + id + "/login", "password=geheim123");
    EXPECT_EQ(unknown.status, 303);
    EXPECT_EQ(unknown.Location(), "/settings?tab=account&login_error=1");
    EXPECT_TRUE(unknown.Cookie("session").empty());
  }
  // Logging goes back to standard output before the file is closed; otherwise later log lines
  // would go to a closed descriptor.
  log::SetOutputFd(1);
  EXPECT_EQ(env.auth->Limiter().Size(), counted);
  // Seeking to the end returns the file size, so 0 means that nothing was written during the loop.
  EXPECT_EQ(::lseek(fileno(logs), 0, SEEK_END), 0) << "something was logged";
  std::fclose(logs);
}

TEST(Session, AlteredOrOutdatedCookiesCountAsNoSession) {
  Env env;
  std::string session = ProtectDefault(env);
  ASSERT_EQ(env.Do("GET", "/uebersicht", session).body, "page for default");

  std::string altered = session;
  // The third character from the end lies in the signature. Swapping it for "a" or "b" always
  // changes it and keeps it lower-case hex, so the value stays well formed and is refused by the
  // signature comparison, not by the format check.
  altered[altered.size() - 3] = altered[altered.size() - 3] == 'a' ? 'b' : 'a';
  EXPECT_EQ(env.Do("GET", "/uebersicht", altered).status, 200);
  // The status is 200 for the login page as well as for the real one, so only the body tells them
  // apart.
  EXPECT_NE(env.Do("GET", "/uebersicht", altered).body.find("login-password"), std::string::npos);

  // A password change ends the sessions issued before it; the browser that changed it keeps one.
  Reply change = env.Form("/api/profiles/default/password",
                          "current_password=geheim123&new_password=neues-pass", session);
  ASSERT_EQ(change.Location(), "/settings?tab=account");
  EXPECT_NE(env.Do("GET", "/uebersicht", session).body.find("login-password"), std::string::npos);
  // The reply to the change carries a cookie of the new generation. The old cookie has a valid
  // signature and is young enough, but is no longer accepted.
  std::string fresh = Env::Sent(change, "session");
  EXPECT_EQ(env.Do("GET", "/uebersicht", fresh).body, "page for default");

  // One second past the limit: the cookie was issued at the old env.now, and an age of exactly
  // kSessionMaxAge would still pass.
  env.now += std::chrono::seconds(kSessionMaxAge + 1);
  EXPECT_NE(env.Do("GET", "/uebersicht", fresh).body.find("login-password"), std::string::npos);
}

TEST(Session, LogoutExpiresTheCookie) {
  Env env;
  // Logout needs neither an existing profile nor a session. Max-Age=0 makes the browser drop the
  // session cookie, while its choice of profile stays.
  Reply r = env.Do("POST", "/api/profiles/whatever/logout");
  EXPECT_EQ(r.status, 303);
  EXPECT_EQ(r.Location(), "/");
  EXPECT_EQ(r.Cookie("session"), "session=; Path=/; Max-Age=0; HttpOnly; SameSite=Lax");
  EXPECT_TRUE(r.Cookie("profile_id").empty());
}

TEST(PasswordRoutes, RulesAndRefusals) {
  Env env;
  std::string id = IDOf(env.Do("POST", "/api/profiles", "", R"({"name":"Anna"})"));
  struct Case {
    std::string target;
    std::string form;
    std::string cookies;
    int status;
    std::string where;  // Location, or the body of a refusal
  };
  // The rows rely on the default profile being unprotected. Seven bytes are too few and 73 too
  // many, and both end in the same "short" error. Clearing a password that was never set fails as
  // a wrong current password.
  const Case cases[] = {
      // Browser using the default profile acting on Anna's.
      {"/api/profiles/" + id + "/password", "new_password=12345678", "", 403, "forbidden\n"},
      {"/api/profiles/" + id + "/password/clear", "current_password=x", "", 403, "forbidden\n"},
      {"/api/profiles/default/password", "new_password=1234567", "", 303,
       "/settings?tab=account&password_error=short"},
      {"/api/profiles/default/password", "new_password=" + std::string(73, 'a'), "", 303,
       "/settings?tab=account&password_error=short"},
      {"/api/profiles/default/password/clear", "current_password=", "", 303,
       "/settings?tab=account&password_error=current"},
  };
  for (const Case& c : cases) {
    Reply r = env.Form(c.target, c.form, c.cookies);
    EXPECT_EQ(r.status, c.status) << c.target << " " << c.form;
    // A redirect is judged by its target and a refusal by its body, so one column serves both
    // kinds of row.
    EXPECT_EQ(r.status == 303 ? r.Location() : r.body, c.where) << c.target << " " << c.form;
  }
  // None of the refused requests may have stored a hash, on either profile.
  EXPECT_EQ(env.t->db->QueryRow("SELECT count(*) FROM profiles WHERE password_hash IS NOT NULL")->Int(0), 0);

  // Comes after the table, because from here on a request without a session would stop at the
  // login page.
  std::string session = ProtectDefault(env);
  // Changing needs the current password.
  EXPECT_EQ(env.Form("/api/profiles/default/password", "current_password=wrong&new_password=abcdefgh", session)
                .Location(),
            "/settings?tab=account&password_error=current");
  // Clearing with the right one opens the profile again.
  Reply clear = env.Form("/api/profiles/default/password/clear", "current_password=geheim123", session);
  EXPECT_EQ(clear.Location(), "/settings?tab=account");
  EXPECT_EQ(env.Do("GET", "/uebersicht").body, "page for default");
}

TEST(PasswordRoutes, DemoModeRefusesSettingPasswords) {
  Env env(/*demo=*/true);
  // The target is not the browser's own profile, which would normally give "forbidden". The demo
  // text shows that the demo check answers first.
  Reply r = env.Form("/api/profiles/other/password", "new_password=12345678");
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.body, "disabled in public demo mode\n");
  EXPECT_EQ(env.Form("/api/profiles/default/password/clear", "current_password=x").Location(),
            "/settings?tab=account&password_error=current")
      << "clearing is not guarded";
}

TEST(ProfileAPI, ProtectedProfilesChangeOnlyFromTheirOwnSession) {
  Env env;
  std::string id = IDOf(env.Do("POST", "/api/profiles", "", R"({"name":"Anna"})"));
  Reply set = env.Form("/api/profiles/" + id + "/password", "new_password=annas-pass", "profile_id=" + id);
  // Anna's browser needs both cookies for the later requests: one selects her profile, the other
  // proves the login.
  std::string anna = "profile_id=" + id + "; " + Env::Sent(set, "session");

  // Sent without cookies, this acts as the default profile. That one is still open, so the request
  // passes the login gate and is refused by the route itself with 403, not by the gate with 401.
  EXPECT_EQ(env.Do("PATCH", "/api/profiles/" + id, "", R"({"name":"X"})").body, "forbidden\n");
  EXPECT_EQ(env.Do("DELETE", "/api/profiles/" + id).status, 403);
  EXPECT_EQ(env.Do("PATCH", "/api/profiles/" + id, anna, R"({"name":"Anna K."})").status, 204);
  EXPECT_EQ(env.Do("DELETE", "/api/profiles/" + id, anna).status, 204);
}

TEST(CrossSiteWrites, ForeignOriginRefusedOwnOriginPasses) {
  Env env;
  // The two requests differ only in their Origin header, so that header alone decides between 403
  // and 201.
  Reply evil = env.Do("POST", "/api/profiles", "", R"({"name":"X"})", {{"Origin", "http://evil.example"}});
  EXPECT_EQ(evil.status, 403);
  EXPECT_EQ(evil.body, "Forbidden\n");
  Reply own = env.Do("POST", "/api/profiles", "", R"({"name":"X"})", {{"Origin", "http://localhost:8080"}});
  EXPECT_EQ(own.status, 201);
  // The default profile and the one from the second request; the refused one left no row.
  EXPECT_EQ(env.t->db->QueryRow("SELECT count(*) FROM profiles")->Int(0), 2);
}

}  // namespace
}  // namespace kamvoral::auth
