/*
 * Tests passkeys from both sides: through the HTTP routes with Env::Do, where status, body,
 * cookies and log lines count, and directly on LocalAuth, where the exact error text counts. A
 * software authenticator plays the browser, turning the JSON of a begin into the body of the
 * matching finish. Each test builds its own Env, whose database and clock it can read or move.
 * Most begin by registering a passkey, which also protects the profile, so later requests need the
 * session cookie that registration returned.
 */
#include "internal/auth/passkeys.h"

#include <algorithm>
#include <cstdio>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/auth/session.h"
#include "internal/auth/testenv.h"
#include "internal/auth/webauthn_attestation.h"
#include "internal/auth/webauthn_testing.h"
#include "internal/base/log.h"

namespace kamvoral::auth {
namespace {

using testing::Env;
using testing::Reply;
using webauthn::testing::SoftAuthenticator;
using webauthn::testing::Tweaks;

constexpr const char* kOrigin = "http://localhost:8080";

// Throws on malformed JSON, which gtest reports as a failure of the running test.
nlohmann::json Parse(const std::string& body) { return nlohmann::json::parse(body); }

std::string Bytes(const nlohmann::json& b64url) { return *DecodeBase64URL(b64url.get<std::string>()); }

// Registers a's passkey for the profile through the routes; returns the session cookie of the
// answer. cookies are those the browser sends.
std::string Register(Env& env, SoftAuthenticator& a, const std::string& profile, const std::string& label,
                     const std::string& cookies = "") {
  // EXPECT rather than ASSERT throughout, because gtest's ASSERT macros need a function returning
  // void.
  Reply begin = env.Do("POST", "/api/profiles/" + profile + "/passkey/register/begin", cookies);
  EXPECT_EQ(begin.status, 200) << begin.body;
  // The label goes into the URL as it is, so callers have to percent-encode it.
  Reply fin = env.Do("POST", "/api/profiles/" + profile + "/passkey/register/finish?label=" + label, cookies,
                     a.Register(begin.body, kOrigin), {{"Content-Type", "application/json"}});
  EXPECT_EQ(fin.status, 204) << fin.body;
  return Env::Sent(fin, "session");
}

// A request as the passkey routes receive it.
http::Request Req(std::string body = "", std::string host = "localhost:8080") {
  // Host and body are all that LocalAuth's passkey methods read from a request, so the path can
  // stay unset.
  http::Request r;
  r.method = "POST";
  r.headers.Set("Host", host);
  r.body = std::move(body);
  return r;
}

// Reads the row without checking for one, so the query must yield a row, as count(*) does even on
// an empty table.
int64_t Count(Env& env, const std::string& sql) { return env.t->db->QueryRow(sql)->Int(0); }

TEST(PasskeyRoutes, RegistrationOptionsForTheRequestsHost) {
  Env env;
  Reply r = env.Do("POST", "/api/profiles/default/passkey/register/begin");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.headers.Get("Content-Type"), "application/json");
  EXPECT_EQ(r.body.back(), '\n');
  nlohmann::json pk = Parse(r.body).at("publicKey");
  EXPECT_EQ(pk.at("rp"), (nlohmann::json{{"name", "Kamvoral"}, {"id", "localhost"}}));
  EXPECT_EQ(pk.at("user").at("name"), "Mein Profil");
  EXPECT_EQ(pk.at("user").at("displayName"), "Mein Profil");
  EXPECT_EQ(Bytes(pk.at("user").at("id")).size(), 64u);
  EXPECT_EQ(Bytes(pk.at("challenge")).size(), 32u);
  // kCeremonyTimeout in the milliseconds WebAuthn uses: 120 s times 1000.
  EXPECT_EQ(pk.at("timeout"), 120000);
  std::vector<int> algs;
  for (const auto& p : pk.at("pubKeyCredParams")) {
    EXPECT_EQ(p.at("type"), "public-key");
    algs.push_back(p.at("alg").get<int>());
  }
  // Compared in order, because browsers read this list as most preferred first.
  EXPECT_EQ(algs, (std::vector<int>{-7, -35, -36, -257, -258, -259, -37, -38, -39, -8}));
  // Options without a value are left out, not sent as null. excludeCredentials is among them
  // because the profile has no passkey yet.
  for (const char* unset : {"excludeCredentials", "authenticatorSelection", "attestation", "extensions"}) {
    EXPECT_FALSE(pk.contains(unset)) << unset;
  }

