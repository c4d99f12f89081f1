#include "router/router.h"

#include <unistd.h>

#include <cstdlib>

#include "features/settings/handlers.h"
#include "features/tco/routes.h"
#include "internal/ai/request_layers.h"
#include "internal/assets/compress.h"
#include "internal/assets/static.h"
#include "internal/auth/auth.h"
#include "internal/auth/crosssite.h"
#include "internal/auth/routes.h"
#include "internal/base/log.h"
#include "internal/i18n/bundle.h"
#include "internal/i18n/locale.h"
#include "internal/i18n/localizer.h"
#include "internal/json/writer.h"
#include "router/email_preview.h"
#include "router/middleware.h"

namespace kamvoral::router {

namespace {
std::string ThisHostName() {
  char name[256] = {};
  if (gethostname(name, sizeof(name) - 1) != 0) return "";
  return name;
}
}  // namespace

Result<std::shared_ptr<http::Router>> SetupRouter(const Deps& deps) {
  auto r = std::make_shared<http::Router>();
  r->Use(RequestLog);
  r->Use(Recoverer);
  // A Host that names none of this server's addresses is refused before anything reads it.
  r->Use(HostCheck(deps.db, MachineNames(deps.host_name ? *deps.host_name : ThisHostName())));
  r->Use(NoFraming);
  r->Use(RealIP);
  if (auto compress = assets::NewCompressMiddleware()) {
    r->Use(*compress);
  } else {
    log::Error("compression middleware setup failed; serving uncompressed", {{"error", compress.error().message}});
  }
  if (deps.auth) r->Use(auth::CrossSiteGuard);  // refuses writes from other sites first
  // The authentication, locale, AI-state and reminder layers read the active profile and its
  // settings on every request, from rows kept in memory until the database changes.
  if (deps.db) r->Use(CheckForChanges(deps.db));
  if (deps.auth) r->Use(deps.auth->Middleware());
  if (deps.db) {
    r->Use(i18n::Middleware(deps.db, [](const http::Request& q) { return auth::ProfileIDFromCtx(q.ctx); }));
    auto active = [](const http::Request& q) { return auth::ProfileFromCtx(q.ctx); };
    r->Use(ai::aiStateMiddleware(deps.db, active));
    r->Use(ai::reminderPrefsMiddleware(deps.db, active));
  }

  r->Get("/health", [](http::Request&, http::Response& res) {
    res.Send(200, "text/plain; charset=utf-8", "OK");
  });
  // What a page is drawn for now: the session's profile and language. A page that comes back
  // from the back/forward cache or to the front asks, and loads anew when it shows another.
  r->Get("/api/session", [](http::Request& req, http::Response& res) {
    json::Writer w;
    w.BeginObject()
        .Field("profile_id", auth::ActiveProfileID(req.ctx))
        .Field("locale", i18n::MatchLanguage(i18n::FromCtx(req.ctx).Locale()))
        .EndObject();
    res.headers.Set("Cache-Control", "no-store");
    res.Json(200, w.Answer());
  });
  auto files = assets::StaticAssets();
  if (!files) return Wrap("static files", files.error());
  r->Any("/static/*", files->files);
  r->Get("/sw.js", files->service_worker);
  if (deps.auth) {
    auth::RegisterProfileRoutes(*r, deps.auth);
    auth::setupPasswordAuthRoutes(*r, deps.auth, deps.demo_mode);
  }
  if (deps.db && deps.bus) {
    tco::SetupRoutes(*r, deps.db, deps.bus, deps.db_path, deps.version, deps.demo_mode, deps.auth);
  }
  // The mail previews exist only when asked for at start ("0" and "false" ask for them too).
  if (const char* preview = std::getenv("KAMVORAL_EMAIL_PREVIEW"); preview && *preview) {
    registerEmailPreview(*r);
  }
  if (deps.db) settings_feature::SetupRoutes(*r, deps.db, deps.version, deps.auth, deps.demo_mode);
  return r;
}

}  // namespace kamvoral::router
