// The parts of a request that our code reads itself, after the HTTP parser: the path decoded and
// routed to a pattern with parameters, query parameters and cookies. Line 1 is the target as
// sent, line 2 a Cookie header, line 3 a name looked up in both.
#include "internal/base/strings.h"
#include "internal/http/router.h"
#include "tests/fuzz/input.h"

using namespace kamvoral;

namespace {

const http::Router& Routes() {
  static const http::Router r = [] {
    http::Router r;
    const auto echo = [](http::Request& req, http::Response& res) {
      std::string out;
      for (const auto& [k, v] : req.params) out += k + "=" + v + ";";
      res.Text(200, out);
    };
    r.Get("/fahrzeug/{id}", echo);
    r.Group("/api", [&](http::Router& api) {
      api.Get("/cars/{id}/photo/{variant}", echo);
      api.Post("/cars/{id}/service/{item}/done", echo);
      api.Get("/sse", echo);
      api.Any("/static/*", echo);
    });
    return r;
  }();
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto f = fuzz::Fields(fuzz::Text(data, size), 3);
  http::Request req;
  req.method = (size & 1) ? "POST" : "GET";
  req.target.assign(fuzz::Field(f, 0));
  const size_t q = req.target.find('?');
  const std::string_view path = std::string_view(req.target).substr(0, q);
  if (q != std::string::npos) req.raw_query = req.target.substr(q + 1);
  auto decoded = str::URLDecode(path, false);
  req.path = decoded ? *decoded : std::string(path);
  req.headers.Add("Cookie", fuzz::Field(f, 1));

  http::Response res;
  Routes().Serve(req, res);
  KV_FUZZ_CHECK(res.status == 200 || res.status == 404 || res.status == 405);
  (void)Routes().BodyLimit(req);

  const std::string_view name = fuzz::Field(f, 2);
  for (std::string_view n : {name, std::string_view("datastar"), std::string_view("session")}) {
    const bool has = req.HasQuery(n);
    const std::string value = req.Query(n);
    if (!has) KV_FUZZ_CHECK(value.empty());
    if (auto c = req.Cookie(n)) KV_FUZZ_CHECK(c->size() <= fuzz::Field(f, 1).size());
  }
  return 0;
}
