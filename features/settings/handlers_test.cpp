/*
 * Calls the settings handlers directly on a temporary database, without a router or a network
 * connection, and checks both the response and the rows left behind. The fixture builds requests
 * by hand and can put a profile into their context, so a scenario can run as the default profile
 * or as a second one. Saves are checked for all-or-nothing storage, secret handling and demo
 * limits. Pages are checked partly by parsing the signal objects out of the HTML and posting them
 * back. Each test gets its own fixture and database, so rows do not carry over.
 */
#include "features/settings/handlers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/base/log_capture.h"
#include "internal/db/testing.h"
#include "internal/i18n/localizer.h"
#include "internal/settings/settings.h"

namespace kamvoral::settings_feature {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Id of the second profile. SetUp inserts its row, so tests can save under it and compare with
// what the default profile holds.
constexpr const char* kAnna = "01JAAAAAAAAAAAAAAAAAAAAAAA";

// Holds the database and a Handlers with no authenticator and demo mode off. Without an
// authenticator the page has no profile list and no passkeys, so tests that need these, or demo
// mode, build their own Handlers on the same database.
class SaveSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here keeps the test body from running, so no test works with the profile
    // missing.
    ASSERT_TRUE(t_->db->Exec("INSERT INTO profiles (id, name, is_default, created_at) "
                             "VALUES (?, 'Anna', 0, '2026-01-01 00:00:00')",
                             {kAnna}));
  }

  // Without a profile nothing is put into the context, and the handler falls back to "default".
  http::Response Post(std::string body, const char* profile = nullptr) {
    http::Request req;
    req.method = "POST";
    req.path = "/api/settings";
    req.body = std::move(body);
    if (profile) {
      model::Profile p;
      p.ID = profile;
      auth::StoreProfile(req.ctx, p);
    }
    http::Response res;
    h_.SaveSettings(req, res);
    return res;
  }

  // GET /settings with the query, in a language.
  http::Response Page(std::string query, const char* profile = nullptr, std::string_view lang = "de") {
    http::Request req;
    req.method = "GET";
    req.path = "/settings";
    req.raw_query = std::move(query);
    // Page texts and the initial value of the language select come from the context, so the
    // language has to be set before the handler runs.
    i18n::WithLocalizer(req.ctx, i18n::NewLocalizer(lang));
    if (profile) {
      model::Profile p;
      p.ID = profile;
      p.Name = "Anna";
      auth::StoreProfile(req.ctx, p);
    }
    http::Response res;
    h_.SettingsPage(req, res);
    return res;
  }

  // A form post to one of the charging-source routes.
  http::Response Source(void (Handlers::*route)(http::Request&, http::Response&) const, std::string form,
                        std::string id = "", const char* profile = nullptr) {
    // The route comes in as a member pointer, so one helper covers adding, updating and deleting.
    // The id goes straight into params because no router runs here to take it from the path.
    http::Request req;
    req.method = "POST";
    req.headers.Set("Content-Type", "application/x-www-form-urlencoded");
    req.body = std::move(form);
    if (!id.empty()) req.params["id"] = id;
    if (profile) {
      model::Profile p;
      p.ID = profile;
      auth::StoreProfile(req.ctx, p);
    }
    http::Response res;
    (h_.*route)(req, res);
    return res;
  }

  // The profile's own row of a key, or "<none>".
  std::string Own(std::string_view profile, std::string_view key) {
    auto row = t_->db->QueryRow("SELECT value FROM settings WHERE profile_id = ? AND key = ?", {profile, key});
    return row ? row->Text(0) : "<none>";
  }

  // Declared before h_, which is initialised from it: members are built in the order of their
  // declaration.
  std::unique_ptr<db::testing::TempDB> t_ = db::testing::NewTempDB();
  Handlers h_{t_->db, nullptr, "dev", false};
};

