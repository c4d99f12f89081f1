#include "router/router.h"

#include "internal/assets/compress.h"
#include "internal/assets/static.h"
#include "internal/base/log.h"
#include "router/middleware.h"

namespace kamvoral::router {

Result<std::shared_ptr<http::Router>> SetupRouter(const Deps& deps) {
  (void)deps;
  auto r = std::make_shared<http::Router>();
  r->Use(RequestLog);
  r->Use(Recoverer);
  r->Use(RealIP);
  if (auto compress = assets::NewCompressMiddleware()) {
    r->Use(*compress);
  } else {
    log::Error("compression middleware setup failed; serving uncompressed", {{"error", compress.error().message}});
  }

  r->Get("/health", [](http::Request&, http::Response& res) {
    res.Send(200, "text/plain; charset=utf-8", "OK");
  });
  auto files = assets::StaticAssets();
  if (!files) return Wrap("static files", files.error());
  r->Any("/static/*", files->files);
  r->Get("/sw.js", files->service_worker);
  return r;
}

}  // namespace kamvoral::router