  // The user handle is made once per host and profile; the challenge is new each time.
  nlohmann::json again = Parse(env.Do("POST", "/api/profiles/default/passkey/register/begin").body).at("publicKey");
  // ensureHandle finds the row written by the first begin, while each begin draws a challenge of
  // its own.
  EXPECT_EQ(again.at("user").at("id"), pk.at("user").at("id"));
  EXPECT_NE(again.at("challenge"), pk.at("challenge"));
  nlohmann::json other = Parse(env.Do("POST", "/api/profiles/default/passkey/register/begin", "", "",
                                      {{"Host", "127.0.0.1:8080"}})
                                   .body)
                             .at("publicKey");
  // Same profile, other host: no handle is stored for this relying-party id yet, so a second one
  // is made.
  EXPECT_EQ(other.at("rp").at("id"), "127.0.0.1");
  EXPECT_NE(other.at("user").at("id"), pk.at("user").at("id"));
}

TEST(PasskeyRoutes, RefusalsWithoutCeremonyOrPasskeys) {
  Env env;
  // The answers carry general texts; the cause goes to the log, which is therefore caught in a
  // temporary file.
  std::FILE* logs = std::tmpfile();
  log::SetOutputFd(fileno(logs));
  Reply fin = env.Do("POST", "/api/profiles/default/passkey/register/finish", "", "{}");
  Reply login = env.Do("POST", "/api/profiles/default/passkey/login/begin");
  Reply login_fin = env.Do("POST", "/api/profiles/default/passkey/login/finish", "", "{}");
  Reply unknown = env.Do("POST", "/api/profiles/ghost/passkey/login/begin");
  // Back to standard output before the first check, so that an early end of the test does not
  // leave the logger writing to the temporary file.
  log::SetOutputFd(1);

  EXPECT_EQ(fin.status, 400);
  EXPECT_EQ(fin.body, "Passkey registration failed\n");
  EXPECT_EQ(login.status, 400);
  EXPECT_EQ(login.body, "No passkeys registered\n");
  EXPECT_EQ(login_fin.status, 401);
  EXPECT_EQ(login_fin.body, "Passkey login failed\n");
  // A profile that does not exist is answered exactly like one without passkeys, so the route does
  // not reveal which ids exist.
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(unknown.body, "No passkeys registered\n");
  EXPECT_TRUE(fin.cookies.empty());
  EXPECT_TRUE(login_fin.cookies.empty());

  Reply list = env.Do("GET", "/api/profiles/default/passkeys");
  EXPECT_EQ(list.status, 200);
  EXPECT_EQ(list.headers.Get("Content-Type"), "application/json");
  // An empty list is written as null, not as [], and whoever reads this route has to expect that.
  EXPECT_EQ(list.body, "null\n");

  // The logger wrote through the descriptor, which shares its position with the stream, so reading
  // has to start again from the beginning.
  std::rewind(logs);
  std::string text;
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, logs)) text.append(buf, n);
  std::fclose(logs);
  EXPECT_NE(text.find("level=WARN msg=\"finish passkey registration\" error=\"no matching passkey ceremony in "
                      "progress for this profile\" profileID=default"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("level=WARN msg=\"begin passkey login\" error=\"no passkeys registered for this profile\" "
                      "profileID=default"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("level=WARN msg=\"finish passkey login\""), std::string::npos) << text;
}

// Follows one profile through its whole course: the first passkey closes it, a second one is added
// under the session, and a browser without cookies then logs in with that second one.
TEST(PasskeyRoutes, RegisterThenLogInFromAnotherBrowser) {
  Env env;
  SoftAuthenticator laptop, phone;
  // The label decodes to "Laptop <neu>", which shows that the route decodes the query and that the
  // angle brackets survive storage and the JSON list.
  std::string session = Register(env, laptop, "default", "Laptop%20%3Cneu%3E");
  ASSERT_FALSE(session.empty()) << "registration gives the browser a session";

  // The profile is protected now: without a session every page is the login page, which
  // offers the passkey; with the session the browser keeps using the profile.
  Reply gate = env.Do("GET", "/uebersicht");
  EXPECT_NE(gate.body.find("__passkeyLogin('default')"), std::string::npos) << gate.body;
  EXPECT_EQ(env.Do("GET", "/uebersicht", session).body, "page for default");
  EXPECT_NE(env.Do("GET", "/api/profiles", session).body.find("\"protected\":true"), std::string::npos);

  nlohmann::json list = Parse(env.Do("GET", "/api/profiles/default/passkeys", session).body);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].at("name"), "Laptop <neu>");
  // A ULID is 26 characters long in its text form.
  EXPECT_EQ(list[0].at("id").get<std::string>().size(), 26u);
  EXPECT_TRUE(str::EndsWith(list[0].at("created_at").get<std::string>(), "Z"));
  EXPECT_FALSE(list[0].contains("last_used_at"));

  // What is stored of the credential.
  auto row = env.t->db->QueryRow(
      "SELECT rpid, credential_id, attestation_format, attestation_type, transport, attachment, flags, present, "
      "verified, backup_eligible, backup_state, sign_count, attestation FROM webauthn_credentials");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->Text(0), "localhost");
  EXPECT_EQ(row->Blob(1), laptop.CredentialID());
  EXPECT_EQ(row->Text(2), "none");
  EXPECT_EQ(row->Text(3), "none");
  EXPECT_EQ(row->Text(4), "internal,hybrid");
  EXPECT_EQ(row->Text(5), "platform");
  // 0x45 is 0x40 + 0x04 + 0x01: attested credential data, user verified, user present. Hence the
  // two ones and the two zeros for backup in the columns that follow.
  EXPECT_EQ(row->Int(6), 0x45);
  EXPECT_EQ(row->Int(7), 1);
  EXPECT_EQ(row->Int(8), 1);
  EXPECT_EQ(row->Int(9), 0);
  EXPECT_EQ(row->Int(10), 0);
  EXPECT_EQ(row->Int(11), 0);
  nlohmann::json att = Parse(row->Blob(12));
  std::vector<std::string> keys;
  for (auto it = att.begin(); it != att.end(); ++it) keys.push_back(it.key());
  // Sorted so that the comparison does not depend on the order in which the JSON library walks the
  // keys.
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"authenticatorData", "clientDataHash", "clientDataJSON", "object",
                                            "publicKeyAlgorithm"}));
  // The first algorithm of the offered list. All five keys are present because the encoder leaves
  // out only empty or zero fields.
  EXPECT_EQ(att.at("publicKeyAlgorithm"), -7);

  // A second passkey: the options exclude the first; no label stores "Passkey".
  Reply begin2 = env.Do("POST", "/api/profiles/default/passkey/register/begin", session);
  nlohmann::json exclude = Parse(begin2.body).at("publicKey").at("excludeCredentials");
  ASSERT_EQ(exclude.size(), 1u);
  EXPECT_EQ(Bytes(exclude[0].at("id")), laptop.CredentialID());
  // The stored text "internal,hybrid" has become a list again on loading.
  EXPECT_EQ(exclude[0].at("transports"), (nlohmann::json{"internal", "hybrid"}));
  // Sent without a label parameter, so FinishPasskeyRegistration falls back to the default name
  // that is checked further down.
  Reply fin2 = env.Do("POST", "/api/profiles/default/passkey/register/finish", session,
                      phone.Register(begin2.body, kOrigin));
  EXPECT_EQ(fin2.status, 204) << fin2.body;

  // Another browser, no cookies: the login routes pass the gate.
  Reply begin = env.Do("POST", "/api/profiles/default/passkey/login/begin");
  ASSERT_EQ(begin.status, 200) << begin.body;
  nlohmann::json req = Parse(begin.body).at("publicKey");
  EXPECT_EQ(req.at("rpId"), "localhost");
  EXPECT_EQ(req.at("timeout"), 120000);
  EXPECT_EQ(Bytes(req.at("challenge")).size(), 32u);
  ASSERT_EQ(req.at("allowCredentials").size(), 2u);
  // Oldest first, as loadCredentials sorts them, so the laptop precedes the phone.
  EXPECT_EQ(Bytes(req.at("allowCredentials")[0].at("id")), laptop.CredentialID());
  EXPECT_EQ(Bytes(req.at("allowCredentials")[1].at("id")), phone.CredentialID());

  Reply fin = env.Do("POST", "/api/profiles/default/passkey/login/finish", "", phone.Assert(begin.body, kOrigin));
  EXPECT_EQ(fin.status, 204) << fin.body;
  // 31536000 seconds are 365 days of 86400 seconds.
  EXPECT_EQ(fin.Cookie("profile_id"), "profile_id=default; Path=/; Max-Age=31536000; HttpOnly; SameSite=Lax");
  std::string other = Env::Sent(fin, "session");
  EXPECT_EQ(env.Do("GET", "/uebersicht", other + "; " + Env::Sent(fin, "profile_id")).body, "page for default");

  list = Parse(env.Do("GET", "/api/profiles/default/passkeys", other).body);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].at("name"), "Passkey");
  // The login was made with the phone, so the laptop's row must remain without a time of use.
  EXPECT_FALSE(list[0].contains("last_used_at"));
  EXPECT_TRUE(list[1].contains("last_used_at")) << list.dump();
  // Registration stored a counter of 0; the phone's first assertion raised it to 1, and
  // touchCredential wrote that back.
  EXPECT_EQ(Count(env, "SELECT sign_count FROM webauthn_credentials WHERE name = 'Passkey'"), 1);
}