// Every data-signals object of a page, parsed, in the order the page holds them.
std::vector<nlohmann::ordered_json> SignalObjects(const std::string& page) {
  std::vector<nlohmann::ordered_json> out;
  const std::string marker = "data-signals=\"";
  for (size_t at = page.find(marker); at != std::string::npos; at = page.find(marker, at + 1)) {
    // The value runs up to the next double quote. That works because quotes inside the JSON are
    // written as references, which are decoded below.
    const size_t from = at + marker.size();
    std::string text = page.substr(from, page.find('"', from) - from);
    // The ampersand comes last on purpose: "&amp;lt;" has to become the text "&lt;", and decoding
    // the ampersand first would turn it into "<" in the next step.
    for (auto [ref, ch] : {std::pair{"&#34;", "\""}, {"&#39;", "'"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}}) {
      for (size_t p = text.find(ref); p != std::string::npos; p = text.find(ref, p + 1)) {
        text.replace(p, std::string_view(ref).size(), ch);
      }
    }
    // Malformed text throws and fails the test. The ordered type keeps the keys as the page wrote
    // them, which the key-order check relies on.
    out.push_back(nlohmann::ordered_json::parse(text));
  }
  return out;
}

constexpr const char* kTabs[] = {"calc", "ocr", "energie", "notifications", "server", "account"};

TEST_F(SaveSettingsTest, StoresEveryPairForTheActiveProfile) {
  // The blanks around the mail text must survive, because values are stored as posted, without
  // trimming.
  http::Response res = Post(R"({"locale":"fr","smtp_from":" free text ","ocr_monthly_cap":"500"})", kAnna);
  EXPECT_EQ(res.status, 303);
  EXPECT_EQ(res.headers.Get("Location"), "/settings");
  EXPECT_EQ(Own(kAnna, "locale"), "fr");
  EXPECT_EQ(Own(kAnna, "smtp_from"), " free text ");
  EXPECT_EQ(Own(kAnna, "ocr_monthly_cap"), "500");
  // Saving for one profile must leave the other without a row; the reverse is checked below.
  EXPECT_EQ(Own("default", "locale"), "<none>");

  // Without a profile in the request the default profile's settings are written.
  EXPECT_EQ(Post(R"({"locale":"it"})").status, 303);
  EXPECT_EQ(Own("default", "locale"), "it");
  EXPECT_EQ(Own(kAnna, "locale"), "fr");

  // An object without pairs has nothing to refuse, so it stores nothing and still redirects.
  EXPECT_EQ(Post("{}").status, 303);
}

TEST_F(SaveSettingsTest, BodiesThatAreNotAnObjectOfStrings) {
  // The object bodies start with a valid locale, so the final check shows that a good pair is not
  // stored before the bad value is met. The last body lacks its closing brace.
  for (const char* body : {"", "not json", "[\"locale\",\"fr\"]", "\"fr\"",
                           R"({"locale":"fr","ocr_monthly_cap":20})", R"({"locale":"fr","x":null})",
                           R"({"locale":"fr","x":true})", R"({"locale":"fr","x":{"y":"z"}})",
                           R"({"locale":"fr","x":["z"]})", R"({"locale":"fr")"}) {
    http::Response res = Post(body, kAnna);
    EXPECT_EQ(res.status, 400) << body;
    // The line break at the end comes from res.Text; the handler passes the text without it.
    EXPECT_EQ(res.body, "Invalid JSON body\n") << body;
  }
  EXPECT_EQ(Own(kAnna, "locale"), "<none>");
}

