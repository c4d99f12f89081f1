/*
 * Checks SameOrigin on its own through a table of Origin and Host pairs, then CrossSiteGuard as a
 * whole with requests built in memory. For the guard, Send makes a request to localhost:8080,
 * passes a next handler that only notes that it ran, and hands that note back with the status. A
 * refused write shows as a handler not reached or as a 403, an accepted one as a handler reached.
 */
#include "internal/auth/crosssite.h"

#include <gtest/gtest.h>

namespace kamvoral::auth {
namespace {

TEST(CrossSite, SameOriginComparesHostAndPort) {
  struct Case {
    const char* origin;
    const char* host;
    bool same;
  };
  const Case cases[] = {
      {"http://localhost:8080", "localhost:8080", true},
      {"http://LocalHost:8080", "localhost:8080", true},
      {"http://localhost", "localhost:80", true},
      {"http://[::1]:8080", "[::1]:8080", true},
      {"http://localhost:3000", "localhost:8080", false},
      {"http://evil.example", "localhost:8080", false},
      // Behind a TLS proxy the Host has no port: it takes the default port of the origin.
      {"https://kamvoral.example", "kamvoral.example", true},
      {"https://localhost", "localhost:80", false},
      // Straight to this plain-HTTP server's port, an https page is another site.
      {"https://localhost:8080", "localhost:8080", false},
      {"HTTPS://localhost:8080", "localhost:8080", false},
      {"https://[::1]:8080", "[::1]:8080", false},
      {"https://kamvoral.example:443", "kamvoral.example:443", false},
      {"https://kamvoral.example:8443", "kamvoral.example", false},
      {"ws://localhost:8080", "localhost:8080", false},
      {"http://localhost:8080", "localhost:8080", true},
      {"http://localhost.evil.example:8080", "localhost:8080", false},
      {"http://user@localhost:8080", "localhost:8080", false},
      {"null", "localhost:8080", false},
      {"", "localhost:8080", false},
      {"http://localhost:8080", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SameOrigin(c.origin, c.host), c.same) << c.origin << " vs " << c.host;
  }
}

struct Probe {
  int status = 0;
  bool reached = false;
};

Probe Send(const char* method, std::initializer_list<std::pair<const char*, const char*>> headers) {
  http::Request req;
  req.method = method;
  req.path = "/api/profiles";
  req.headers.Set("Host", "localhost:8080");
  for (auto& [k, v] : headers) req.headers.Set(k, v);
  http::Response res;
  Probe p;
  CrossSiteGuard(req, res, [&](http::Request&, http::Response&) { p.reached = true; });
  p.status = res.status;
  // The guard passes the text without a line break; the one expected here is added by
  // Response::Text.
  if (!p.reached) {
    EXPECT_EQ(res.body, "Forbidden\n");
  }
  return p;
}

TEST(CrossSite, GuardRefusesForeignWritesOnly) {
  EXPECT_FALSE(Send("POST", {{"Origin", "http://evil.example"}}).reached);
  EXPECT_EQ(Send("DELETE", {{"Origin", "http://evil.example"}}).status, 403);
  // "null" has no "://", so SameOrigin returns false and the write counts as foreign.
  EXPECT_FALSE(Send("PATCH", {{"Origin", "null"}}).reached);
  EXPECT_FALSE(Send("PUT", {{"Sec-Fetch-Site", "cross-site"}}).reached);
  EXPECT_TRUE(Send("POST", {{"Origin", "http://localhost:8080"}}).reached);
  EXPECT_EQ(Send("POST", {{"Origin", "https://localhost:8080"}}).status, 403);
  // Without an Origin only the value "cross-site" refuses; "same-origin" or a missing header lets
  // the write through.
  EXPECT_TRUE(Send("POST", {{"Sec-Fetch-Site", "same-origin"}}).reached);
  EXPECT_TRUE(Send("POST", {}).reached) << "clients without either header";
  EXPECT_TRUE(Send("GET", {{"Origin", "http://evil.example"}}).reached) << "reads pass";
  // The Origin decides when both are present.
  EXPECT_TRUE(Send("POST", {{"Origin", "http://localhost:8080"}, {"Sec-Fetch-Site", "cross-site"}}).reached);
}

}  // namespace
}  // namespace kamvoral::auth