TEST(PasskeyRoutes, DemoModeAndOwnProfileOnly) {
  {
    // The argument turns demo mode on.
    Env demo(true);
    std::string anna = Parse(demo.Do("POST", "/api/profiles", "", R"({"name":"Anna"})").body).at("id");
    // Anna is not the browser's own profile, yet she gets the demo text and not "forbidden": the
    // demo check comes before the check of the profile.
    for (const std::string& id : {std::string("default"), anna}) {
      for (const char* step : {"begin", "finish"}) {
        Reply r = demo.Do("POST", "/api/profiles/" + id + "/passkey/register/" + step, "", "{}");
        EXPECT_EQ(r.status, 403) << id << " " << step;
        EXPECT_EQ(r.body, "disabled in public demo mode\n");
      }
    }
    // Login is not closed in demo mode. It fails here for the ordinary reason that the profile has
    // no passkeys.
    EXPECT_EQ(demo.Do("POST", "/api/profiles/default/passkey/login/begin").body, "No passkeys registered\n");
  }
  Env env;
  std::string anna = Parse(env.Do("POST", "/api/profiles", "", R"({"name":"Anna"})").body).at("id");
  // The browser uses the default profile; Anna's passkeys are not its to change or read.
  for (auto [method, path] : {std::pair{"POST", "/passkey/register/begin"}, std::pair{"POST", "/passkey/register/finish"},
                              std::pair{"GET", "/passkeys"}, std::pair{"DELETE", "/passkeys/x"}}) {
    // The id "x" belongs to no passkey, yet the answer is 403: the profile is checked before any
    // passkey is looked up.
    Reply r = env.Do(method, "/api/profiles/" + anna + path);
    EXPECT_EQ(r.status, 403) << method << " " << path;
    EXPECT_EQ(r.body, "forbidden\n");
  }
}

