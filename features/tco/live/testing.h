// Test fixture of the live workspace: the feature's test database (features/tco/test_fixture.h)
// behind the whole router (middleware chain, authentication, the feature's route table), served
// in process. Header only, for test binaries.
#pragma once

#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "features/tco/test_fixture.h"
#include "internal/auth/auth.h"
#include "internal/base/strings.h"
#include "internal/eventbus/eventbus.h"
#include "internal/http/stream.h"
#include "router/router.h"

namespace kamvoral::tco::testing {

struct Reply {
  int status = 0;
  std::string body;
  http::Headers headers;
};

class RouterFixture : public Fixture {
 protected:
  void SetUp() override {
    Fixture::SetUp();
    bus = std::make_shared<eventbus::EventBus>();
    auto la = auth::NewLocalAuth(Handle());
    ASSERT_TRUE(la) << la.error().message;
    auth = *la;
    auto r = router::SetupRouter({Handle(), bus, auth, "", "1.2.3", false});
    ASSERT_TRUE(r) << r.error().message;
    router = *r;
  }

  // Serves one request; cookies as a browser sends them ("a=1; b=2").
  Reply Do(std::string method, std::string target, std::string body = "", std::string cookies = "") {
    http::Request req;
    req.method = std::move(method);
    req.target = target;
    size_t q = target.find('?');
    req.path = *str::URLDecode(target.substr(0, q), false);
    if (q != std::string::npos) req.raw_query = target.substr(q + 1);
    req.remote_addr = req.peer_addr = "127.0.0.1:50000";
    req.headers.Set("Host", "localhost:8080");
    if (!cookies.empty()) req.headers.Set("Cookie", cookies);
    if (!body.empty()) req.headers.Set("Content-Type", "application/json");
    req.body = std::move(body);
    http::Response res;
    router->Serve(req, res);
    return Reply{res.status, res.body, res.headers};
  }
  Reply Get(std::string target, std::string cookies = "") { return Do("GET", std::move(target), "", std::move(cookies)); }

  // One POST whose event-stream answer is run to its end; the events become the body. A refusal
  // before the stream comes back as it is.
  Reply PostStream(std::string target, std::string body, std::string cookies = "",
                   std::string content_type = "application/json") {
    http::Request req;
    req.method = "POST";
    req.target = req.path = std::move(target);
    req.remote_addr = req.peer_addr = "127.0.0.1:50000";
    req.headers.Set("Host", "localhost:8080");
    req.headers.Set("Content-Type", content_type);
    if (!cookies.empty()) req.headers.Set("Cookie", cookies);
    req.body = std::move(body);
    http::Response res;
    router->Serve(req, res);
    Reply r{res.status, res.body, res.headers};
    if (res.stream) {
      http::EventStream stream;
      res.stream->OnOpen(stream);
      EXPECT_TRUE(stream.Closing()) << "the answer is one batch of events";
      r.body = stream.TakePending();
    }
    return r;
  }

  std::shared_ptr<eventbus::EventBus> bus;
  std::shared_ptr<auth::LocalAuth> auth;
  std::shared_ptr<http::Router> router;
};

// Group 1 of every match of the pattern in the page, in order.
inline std::vector<std::string> All(const std::string& page, const std::string& pattern) {
  std::vector<std::string> out;
  std::regex re(pattern);
  for (auto it = std::sregex_iterator(page.begin(), page.end(), re); it != std::sregex_iterator(); ++it) {
    out.push_back((*it)[1]);
  }
  return out;
}

// The text of an attribute value or of markup with the writer's character references decoded.
inline std::string Unescape(std::string text) {
  for (auto [from, to] : {std::pair{"&#34;", "\""}, {"&#39;", "'"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}}) {
    for (size_t p; (p = text.find(from)) != std::string::npos;) text.replace(p, std::string_view(from).size(), to);
  }
  return text;
}

}  // namespace kamvoral::tco::testing
