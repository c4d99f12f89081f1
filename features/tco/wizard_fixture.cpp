// Test server for the estimator's browser tests, until the live channel serves the dialog:
//
//   tco_wizard_fixture -port 0 -db /tmp/x/kamvoral.db [-seed]
//
// It serves the static files, the estimator's two routes over the database (seeded with the
// sample fleet on -seed), and GET /wizard: a page in the shell with an estimator button. The page
// opens GET /api/wizard-live, a minimal stream that subscribes to the event bus for the page's tab
// and prepends the dialog to body for every ui.wizard.show, as the live channel does. Logs
// "server listening" with the bound address; SIGINT or SIGTERM end it.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>

#include "features/tco/components/wizard_modal.h"
#include "features/tco/wizard.h"
#include "internal/assets/static.h"
#include "internal/auth/auth.h"
#include "internal/base/log.h"
#include "internal/base/ulid.h"
#include "internal/db/db.h"
#include "internal/eventbus/eventbus.h"
#include "internal/http/datastar.h"
#include "internal/http/server.h"
#include "internal/i18n/localizer.h"
#include "internal/i18n/locale.h"
#include "internal/json/writer.h"
#include "internal/sample/seed.h"
#include "internal/ui/layout.h"

namespace kamvoral {
namespace {

// One tab's stream: the dialog events of the bus for this tab become dialogs in its body.
class LiveStream final : public http::StreamHandler {
 public:
  LiveStream(std::shared_ptr<eventbus::EventBus> bus, std::string tab_id, http::Context ctx)
      : bus_(std::move(bus)), tab_id_(std::move(tab_id)), ctx_(std::move(ctx)) {}

  void OnOpen(http::EventStream&) override { ch_ = bus_->Subscribe(until_.get_token(), tab_id_); }

  void OnTick(http::EventStream& stream) override {
    while (auto e = ch_->TryReceive()) {
      if (e->Type != "ui.wizard.show") continue;
      html::Writer w;
      if (auto st = tco::components::TCOWizardModal(w, ctx_); !st) {
        log::Error("failed to render TCO wizard modal", {{"error", st.error().message}});
        continue;
      }
      http::PatchElements(stream, w.Str(), {"body", http::PatchMode::kPrepend});
    }
  }

  void OnClose() override { until_.request_stop(); }

 private:
  std::shared_ptr<eventbus::EventBus> bus_;
  std::string tab_id_;
  http::Context ctx_;
  std::stop_source until_;
  std::shared_ptr<eventbus::Channel> ch_;
};

Status WizardPageContent(html::Writer& w, const http::Context& ctx) {
  w << "<main id=\"app\"><div class=\"empty-state\"><h2 class=\"empty-state-title\">"
    << i18n::T(ctx, "header.tco_estimator") << "</h2><p class=\"empty-state-description\">"
    << i18n::T(ctx, "wizard.subtitle") << "</p></div></main>";
  return Ok();
}

Status WizardPageActions(html::Writer& w, const http::Context& ctx) {
  w << "<div class=\"header-actions-right\"><button type=\"button\" id=\"open-wizard\" class=\"btn btn--primary\" "
       "data-on:click=\"@post('/api/tco-wizard')\">"
    << i18n::T(ctx, "header.tco_estimator") << "</button></div>";
  return Ok();
}

std::shared_ptr<http::Router> BuildRouter(std::shared_ptr<db::DB> db, std::shared_ptr<eventbus::EventBus> bus) {
  auto r = std::make_shared<http::Router>();
  r->Use(i18n::Middleware(db, [](const http::Request& q) { return auth::ProfileIDFromCtx(q.ctx); }));
  auto files = assets::StaticAssets();
  if (!files) {
    std::fprintf(stderr, "static files: %s\n", files.error().message.c_str());
    std::exit(1);
  }
  r->Any("/static/*", files->files);
  r->Get("/sw.js", files->service_worker);
  tco::RegisterWizardRoutes(*r, db, bus);

  r->Get("/wizard", [](http::Request& req, http::Response& res) {
    ui::LayoutOpts o;
    o.Title = i18n::T(req.ctx, "header.tco_estimator");
    o.Active = std::string(ui::nav::kUebersicht);
    o.ActiveProfileID = "default";
    json::Writer sig;
    sig.BeginObject().Field("tabId", NewULID()).EndObject();
    o.Signals = sig.Str();
    o.Init = "@get('/api/wizard-live')";
    html::Writer w;
    if (auto st = ui::Layout(std::move(o), WizardPageActions, WizardPageContent)(w, req.ctx); !st) {
      res.Text(500, st.error().message);
      return;
    }
    res.Html(200, w.Take());
  });

  r->Get("/api/wizard-live", [bus](http::Request& req, http::Response& res) {
    std::string tab;
    if (auto s = http::ReadSignals(req)) tab = s->StringOr("tabId");
    http::StartEventStream(res, std::make_shared<LiveStream>(bus, tab, req.ctx));
  });
  return r;
}

int Main(int argc, char** argv) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);

  int port = 0;
  std::string db_path;
  bool seed = false;
  for (int i = 1; i < argc; i++) {
    const std::string a = argv[i];
    if (a == "-port" && i + 1 < argc) {
      port = std::atoi(argv[++i]);
    } else if (a == "-db" && i + 1 < argc) {
      db_path = argv[++i];
    } else if (a == "-seed") {
      seed = true;
    } else {
      std::fprintf(stderr, "usage: tco_wizard_fixture -port N -db PATH [-seed]\n");
      return 2;
    }
  }
  if (db_path.empty()) {
    std::fprintf(stderr, "tco_wizard_fixture: -db is required\n");
    return 2;
  }
  auto db = db::Open(db_path);
  if (!db) {
    std::fprintf(stderr, "open database: %s\n", db.error().message.c_str());
    return 1;
  }
  if (seed) {
    if (auto st = sample::Seed(*db, false); !st) {
      std::fprintf(stderr, "seed: %s\n", st.error().message.c_str());
      return 1;
    }
  }
  auto bus = std::make_shared<eventbus::EventBus>();
  http::Server server(BuildRouter(*db, bus));
  if (auto st = server.Listen(port); !st) {
    std::fprintf(stderr, "listen: %s\n", st.error().message.c_str());
    return 1;
  }
  log::Info("server listening", {{"addr", "[::]:" + std::to_string(server.Port())}});

  std::jthread stopper([&server, set]() {
    int sig = 0;
    sigwait(&set, &sig);
    server.Shutdown(std::chrono::seconds(2));
  });
  auto served = server.Serve();
  pthread_kill(stopper.native_handle(), SIGTERM);  // ends the waiting thread if no signal came
  (void)(*db)->Close();
  return served ? 0 : 1;
}

}  // namespace
}  // namespace kamvoral

int main(int argc, char** argv) { return kamvoral::Main(argc, argv); }