TEST(PasskeyRoutes, DeleteEndsEarlierSessionsButKeepsThisBrowser) {
  Env env;
  std::string anna = Parse(env.Do("POST", "/api/profiles", "", R"({"name":"Anna"})").body).at("id");
  SoftAuthenticator a1, d1, d2;
  // The cookie makes Anna the browser's current profile, without which her registration would be
  // refused as foreign.
  Register(env, a1, anna, "Anna", "profile_id=" + anna);
  std::string s1 = Register(env, d1, "default", "eins");
  // The first passkey has protected the profile, so adding the second one needs the session s1.
  Register(env, d2, "default", "zwei", s1);
  std::string annas = env.t->db->QueryRow("SELECT id FROM webauthn_credentials WHERE profile_id = ?", {anna})->Text(0);
  nlohmann::json mine = Parse(env.Do("GET", "/api/profiles/default/passkeys", s1).body);
  ASSERT_EQ(mine.size(), 2u);

  // The path names the browser's own profile, so the route lets it through, and the owner
  // condition in deleteCredential is what keeps Anna's passkey.
  Reply foreign = env.Do("DELETE", "/api/profiles/default/passkeys/" + annas, s1);
  EXPECT_EQ(foreign.status, 400);
  EXPECT_EQ(foreign.body, "passkey not found\n");
  EXPECT_EQ(Count(env, "SELECT count(*) FROM webauthn_credentials"), 3);

  // Removes the first of the two, so the profile stays protected and the checks that follow can
  // tell a live session from an ended one.
  Reply del = env.Do("DELETE", "/api/profiles/default/passkeys/" + mine[0].at("id").get<std::string>(), s1);
  EXPECT_EQ(del.status, 204) << del.body;
  // Deleting ends s1 along with the other sessions, so the answer hands this browser a new one.
  std::string s2 = Env::Sent(del, "session");
  // The login page is also sent with status 200, so only the body shows whether the session still
  // counts.
  EXPECT_EQ(env.Do("GET", "/uebersicht", s1).status, 200);
  EXPECT_NE(env.Do("GET", "/uebersicht", s1).body, "page for default") << "the earlier session has ended";
  EXPECT_EQ(env.Do("GET", "/uebersicht", s2).body, "page for default");

  // The last passkey gone, the profile is open again.
  EXPECT_EQ(env.Do("DELETE", "/api/profiles/default/passkeys/" + mine[1].at("id").get<std::string>(), s2).status, 204);
  EXPECT_EQ(env.Do("GET", "/uebersicht").body, "page for default");
  // Without a cookie the request now passes the gate and reaches the store, which no longer finds
  // the passkey.
  EXPECT_EQ(env.Do("DELETE", "/api/profiles/default/passkeys/" + mine[1].at("id").get<std::string>()).body,
            "passkey not found\n");
}