TEST_F(SaveSettingsTest, ARefusedValueStoresNothing) {
  // The refused locale stands between two valid pairs, and neither may be stored, in whatever
  // order the keys are checked.
  http::Response res = Post(R"({"notify_email":"kept out","locale":"es","smtp_from":"kept out"})", kAnna);
  EXPECT_EQ(res.status, 422);
  EXPECT_EQ(res.body,
            "Invalid value for key locale: settings: key \"locale\" must be one of [de fr it en], got \"es\"\n");
  EXPECT_EQ(Own(kAnna, "notify_email"), "<none>");
  EXPECT_EQ(Own(kAnna, "smtp_from"), "<none>");

  // The accepted rate of 0.5 comes first and must outlast the refused saves that follow; it is
  // read back further down.
  struct Case {
    const char* body;
    int status;
  } cases[] = {
      {R"({"imputed_interest_rate":"0.5"})", 303}, {R"({"imputed_interest_rate":"1.2"})", 422},
      {R"({"imputed_interest_rate":"abc"})", 422}, {R"({"ocr_monthly_cap":"0"})", 422},
      {R"({"depreciation_ev_factor":"1"})", 303},  {R"({"depreciation_ev_factor":"2"})", 303},
  };
  for (const Case& c : cases) EXPECT_EQ(Post(c.body, kAnna).status, c.status) << c.body;
  EXPECT_THAT(Post(R"({"ocr_monthly_cap":"0"})", kAnna).body,
              HasSubstr("Invalid value for key ocr_monthly_cap: settings: key \"ocr_monthly_cap\" must be between"));

  // A hexadecimal number, and a line break in a text that goes into the mail headers, refuse the
  // whole save.
  res = Post(R"({"locale":"fr","imputed_interest_rate":"0x1p-2"})", kAnna);
  EXPECT_EQ(res.status, 422);
  EXPECT_EQ(res.body, "Invalid value for key imputed_interest_rate: settings: key \"imputed_interest_rate\" "
                      "requires a numeric value, got \"0x1p-2\"\n");
  for (const char* key : {"notify_email", "smtp_from"}) {
    // The raw string holds the line break as JSON escapes, which the parser turns into real
    // control characters. The message shows them escaped again, so the response does not carry the
    // value's line break.
    const std::string body =
        std::string(R"({"locale":"fr",")") + key + R"(":"a@example.ch\r\nBcc: x@example.org"})";
    res = Post(body, kAnna);
    EXPECT_EQ(res.status, 422) << key;
    EXPECT_EQ(res.body, std::string("Invalid value for key ") + key + ": settings: key \"" + key +
                            "\" must not contain control characters, got \"a@example.ch\\r\\nBcc: x@example.org\"\n");
    EXPECT_EQ(Own(kAnna, key), "<none>") << key;
  }
  EXPECT_EQ(Own(kAnna, "locale"), "<none>");
  // Still the value from the accepted case above: a refusal neither replaces nor removes what was
  // stored before.
  EXPECT_EQ(Own(kAnna, "imputed_interest_rate"), "0.5");

  // A long key or value is quoted as far as it helps to recognise it.
  const std::string long_text(10'000'000, 'a'), quoted = std::string(80, 'a') + "…";
  // Ten million characters go in, and 80 of them plus an ellipsis come back.
  EXPECT_EQ(Post(R"({"locale":")" + long_text + R"("})", kAnna).body,
            "Invalid value for key locale: settings: key \"locale\" must be one of [de fr it en], got \"" + quoted +
                "\"\n");
  // The leading 1 counts towards the 80 characters, so 79 of the letters remain: 1 + 79 = 80.
  EXPECT_EQ(Post(R"({"ocr_monthly_cap":"1)" + long_text + R"("})", kAnna).body,
            "Invalid value for key ocr_monthly_cap: settings: key \"ocr_monthly_cap\" requires a numeric value, got \"1" +
                std::string(79, 'a') + "…\"\n");
  EXPECT_EQ(Post(R"({")" + long_text + R"(":"x"})", kAnna).body,
            "Invalid value for key " + quoted + ": settings: key \"" + quoted + "\" is not a setting\n");
}

// Only the program's own keys are stored: any other key refuses the whole save, like an invalid
// value, wherever it stands among valid pairs.
TEST_F(SaveSettingsTest, AKeyThatIsNoSettingStoresNothing) {
  // Covers an unknown key between valid ones, one with an empty value, a known name in the wrong
  // case, and two names that merely resemble the usage counters. An empty value does not get a key
  // passed over unless it is a secret.
  for (const char* body : {R"({"locale":"fr","any_key_at_all":"x","smtp_from":"a@b.ch"})",
                           R"({"zz_not_a_setting":"","locale":"fr"})", R"({"Locale":"fr"})",
                           R"({"ocr_usage_2026":"1"})", R"({"insight_usage_20x6_01":"1"})"}) {
    http::Response res = Post(body, kAnna);
    EXPECT_EQ(res.status, 422) << body;
    EXPECT_THAT(res.body, HasSubstr("\" is not a setting\n")) << body;
  }
  EXPECT_EQ(Post(R"({"locale":"fr","any_key_at_all":"x"})").body,
            "Invalid value for key any_key_at_all: settings: key \"any_key_at_all\" is not a setting\n");
  // Anna must have no rows at all. The default profile starts with some of its own, such as
  // ocr_monthly_cap, so there only the keys posted above are counted.
  auto rows = t_->db->QueryRow("SELECT COUNT(*) FROM settings WHERE profile_id = ? OR key IN "
                               "('locale', 'smtp_from', 'any_key_at_all', 'zz_not_a_setting', 'Locale')",
                               {kAnna});
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->Int(0), 0);

  // A row that nothing reads, stored before such keys were refused, stays out of the page's
  // signals, so that every form of every tab still saves what it posts; the signals its
  // controls create are settings too.
  ASSERT_TRUE(t_->db->Exec("INSERT INTO settings (profile_id, key, value) VALUES ('default', 'legacy_key', 'v')"));
  // Goes through the tabs one by one, since a page carries only the active tab's forms and a stray
  // key could show up in any of them.
  for (const char* tab : kTabs) {
    const std::string page = Page(std::string("tab=") + tab).body;
    for (const nlohmann::ordered_json& o : SignalObjects(page)) {
      EXPECT_FALSE(o.contains("legacy_key")) << tab;
      // Posting the object back unchanged stands for saving the form untouched. A 303 proves that
      // each key in it is either a setting with a valid value or one that is passed over.
      http::Response res = Post(o.dump());
      EXPECT_EQ(res.status, 303) << tab << ": " << res.body;
    }
    // Looks at the names that controls bind, which need not appear in a signal object. Those
    // starting with an underscore are exempt; any other must be a known key, or saving the form
    // would give 422.
    const std::string marker = "data-bind=\"";
    for (size_t at = page.find(marker); at != std::string::npos; at = page.find(marker, at + 1)) {
      const size_t from = at + marker.size();
      const std::string name = page.substr(from, page.find('"', from) - from);
      EXPECT_TRUE(name.starts_with("_") || settings::IsKnownKey(name)) << tab << ": " << name;
    }
  }
}

