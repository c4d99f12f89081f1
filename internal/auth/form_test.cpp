/*
 * Checks where FormValue finds a field: in a URL-encoded body, in a multipart body, in the query,
 * or in a body held in a file instead of memory. Post builds the request for each case, and the
 * wanted values differ between body and query so that a result shows its source.
 */
#include "internal/auth/form.h"

#include <gtest/gtest.h>

namespace kamvoral::auth {
namespace {

http::Request Post(std::string type, std::string body, std::string query = "") {
  http::Request req;
  req.method = "POST";
  req.headers.Set("Content-Type", type);
  req.body = std::move(body);
  req.raw_query = std::move(query);
  return req;
}

TEST(FormValue, FromTheBodyElseTheQuery) {
  constexpr const char* kForm = "application/x-www-form-urlencoded";
  struct {
    const char* what;
    http::Request req;
    std::string want;
  } cases[] = {
      {"url-encoded", Post(kForm, "x=1&password=geheim+123"), "geheim 123"},
      {"type in capitals with a charset", Post("Application/X-WWW-Form-Urlencoded; charset=UTF-8", "password=a"), "a"},
      {"field absent: the query", Post(kForm, "x=1", "password=q"), "q"},
      {"the body before the query", Post(kForm, "password=b", "password=q"), "b"},
      {"multipart", Post("multipart/form-data; boundary=B",
                         "--B\r\nContent-Disposition: form-data; name=\"password\"\r\n\r\nm\r\n--B--\r\n"), "m"},
      {"JSON is no form", Post("application/json", "{\"password\":\"j\"}", "password=q"), "q"},
      {"10 MB of separators", Post(kForm, std::string(10'000'000, '&')), ""},
  };
  for (auto& c : cases) EXPECT_EQ(FormValue(c.req, "password"), c.want) << c.what;

  // Same body and query as the case "the body before the query", which gives "b"; only the method
  // differs, and the answer turns to "q".
  http::Request get = Post(kForm, "password=b", "password=q");
  get.method = "GET";
  EXPECT_EQ(FormValue(get, "password"), "q") << "a GET has no form body";
}

TEST(FormValue, ABodyKeptInAFile) {
  http::Request req = Post("application/x-www-form-urlencoded", "");
  req.body_file = std::make_shared<http::BodyFile>();
  ASSERT_TRUE(req.body_file->Ok());
  // The in-memory body is empty, so "Garage" can come only from the file, behind a million empty
  // pairs.
  ASSERT_TRUE(req.body_file->Append(std::string(1'000'000, '&') + "label=Garage"));
  ASSERT_TRUE(req.body_file->Map());
  EXPECT_EQ(FormValue(req, "label"), "Garage");
}

}  // namespace
}  // namespace kamvoral::auth