TEST(PasskeyHosts, RelyingPartyFollowsTheHostHeader) {
  struct Case {
    const char* host;
    const char* rp_id;
    const char* origin;
  };
  // Ports leave the id but stay in the origin, even 443. "::1" has several colons and no brackets,
  // so nothing is cut from it.
  for (const Case& c : {Case{"localhost:8080", "localhost", "http://localhost:8080"},
                        Case{"localhost", "localhost", "http://localhost"},
                        Case{"auto.example.ch:443", "auto.example.ch", "http://auto.example.ch:443"},
                        Case{"[::1]:8080", "::1", "http://[::1]:8080"}, Case{"::1", "::1", "http://::1"}}) {
    auto [id, origin] = rpIDAndOrigin(Req("", c.host));
    EXPECT_EQ(id, c.rp_id) << c.host;
    EXPECT_EQ(origin, c.origin) << c.host;
  }

  // A passkey registered under localhost is not offered under another name, though the
  // profile stays protected and its login page shows the passkey button.
  Env env;
  SoftAuthenticator a;
  Register(env, a, "default", "Laptop");
  // Goes to LocalAuth directly with another Host; the passkey above was registered under
  // localhost.
  auto begin = env.auth->BeginPasskeyLogin("default", Req("", "127.0.0.1:8080"));
  ASSERT_FALSE(begin);
  EXPECT_EQ(begin.error().message, "no passkeys registered for this profile");
  EXPECT_EQ(Count(env, "SELECT count(*) FROM webauthn_users WHERE rpid = '127.0.0.1'"), 0)
      << "a login attempt under a host without passkeys leaves no user handle";
  // Protection belongs to the profile and not to the host, so a different name for the server does
  // not open it.
  EXPECT_TRUE(*env.auth->IsProtected("default"));
  Reply page = env.Do("GET", "/uebersicht", "", "", {{"Host", "127.0.0.1:8080"}});
  EXPECT_NE(page.body.find("__passkeyLogin('default')"), std::string::npos);

  // A host that cannot be a relying party.
  auto bad = env.auth->BeginPasskeyRegistration("default", Req("", "myhost:8080"));
  ASSERT_FALSE(bad);
  // The whole text is compared: the prefix comes from newWebAuthnForRequest and the rest from the
  // relying party's own check of the id.
  EXPECT_EQ(bad.error().message, "configure webauthn: relying party id \"myhost\" is not a valid domain");
}