TEST_F(SaveSettingsTest, EmptySecretsKeepTheStoredOnes) {
  // The second save sends all three secrets blank and sets a mail host for the first time. There
  // was no earlier host to differ from, so the password is kept.
  ASSERT_EQ(Post(R"({"ocr_api_key":"sk-one","smtp_password":"pw-one","backup_secret_access_key":"s3-one"})").status,
            303);
  ASSERT_EQ(Post(R"({"ocr_api_key":"","smtp_password":"","backup_secret_access_key":"","smtp_host":"mx"})").status,
            303);
  settings::Store store = settings::New(t_->db, "default");
  // Get returns the clear text. The fallback "?" matches none of the expected values, so a lost
  // secret fails the comparison.
  EXPECT_EQ(store.Get("ocr_api_key").value_or("?"), "sk-one");
  EXPECT_EQ(store.Get("smtp_password").value_or("?"), "pw-one");
  EXPECT_EQ(store.Get("backup_secret_access_key").value_or("?"), "s3-one");
  EXPECT_EQ(store.Get("smtp_host").value_or("?"), "mx");

  ASSERT_EQ(Post(R"({"ocr_api_key":"sk-two"})").status, 303);
  EXPECT_EQ(store.Get("ocr_api_key").value_or("?"), "sk-two");
  // Stored sealed, never in clear.
  EXPECT_NE(Own("default", "ocr_api_key"), "sk-two");
}

