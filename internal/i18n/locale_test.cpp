/*
 * Exercises the choice of language from the bare header parser up to the middleware. The tests
 * with settings use a temporary database and build on their own earlier steps: a stored value
 * changes what the next resolution finds, so their order matters. The middleware test sends
 * requests through Serve, which records the response and the locale the inner handler saw.
 */
#include "internal/i18n/locale.h"

#include <gtest/gtest.h>

#include "internal/db/testing.h"
#include "internal/i18n/localizer.h"
#include "internal/settings/settings.h"

namespace kamvoral::i18n {
namespace {

using db::testing::NewTempDB;

TEST(ParseAcceptLanguage, PicksTheBestSupportedLanguage) {
  struct Case {
    const char* header;
    const char* want;
  };
  const Case cases[] = {
      {"", "de"},
      {"   ", "de"},
      {"fr-CH, fr;q=0.9, en;q=0.8", "fr"},
      {"ja", "de"},
      {"ja, en;q=0.5", "en"},
      {"en;q=0.5, it;q=0.8", "it"},
      {"de-AT", "de"},
      {"EN-us", "en"},
      {"gsw-CH, en;q=0.5", "de"},
      {"en;q=0, fr;q=0.1", "fr"},
      {"*", "de"},
      {"it;q=1.0, fr", "it"},  // equal weights keep their order
      {"fr;q=abc", "de"},      // malformed: the whole header counts for nothing
      {"fr;q=1.5", "de"},
      {"fr;x=1", "de"},
      {"f r", "de"},
      {"12-CH", "de"},
      {"fr,,en", "fr"},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseAcceptLanguage(c.header), c.want) << c.header;
}

TEST(ResolveLocale, ProfileSettingBeforeHeader) {
  auto t = NewTempDB();
  const char* swiss_french = "fr-CH, fr;q=0.9, en;q=0.8";
  EXPECT_EQ(ResolveLocale(t->db, "p-anna", swiss_french), "fr");  // no locale anywhere
  ASSERT_TRUE(settings::New(t->db, "default").Set("locale", "it"));
  EXPECT_EQ(ResolveLocale(t->db, "p-anna", swiss_french), "it");  // falls back to default's
  EXPECT_EQ(ResolveLocale(t->db, "", swiss_french), "it");
  ASSERT_TRUE(settings::New(t->db, "p-anna").Set("locale", "en"));
  EXPECT_EQ(ResolveLocale(t->db, "p-anna", swiss_french), "en");
  // A value written around the validation does not count.
  ASSERT_TRUE(t->db->Exec("UPDATE settings SET value = 'es' WHERE profile_id = 'p-anna' AND key = 'locale'"));
  // The profile's own row is found but unsupported, so the header decides; the "it" stored for
  // default is not tried again.
  EXPECT_EQ(ResolveLocale(t->db, "p-anna", swiss_french), "fr");
  EXPECT_EQ(ResolveLocale(nullptr, "p-anna", "en"), "en");
}

TEST(LocaleCookie, OneCalendarYear) {
  using namespace std::chrono;
  // Builds a UTC instant from a date and a full hour, so the expected Expires text can be read off
  // directly.
  auto at = [](int y, unsigned m, unsigned d, int h) {
    return system_clock::time_point(sys_days(year(y) / month(m) / day(d)) + hours(h));
  };
  EXPECT_EQ(LocaleCookie("fr", at(2026, 7, 6, 14)),
            "kamvoral_locale=fr; Path=/; Expires=Tue, 06 Jul 2027 14:00:00 GMT; Max-Age=31536000; "
            "SameSite=Lax");
  EXPECT_NE(LocaleCookie("de", at(2028, 2, 29, 0)).find("Expires=Thu, 01 Mar 2029 00:00:00 GMT"),
            std::string::npos);
}

struct Served {
  http::Response res;
  std::string locale;  // of the localizer the handler saw
};

// The request comes by value: the localizer the middleware puts into its context stays with the
// copy, and the caller's request can be sent again.
Served Serve(const http::Middleware& mw, http::Request req) {
  Served out;
  mw(req, out.res, [&](http::Request& r, http::Response& w) {
    out.locale = FromCtx(r.ctx).Locale();
    w.Text(200, "OK");
  });
  return out;
}

TEST(LocaleMiddleware, ResolvesAndMirrorsTheCookie) {
  auto t = NewTempDB();
  std::string profile;
  // Captures profile by reference, so assigning to it later switches the profile for the same
  // middleware.
  auto mw = Middleware(t->db, [&](const http::Request&) { return profile; });

  http::Request req;
  req.headers.Set("Accept-Language", "fr-CH, fr;q=0.9, en;q=0.8");
  Served first = Serve(mw, req);
  EXPECT_EQ(first.locale, "fr");
  auto cookie = std::string(first.res.headers.Get("Set-Cookie"));
  EXPECT_EQ(cookie.rfind("kamvoral_locale=fr; Path=/; Expires=", 0), 0u) << cookie;
  EXPECT_NE(cookie.find("; Max-Age=31536000; SameSite=Lax"), std::string::npos);
  EXPECT_EQ(cookie.find("HttpOnly"), std::string::npos);
  EXPECT_EQ(cookie.find("Secure"), std::string::npos);
  EXPECT_EQ(first.res.body, "OK\n");

  // The browser already holds the code: nothing to set.
  req.headers.Set("Cookie", "session=x; kamvoral_locale=fr");
  Served second = Serve(mw, req);
  EXPECT_EQ(second.locale, "fr");
  EXPECT_FALSE(second.res.headers.Has("Set-Cookie"));

  // The profile's language wins over the header and sets the cookie anew.
  profile = "p-anna";
  // The setting is written after the middleware was built, so the check passes only if a request
  // sees settings changed since.
  ASSERT_TRUE(settings::New(t->db, "p-anna").Set("locale", "it"));
  // The request still carries the fr cookie, which now differs from the resolved "it".
  Served third = Serve(mw, req);
  EXPECT_EQ(third.locale, "it");
  EXPECT_EQ(std::string(third.res.headers.Get("Set-Cookie")).rfind("kamvoral_locale=it;", 0), 0u);

  http::Request japanese;
  japanese.headers.Set("Accept-Language", "ja");
  // With the empty id and no locale stored for default, only the header is left, and it names no
  // supported language.
  profile = "";
  EXPECT_EQ(Serve(mw, japanese).locale, "de");
}

}  // namespace
}  // namespace kamvoral::i18n