// Each kind of bad answer fails with its own cause, and a failed finish changes nothing.
TEST(PasskeyCeremonies, EachRefusalNamesItsCause) {
  Env env;
  SoftAuthenticator a;
  Register(env, a, "default", "Laptop");
  // Builds the tweaks of a case from a small setter, so that each case departs from a correct
  // answer in the one respect it names.
  auto tweak = [](auto set) {
    Tweaks t;
    set(t);
    return t;
  };
  struct Case {
    const char* what;
    Tweaks t;
    std::string error;
  };
  const std::string login = "finish passkey login: ";
  // Two cases work through the flag byte. 0x04 lacks the user-present bit 0x01. 0x0d is 0x01 +
  // 0x04 + 0x08 and so claims backup eligibility, which the passkey did not have when it was
  // registered with 0x45.
  const Case logins[] = {
      {"bad origin", tweak([](Tweaks& t) { t.origin = "http://evil.example"; }),
       login + "client data: origin \"http://evil.example\" is not \"http://localhost:8080\""},
      {"wrong rp id", tweak([](Tweaks& t) { t.rp_id = "evil.example"; }),
       login + "authenticator data: relying party id hash does not match"},
      {"wrong challenge", tweak([](Tweaks& t) { t.challenge = EncodeBase64URL(std::string(32, 'c')); }),
       login + "client data: challenge does not match"},
      {"registration type", tweak([](Tweaks& t) { t.type = "webauthn.create"; }),
       login + "client data: type \"webauthn.create\" is not \"webauthn.get\""},
      {"bad signature", tweak([](Tweaks& t) { t.bad_signature = true; }), login + "signature does not verify"},
      {"user absent", tweak([](Tweaks& t) { t.flags = 0x04; }), login + "authenticator data: user not present"},
      {"cross-origin frame", tweak([](Tweaks& t) { t.cross_origin = true; }),
       login + "client data: made in a cross-origin frame"},
      {"unknown credential", tweak([](Tweaks& t) { t.credential_id = std::string(16, 'u'); }),
       login + "credential is not allowed in this ceremony"},
      {"other user", tweak([](Tweaks& t) { t.user_handle = std::string(64, 'o'); }),
       login + "user handle does not match"},
      {"backup eligibility changed", tweak([](Tweaks& t) { t.flags = 0x0d; }),
       login + "authenticator data: backup eligibility changed"},
  };
  for (const Case& c : logins) {
    // Each case needs a begin of its own, because the failed finish before it has used up the
    // ceremony.
    auto begin = env.auth->BeginPasskeyLogin("default", Req());
    ASSERT_TRUE(begin) << begin.error().message;
    auto ok = env.auth->FinishPasskeyLogin("default", Req(a.Assert(*begin, kOrigin, c.t)));
    ASSERT_FALSE(ok) << c.what;
    EXPECT_EQ(ok.error().message, c.error) << c.what;
  }
  // touchCredential runs only after a successful check, so ten refused logins must leave counter
  // and time of use as registration set them.
  EXPECT_EQ(Count(env, "SELECT count(*) FROM webauthn_credentials WHERE last_used_at IS NOT NULL OR sign_count <> 0"), 0);

  const std::string reg = "finish passkey registration: ";
  SoftAuthenticator b;
  // 0x15 is 0x01 + 0x04 + 0x10: it says backed up without the eligibility bit 0x08, a combination
  // WebAuthn rules out.
  const Case registrations[] = {
      {"bad origin", tweak([](Tweaks& t) { t.origin = "http://localhost:9999"; }),
       reg + "client data: origin \"http://localhost:9999\" is not \"http://localhost:8080\""},
      {"wrong rp id", tweak([](Tweaks& t) { t.rp_id = "127.0.0.1"; }),
       reg + "authenticator data: relying party id hash does not match"},
      {"login type", tweak([](Tweaks& t) { t.type = "webauthn.get"; }),
       reg + "client data: type \"webauthn.get\" is not \"webauthn.create\""},
      {"backed up, not eligible", tweak([](Tweaks& t) { t.flags = 0x15; }),
       reg + "authenticator data: backed up but not backup eligible"},
      {"id of another credential", tweak([](Tweaks& t) { t.credential_id = std::string(16, 'x'); }),
       reg + "authenticator data: credential id differs from the answer's id"},
      {"already registered", tweak([](Tweaks&) {}), "save webauthn credential: UNIQUE constraint failed"},
  };
  for (const Case& c : registrations) {
    auto begin = env.auth->BeginPasskeyRegistration("default", Req());
    ASSERT_TRUE(begin) << begin.error().message;
    // The last case changes nothing in the answer but uses the authenticator that is already
    // registered, so it passes verification and fails when the row is saved.
    SoftAuthenticator& who = std::string(c.what) == "already registered" ? a : b;
    auto st = env.auth->FinishPasskeyRegistration("default", "", Req(who.Register(*begin, kOrigin, c.t)));
    ASSERT_FALSE(st) << c.what;
    // Compared by prefix, so whatever the database adds after its UNIQUE message does not matter.
    EXPECT_TRUE(str::StartsWith(st.error().message, c.error)) << c.what << ": " << st.error().message;
  }
  // The one row is the passkey registered at the start; none of the refused registrations added
  // another.
  EXPECT_EQ(Count(env, "SELECT count(*) FROM webauthn_credentials"), 1);
}