TEST_F(SaveSettingsTest, SettingsPageTabsAndSignals) {
  // Tab names are matched exactly, so "OCR" is not "ocr" and the page opens on the calc tab.
  http::Response res = Page("tab=OCR");
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(res.headers.Get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_THAT(res.body, HasSubstr("<title>"));
  EXPECT_THAT(res.body, HasSubstr("<a href=\"/settings?tab=calc\" class=\"car-tab car-tab--active\">"));
  EXPECT_THAT(res.body, HasSubstr("id=\"settings-form-calc\""));
  EXPECT_THAT(res.body, Not(HasSubstr("<body data-signals")));

  // A stored key never reaches any tab; every object blanks the three secrets, in key order.
  ASSERT_EQ(Post(R"({"ocr_api_key":"sk-TEST-1","smtp_password":"pw-XYZ","backup_secret_access_key":"sec-XYZ"})")
                .status,
            303);
  const std::string usage = settings::OCRUsageKey();
  // Written through the store, because SaveSettings passes over this key. The value 3 is compared
  // again after the attempt to post 0.
  ASSERT_TRUE(settings::New(t_->db, "default").Set(usage, "3"));
  size_t forms = 0;
  for (const char* tab : kTabs) {
    const std::string page = Page(std::string("tab=") + tab).body;
    for (const char* secret : {"sk-TEST-1", "pw-XYZ", "sec-XYZ"}) EXPECT_THAT(page, Not(HasSubstr(secret))) << tab;
    for (const nlohmann::ordered_json& o : SignalObjects(page)) {
      forms++;
      // The key has to be present and blank: at() throws when it is missing. Posted back, the
      // blank value leaves the stored secret alone.
      EXPECT_EQ(o.at("ocr_api_key"), "") << tab;
      EXPECT_EQ(o.at("smtp_password"), "") << tab;
      EXPECT_EQ(o.at("backup_secret_access_key"), "") << tab;
      EXPECT_FALSE(o.contains(usage)) << tab;
      // An empty string sorts before any other key, so the first comparison holds. Strictly less
      // also rules out a repeated key.
      std::string prev;
      for (const auto& [k, v] : o.items()) {
        EXPECT_LT(prev, k) << tab;
        EXPECT_TRUE(v.is_string()) << k;
        prev = k;
      }
    }
  }
  // Number of signal objects over all the tabs together. It keeps the loop from passing with
  // nothing found, and has to be adjusted when a form is added or removed.
  EXPECT_EQ(forms, 4u);

  // The system's own counter is passed over when posted back.
  EXPECT_EQ(Post("{\"" + usage + "\":\"0\",\"locale\":\"fr\"}").status, 303);
  // The counter still has its 3 while locale from the same body was stored, so the key was skipped
  // without refusing the save.
  EXPECT_EQ(Own("default", usage), "3");
  EXPECT_EQ(Own("default", "locale"), "fr");
  // Both pairs are passed over, which leaves nothing to store; the answer is a redirect all the
  // same.
  EXPECT_EQ(Post(R"({"last_reminder_digest_at":"2000-01-01 00:00:00","insight_usage_2026_01":"0"})").status, 303);
  EXPECT_EQ(Own("default", "last_reminder_digest_at"), "<none>");
  EXPECT_EQ(Own("default", "insight_usage_2026_01"), "<none>");
}

TEST_F(SaveSettingsTest, LanguageSelectStartsAtThePageLanguage) {
  // Takes the first object on the page, so the tab shown by default must have one that holds a
  // locale; at() throws otherwise.
  auto locale = [](const std::string& page) { return SignalObjects(page).at(0).at("locale"); };
  EXPECT_EQ(locale(Page("", nullptr, "en").body), "en");
  EXPECT_EQ(locale(Page("", nullptr, "fr").body), "fr");
  // Once a language is stored it wins over the page's own: the page is asked for in English and
  // the select starts at Italian.
  ASSERT_EQ(Post(R"({"locale":"it"})").status, 303);
  EXPECT_EQ(locale(Page("", nullptr, "en").body), "it");
  // A profile without a page of its own is served as default, with the default's name.
  EXPECT_THAT(Page("tab=account").body, HasSubstr("<strong>Mein Profil</strong>"));
}

TEST_F(SaveSettingsTest, AChangedAddressDropsItsSecret) {
  settings::Store def = settings::New(t_->db, "default");
  // Runs before each case, as the previous one may have removed a secret. It posts both addresses
  // together with their secrets, so a changed address drops nothing here. The lambda returns
  // nothing because ASSERT_EQ needs a void function.
  auto reset = [&] {
    ASSERT_EQ(Post(R"({"smtp_host":"mx1","smtp_password":"pw-old","backup_endpoint":"s3a",)"
                   R"("backup_secret_access_key":"sec-old"})")
                  .status,
              303);
  };
  // The first two rows differ only in the host, which shows that a blank password is kept or
  // dropped depending on the address. The fourth clears the endpoint: going from "s3a" to "" is a
  // change, so that secret goes while the mail password stays.
  struct Case {
    const char* body;
    const char* password;  // smtp_password afterwards, "<none>" when gone
    const char* secret;
  } cases[] = {
      {R"({"smtp_host":"mx1","smtp_password":""})", "pw-old", "sec-old"},         // unchanged address
      {R"({"smtp_host":"mx2","smtp_password":""})", "<none>", "sec-old"},         // changed, no new secret
      {R"({"smtp_host":"mx2","smtp_password":"pw-new"})", "pw-new", "sec-old"},   // changed with a new one
      {R"({"backup_endpoint":"","backup_secret_access_key":""})", "pw-old", "<none>"},
      {R"({"smtp_port":"2525"})", "pw-old", "sec-old"},
  };
  for (const Case& c : cases) {
    reset();
    EXPECT_EQ(Post(c.body).status, 303) << c.body;
    EXPECT_EQ(def.Get("smtp_password").value_or("<none>"), c.password) << c.body;
    EXPECT_EQ(def.Get("backup_secret_access_key").value_or("<none>"), c.secret) << c.body;
  }
  // A refused save drops nothing.
  reset();
  // The bad locale is found during validation, before the transaction that would drop the password
  // has begun.
  EXPECT_EQ(Post(R"({"smtp_host":"mx2","locale":"xx"})").status, 422);
  EXPECT_EQ(def.Get("smtp_password").value_or("<none>"), "pw-old");

  // Another profile that moves the address it inherits keeps the default's secret from showing
  // through; the default profile's own secret stays.
  EXPECT_EQ(Post(R"({"smtp_host":"mx9"})", kAnna).status, 303);
  EXPECT_EQ(settings::New(t_->db, kAnna).Get("smtp_password").value_or("<none>"), "");
  EXPECT_EQ(def.Get("smtp_password").value_or("<none>"), "pw-old");
}

TEST_F(SaveSettingsTest, DemoKeepsMailAndBackupSettings) {
  // Shares the fixture's database but runs in demo mode, so Own can read back what it stored.
  Handlers demo{t_->db, nullptr, "dev", true};
  http::Request req;
  req.method = "POST";
  req.body = R"({"smtp_host":"evil","smtp_port":"25","public_url":"http://evil","backup_bucket":"b",)"
             R"("backup_endpoint":"e","notify_email":"x@evil","locale":"en"})";
  http::Response res;
  demo.SaveSettings(req, res);
  // Locked keys are no error: the save succeeds, and of the posted values only locale is stored.
  EXPECT_EQ(res.status, 303);
  for (const char* key : {"smtp_host", "smtp_port", "public_url", "backup_bucket", "backup_endpoint", "notify_email"}) {
    EXPECT_EQ(Own("default", key), "<none>") << key;
  }
  EXPECT_EQ(Own("default", "locale"), "en");
}

TEST_F(SaveSettingsTest, TheScanCapIsAWholeNumber) {
  // 12.5 is a valid number, so it has to be the whole-number rule that refuses it, as the message
  // below confirms.
  http::Response res = Post(R"({"ocr_monthly_cap":"12.5"})");
  EXPECT_EQ(res.status, 422);
  EXPECT_EQ(res.body,
            "Invalid value for key ocr_monthly_cap: settings: key \"ocr_monthly_cap\" must be a whole number, got "
            "\"12.5\"\n");
  // The value the default profile had before the post, unchanged by the refused save.
  EXPECT_EQ(Own("default", "ocr_monthly_cap"), "10");
}

TEST_F(SaveSettingsTest, AccountTabWithTheLocalAuthenticator) {
  auto la = auth::NewLocalAuth(t_->db);
  ASSERT_TRUE(la) << la.error().message;
  // With a LocalAuth the cast in passkeysForRequest succeeds, so the account tab shows passkeys
  // and profiles, which h_ cannot.
  Handlers h{t_->db, *la, "dev", false};
  auto page = [&](std::string query) {
    http::Request req;
    req.method = "GET";
    req.path = "/settings";
    req.raw_query = std::move(query);
    // Passkeys are listed for the request's host, so the request needs one.
    req.headers.Set("Host", "localhost:8080");
    // Resolves the profile and puts it into the context, which the handler expects to be done
    // already. EXPECT is used because ASSERT cannot be used in a lambda that returns a value.
    auto p = (*la)->CurrentProfile(req);
    EXPECT_TRUE(p);
    auth::StoreProfile(req.ctx, *p);
    http::Response res;
    h.SettingsPage(req, res);
    EXPECT_EQ(res.status, 200);
    return res.body;
  };
  std::string s = page("tab=account&password_error=short");
  EXPECT_THAT(s, HasSubstr("Noch keine Passkeys registriert."));
  EXPECT_THAT(s, HasSubstr("Neues Passwort muss mindestens 8 Zeichen lang sein."));
  // No password is set yet, so there is no current one to ask for. The field has to appear once
  // SetPassword has run below.
  EXPECT_THAT(s, Not(HasSubstr("id=\"s-current-password\"")));
  EXPECT_THAT(s, HasSubstr("profile-switcher"));

  ASSERT_TRUE((*la)->SetPassword("default", "geheim-123"));
  s = page("tab=account&login_error=1");
  EXPECT_THAT(s, HasSubstr("Dieses Profil ist geschützt."));
  EXPECT_THAT(s, HasSubstr("id=\"s-current-password\""));
  EXPECT_THAT(s, HasSubstr("id=\"s-clear-current-password\""));
  EXPECT_THAT(s, HasSubstr("<p class=\"settings-profile-hint\">Falsches Passwort.</p>"));
  // An empty parameter counts as no error, so the message must be absent although the name is in
  // the query.
  EXPECT_THAT(page("tab=account&login_error="), Not(HasSubstr("Falsches Passwort.")));
}

TEST_F(SaveSettingsTest, DegradedLoads) {
  {
    // Sources that cannot be read: the tab with its add row alone, after an ERROR record.
    ASSERT_TRUE(t_->db->Exec("ALTER TABLE charge_sources RENAME TO charge_sources_gone"));
    // Lives in a block of its own, so this capture has ended before the second one starts and each
    // counts only its own records.
    log::LogCapture logs;
    http::Response res = Page("tab=energie");
    EXPECT_EQ(res.status, 200);
    EXPECT_THAT(res.body, HasSubstr("<div class=\"charge-source-list\"><form class=\"charge-source-row"));
    EXPECT_EQ(logs.Count("failed to load charge sources"), 1);
    // Puts the table back, which leaves the closed database as the only cause of the next failure.
    ASSERT_TRUE(t_->db->Exec("ALTER TABLE charge_sources_gone RENAME TO charge_sources"));
  }
  // Settings that cannot be read: 500.
  ASSERT_TRUE(t_->db->Close());
  log::LogCapture logs;
  http::Response res = Page("");
  // Settings are the first thing the handler loads, so the request ends there and the later loads
  // are not tried.
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.body, "Internal server error\n");
  EXPECT_EQ(logs.Count("failed to load settings"), 1);
}

