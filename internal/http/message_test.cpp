/*
 * Checks query and cookie lookup on a request built by hand, the exact text of Set-Cookie values,
 * and the newline that plain text answers end with.
 */
#include "internal/http/message.h"

#include <gtest/gtest.h>

namespace kamvoral::http {
namespace {

TEST(Message, QueryAndCookies) {
  Request req;
  // flag has no value yet counts as present, while %zz is no valid escape, so bad counts as
  // absent.
  req.raw_query = "year=2025&q=a%20b+c&flag&bad=%zz";
  req.headers.Add("Cookie", "profile_id=abc; session=\"x.y\"");
  // The second field differs in case from the first: the lookup has to go on past a Cookie field
  // without the name.
  req.headers.Add("cookie", "kamvoral_locale=fr");
  EXPECT_EQ(req.Query("year"), "2025");
  EXPECT_EQ(req.Query("q"), "a b c");
  EXPECT_TRUE(req.HasQuery("flag"));
  EXPECT_FALSE(req.HasQuery("bad"));
  EXPECT_EQ(req.Query("missing"), "");
  EXPECT_EQ(req.Cookie("profile_id"), "abc");
  EXPECT_EQ(req.Cookie("session"), "x.y");
  EXPECT_EQ(req.Cookie("kamvoral_locale"), "fr");
  EXPECT_EQ(req.Cookie("nope"), std::nullopt);
}

TEST(Message, CookieFormat) {
  EXPECT_EQ(FormatCookie({.name = "session", .value = "v", .max_age = 2592000}),
            "session=v; Path=/; Max-Age=2592000; HttpOnly; SameSite=Lax");
  EXPECT_EQ(FormatCookie({.name = "kamvoral_locale", .value = "fr", .max_age = 31536000, .http_only = false}),
            "kamvoral_locale=fr; Path=/; Max-Age=31536000; SameSite=Lax");
  EXPECT_EQ(FormatCookie({.name = "session", .value = "", .max_age = -1}),
            "session=; Path=/; Max-Age=0; HttpOnly; SameSite=Lax");
}

TEST(Message, TextEndsWithNewline) {
  Response res;
  res.Text(403, "Forbidden");
  EXPECT_EQ(res.status, 403);
  EXPECT_EQ(res.body, "Forbidden\n");
  EXPECT_EQ(res.headers.Get("content-type"), "text/plain; charset=utf-8");
}

}  // namespace
}  // namespace kamvoral::http
