/*
 * Runs requests through a fully built router in memory, without a socket. Built chooses the
 * environment value and builds the router, Get sends one request through its whole middleware
 * chain, and the tests compare status and body. The environment belongs to the whole process, so
 * these tests must not run at the same time in several threads.
 */
#include "router/email_preview.h"

#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "router/router.h"

namespace kamvoral::router {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

http::Response Get(const http::Router& r, const std::string& path) {
  http::Request req;
  req.method = "GET";
  req.path = req.target = path;
  req.remote_addr = "127.0.0.1:5555";
  // The host check runs before the routes and admits this IP literal with its numeric port; a
  // foreign host name would get 421 instead of the status under test.
  req.headers.Set("Host", "127.0.0.1:5000");
  http::Response res;
  r.Serve(req, res);
  return res;
}

// Null removes the variable and "" sets it empty, two cases the first test tells apart. A failed
// setup comes back as a null pointer.
std::shared_ptr<http::Router> Built(const char* preview) {
  if (preview) {
    ::setenv("KAMVORAL_EMAIL_PREVIEW", preview, 1);
  } else {
    ::unsetenv("KAMVORAL_EMAIL_PREVIEW");
  }
  // The variable is read only while the router is built, so clearing it right afterwards keeps the
  // mounted routes and leaves nothing behind for the next test.
  auto r = SetupRouter({});
  ::unsetenv("KAMVORAL_EMAIL_PREVIEW");
  return r.value_or(nullptr);
}

TEST(EmailPreview, OnlyWhenTheVariableIsSet) {
  for (const char* v : {static_cast<const char*>(nullptr), ""}) {
    auto r = Built(v);
    ASSERT_TRUE(r);
    for (const char* path : {"/_email/preview", "/_email/preview/digest-de"}) {
      auto res = Get(*r, path);
      EXPECT_EQ(res.status, 404) << path;
      EXPECT_EQ(res.body, "404 page not found\n");
    }
  }
  for (const char* v : {"1", "0", "false"}) {
    auto r = Built(v);
    EXPECT_EQ(Get(*r, "/_email/preview").status, 200) << v;
  }
}

TEST(EmailPreview, IndexListsEveryLanguageAndSample) {
  auto r = Built("1");
  auto res = Get(*r, "/_email/preview");
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(res.headers.Get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_THAT(res.body, StartsWith("<!doctype html><html><head><meta charset=\"utf-8\"><title>Email previews — "
                                   "Kamvoral</title><style>"));
  // One unbroken string, so it also requires verify to be the first German sample.
  EXPECT_THAT(res.body, HasSubstr("</style></head><body><h1>Transactional email previews</h1><h2>de</h2>"
                                  "<a href=\"/_email/preview/verify-de\"><strong>verify</strong> — "
                                  "<small>Bitte bestätigen Sie Ihre E-Mail-Adresse</small></a>"));
  EXPECT_TRUE(res.body.ends_with("</a></body></html>"));
  // Carries the position of the last hit through both loops, which makes this a check of order
  // too: the "fr" heading must come after the digest-de link, and each key after the one before
  // it.
  size_t last = 0;
  for (const char* lang : {"de", "fr", "it", "en"}) {
    size_t h2 = res.body.find(std::string("<h2>") + lang + "</h2>");
    ASSERT_NE(h2, std::string::npos) << lang;
    EXPECT_GT(h2, last);
    last = h2;
    for (const char* key : {"verify", "welcome", "reset", "pwchanged", "digest"}) {
      std::string href = std::string("href=\"/_email/preview/") + key + "-" + lang + "\"";
      size_t at = res.body.find(href, last);
      ASSERT_NE(at, std::string::npos) << href;
      last = at;
    }
  }
  EXPECT_THAT(res.body, HasSubstr("<strong>digest</strong> — <small>Upcoming vehicle dates</small>"));
}

TEST(EmailPreview, OneSampleWithItsLogoInline) {
  auto r = Built("1");
  auto res = Get(*r, "/_email/preview/digest-en");
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(res.headers.Get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_THAT(res.body, HasSubstr("data:image/png;base64,"));
  // A browser cannot resolve a cid: reference to a mail part, so the page must carry the image as
  // a data URL.
  EXPECT_THAT(res.body, Not(HasSubstr("cid:logo@kamvoral")));
  EXPECT_THAT(res.body, HasSubstr("<strong>Audi Q4 e-tron</strong>"));
  // In turn: unknown language, unknown key, language in the wrong case, no language, empty key,
  // and a trailing dash that leaves the language empty.
  for (const char* bad : {"/_email/preview/digest-xx", "/_email/preview/nosuch-de", "/_email/preview/digest-EN",
                          "/_email/preview/digest", "/_email/preview/-de", "/_email/preview/digest-de-"}) {
    auto miss = Get(*r, bad);
    EXPECT_EQ(miss.status, 404) << bad;
    EXPECT_EQ(miss.body, "404 page not found\n") << bad;
  }
}

TEST(EmailPreview, EscapesOnlyMarkup) { EXPECT_EQ(htmlEscape("<b>&\"'"), "&lt;b&gt;&amp;\"'"); }

}  // namespace
}  // namespace kamvoral::router
