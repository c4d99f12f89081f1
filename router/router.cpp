#include "router/router.h"

#include "router/middleware.h"

namespace kamvoral::router {

std::shared_ptr<http::Router> SetupRouter(const Deps& deps) {
  (void)deps;
  auto r = std::make_shared<http::Router>();
  r->Use(RequestLog);
  r->Use(Recoverer);
  r->Use(RealIP);

  r->Get("/health", [](http::Request&, http::Response& res) {
    res.Send(200, "text/plain; charset=utf-8", "OK");
  });
  return r;
}

}  // namespace kamvoral::router