TEST_F(SaveSettingsTest, ChargeSources) {
  const std::string energie = Page("tab=energie").body;
  // Holds the position of the previous match. Each text must be found further on than the one
  // before it, which proves the order of the sources and that a label comes before its price.
  size_t last = 0;
  for (const char* want : {"value=\"Zuhause\"", "value=\"0.18\"", "value=\"Öffentlich AC\"", "value=\"0.45\"",
                           "value=\"Öffentlich DC\"", "value=\"0.60\""}) {
    size_t at = energie.find(want);
    ASSERT_NE(at, std::string::npos) << want;
    EXPECT_GT(at, last) << want;
    last = at;
  }

  // A plus sign in a form body stands for a blank, so the price arrives as " 0.25 " and is
  // accepted only because it is trimmed.
  http::Response added = Source(&Handlers::AddChargeSource, "label=Garage&chf_per_kwh=+0.25+");
  EXPECT_EQ(added.status, 303);
  EXPECT_EQ(added.headers.Get("Location"), "/settings");
  auto row = t_->db->QueryRow("SELECT id, chf_per_kwh, car_id IS NULL, profile_id FROM charge_sources "
                              "WHERE label = 'Garage'");
  ASSERT_TRUE(row);
  // A ULID is 26 characters long in its text form.
  EXPECT_EQ(row->Text(0).size(), 26u);
  EXPECT_EQ(row->Real(1), 0.25);
  EXPECT_EQ(row->Int(2), 1);
  EXPECT_EQ(row->Text(3), "default");
  const std::string garage = row->Text(0);

  auto count = [&] { return t_->db->QueryRow("SELECT COUNT(*) FROM charge_sources")->Int(0); };
  const int64_t before = count();
  // The negative price fails the range check; abc, inf, nan and the hexadecimal number fail the
  // character filter. "+++" decodes to three blanks and trims to an empty label. A missing price
  // is refused like an empty one.
  for (const char* form : {"label=X&chf_per_kwh=-0.01", "label=X&chf_per_kwh=abc", "label=+++&chf_per_kwh=1",
                           "label=X&chf_per_kwh=", "label=X", "label=X&chf_per_kwh=inf", "label=X&chf_per_kwh=nan",
                           "label=X&chf_per_kwh=0x1p-2"}) {
    http::Response r = Source(&Handlers::AddChargeSource, form);
    EXPECT_EQ(r.status, 400) << form;
    EXPECT_EQ(r.body, "Bezeichnung und ein gültiger Preis (CHF/kWh) sind erforderlich\n") << form;
    // The same forms sent to an existing source: updating reads the form with the same function,
    // so the row stays as it is.
    EXPECT_EQ(Source(&Handlers::UpdateChargeSource, form, garage).status, 400) << form;
  }
  EXPECT_EQ(count(), before);
  EXPECT_EQ(Source(&Handlers::AddChargeSource, "label=Gratis&chf_per_kwh=0").status, 303);

  // Another profile neither sees nor changes the default's sources, and adds its own.
  EXPECT_EQ(Source(&Handlers::UpdateChargeSource, "label=Fremd&chf_per_kwh=9", garage, kAnna).status, 303);
  EXPECT_EQ(Source(&Handlers::DeleteChargeSource, "", garage, kAnna).status, 303);
  // Both calls above answered 303 although no row matched, so only the row itself can show that it
  // was left alone.
  EXPECT_EQ(t_->db->QueryRow("SELECT label FROM charge_sources WHERE id = ?", {garage})->Text(0), "Garage");
  EXPECT_EQ(Source(&Handlers::AddChargeSource, "label=Annas&chf_per_kwh=0.3", "", kAnna).status, 303);
  // Rendered for Anna, so her own source must be listed and the default profile's must not:
  // sources, unlike settings, are not inherited.
  const std::string hers = Page("tab=energie", kAnna).body;
  EXPECT_THAT(hers, HasSubstr("value=\"Annas\""));
  EXPECT_THAT(hers, Not(HasSubstr("Zuhause")));

  // Decodes to " Garage 2 ". Trimming takes the outer blanks and leaves the one inside.
  EXPECT_EQ(Source(&Handlers::UpdateChargeSource, "label=+Garage+2+&chf_per_kwh=0.333", garage).status, 303);
  row = t_->db->QueryRow("SELECT label, chf_per_kwh FROM charge_sources WHERE id = ?", {garage});
  EXPECT_EQ(row->Text(0), "Garage 2");
  EXPECT_EQ(row->Real(1), 0.333);
  // An id that does not exist is no error either; the statement simply matches nothing.
  EXPECT_EQ(Source(&Handlers::UpdateChargeSource, "label=X&chf_per_kwh=1", "no-such-id").status, 303);
  EXPECT_EQ(Source(&Handlers::DeleteChargeSource, "", garage).status, 303);
  // A query without a row converts to false, which proves that the delete by the owning profile
  // took effect.
  EXPECT_FALSE(t_->db->QueryRow("SELECT 1 FROM charge_sources WHERE id = ?", {garage}));
}

}  // namespace
}  // namespace kamvoral::settings_feature