TEST(PasskeyCeremonies, ReplayedExpiredAndMismatchedCeremonies) {
  Env env;
  SoftAuthenticator a;
  Register(env, a, "default", "Laptop");
  const std::string none = "no matching passkey ceremony in progress for this profile";

  // Replay: the answer is accepted once; sent again it finds no ceremony, and against a new
  // ceremony its challenge is stale.
  auto begin = env.auth->BeginPasskeyLogin("default", Req());
  // Kept as text so that the very same bytes can be sent three times.
  std::string answer = a.Assert(*begin, kOrigin);
  EXPECT_TRUE(env.auth->FinishPasskeyLogin("default", Req(answer)));
  auto again = env.auth->FinishPasskeyLogin("default", Req(answer));
  EXPECT_EQ(again.error().message, none);
  // Without this begin the answer would fail for want of a ceremony, and the comparison of
  // challenges would not be reached.
  ASSERT_TRUE(env.auth->BeginPasskeyLogin("default", Req()));
  again = env.auth->FinishPasskeyLogin("default", Req(answer));
  EXPECT_EQ(again.error().message, "finish passkey login: client data: challenge does not match");

  // Expiry: 120 s are allowed, not more; the expired ceremony is gone.
  begin = env.auth->BeginPasskeyLogin("default", Req());
  // Moves the clock that LocalAuth reads. The finish falls exactly on the expiry time, which take
  // still accepts because it refuses only when the expiry lies before now.
  env.now += std::chrono::seconds(120);
  EXPECT_TRUE(env.auth->FinishPasskeyLogin("default", Req(a.Assert(*begin, kOrigin))));
  begin = env.auth->BeginPasskeyLogin("default", Req());
  env.now += std::chrono::seconds(121);
  auto late = env.auth->FinishPasskeyLogin("default", Req(a.Assert(*begin, kOrigin)));
  EXPECT_EQ(late.error().message, "passkey ceremony expired, please try again");
  // The second try reports no ceremony instead of expiry, because take removes the entry before it
  // looks at the time.
  EXPECT_EQ(env.auth->FinishPasskeyLogin("default", Req(a.Assert(*begin, kOrigin))).error().message, none);

  // One pending ceremony per profile: a finish of the other kind leaves it in place, a new
  // begin replaces it.
  auto reg = env.auth->BeginPasskeyRegistration("default", Req());
  // The body "{}" is never examined: the kind does not match, so take refuses first.
  EXPECT_EQ(env.auth->FinishPasskeyLogin("default", Req("{}")).error().message, none);
  SoftAuthenticator b;
  // Succeeds because the refused login finish above left the registration pending.
  EXPECT_TRUE(env.auth->FinishPasskeyRegistration("default", "", Req(b.Register(*reg, kOrigin))));
  reg = env.auth->BeginPasskeyRegistration("default", Req());
  ASSERT_TRUE(env.auth->BeginPasskeyLogin("default", Req()));
  SoftAuthenticator c;
  // The answer itself is sound, but the login begun in between has taken the profile's only slot.
  EXPECT_EQ(env.auth->FinishPasskeyRegistration("default", "", Req(c.Register(*reg, kOrigin))).error().message,
            none);

  // A failed finish consumes the ceremony.
  begin = env.auth->BeginPasskeyLogin("default", Req());
  Tweaks bad;
  bad.bad_signature = true;
  EXPECT_FALSE(env.auth->FinishPasskeyLogin("default", Req(a.Assert(*begin, kOrigin, bad))));
  // A correct answer to the same challenge comes too late, so a challenge allows one attempt and
  // not a series of guesses.
  EXPECT_EQ(env.auth->FinishPasskeyLogin("default", Req(a.Assert(*begin, kOrigin))).error().message, none);
}

TEST(PasskeyCeremonies, StalledCounterIsStoredAndDoesNotStopTheLogin) {
  Env env;
  SoftAuthenticator a;
  Register(env, a, "default", "Laptop");
  auto begin = env.auth->BeginPasskeyLogin("default", Req());
  // Raises the stored counter from 0 to 1, which the second login is then measured against.
  EXPECT_TRUE(env.auth->FinishPasskeyLogin("default", Req(a.Assert(*begin, kOrigin))));
  begin = env.auth->BeginPasskeyLogin("default", Req());
  Tweaks t;
  // Reports 1 again. WebAuthn expects a counter in use to grow with each assertion, so a value
  // equal to the stored one hints at a copied authenticator.
  t.sign_count = 1;
  auto ok = env.auth->FinishPasskeyLogin("default", Req(a.Assert(*begin, kOrigin, t)));
  ASSERT_TRUE(ok) << ok.error().message;
  auto row = env.t->db->QueryRow("SELECT sign_count, clone_warning FROM webauthn_credentials");
  EXPECT_EQ(row->Int(0), 1);
  // The warning is kept in the row although the login went through; the counter stays at 1.
  EXPECT_EQ(row->Int(1), 1);
}

}  // namespace
}  // namespace kamvoral::auth
