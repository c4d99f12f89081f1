// GET /api/sse: one long-lived event stream per browser tab.
#include <chrono>
#include <optional>
#include <stop_token>

#include "features/tco/components/intake.h"
#include "features/tco/live/handlers.h"
#include "features/tco/live/tick.h"
#include "features/tco/pages/cockpit_rollup.h"
#include "features/tco/scan/intake.h"
#include "internal/auth/auth.h"
#include "internal/assets/compress.h"
#include "internal/base/log.h"
#include "internal/base/memory.h"
#include "internal/base/ulid.h"
#include "internal/http/datastar.h"
#include "internal/i18n/localizer.h"

namespace kamvoral::tco {

namespace {

// About what a tab's stream holds while it lives: the heap of a burst of sixteen tabs that went
// at once is worth giving back.
constexpr size_t kStreamHeap = 64u << 10;

std::string Text(const http::Signals& s, std::string_view key, std::string_view fallback) {
  std::string v = s.StringOr(key);
  return v.empty() ? std::string(fallback) : v;
}

bool Flag(const http::Signals& s, std::string_view key, bool fallback) {
  auto v = s.Bool(key);
  return v && *v ? **v : fallback;
}

// The stream request's signals with their defaults. The year is kept within 1900..2200 (0 and
// anything outside mean the current year) before it reaches any date arithmetic.
struct StreamSignals {
  std::string tabId;
  TabView view;
  std::string intakeBatch;  // the batch of the intake dialog the page shows, if any
  std::string pageLocale;   // the language the page is drawn in; empty from a page that does not say
  std::string pageProfile;  // the profile the page shows; empty from a page that does not say
};

StreamSignals ReadStreamSignals(const http::Request& req) {
  auto read = http::ReadSignals(req);
  http::Signals s = read ? *read : http::Signals();
  StreamSignals out;
  out.tabId = s.StringOr("tabId");
  if (out.tabId.empty()) out.tabId = NewULID();
  TabView& v = out.view;
  v.view = Text(s, "view", "uebersicht");
  v.chart = Text(s, "chart", "kosten");
  v.detailTab = validDetailTab(s.StringOr("detailTab"));
  std::int64_t year = 0;
  if (auto y = s.Int("year"); y && *y) year = **y;
  v.year = year >= 1900 && year <= 2200 ? static_cast<int>(year) : pages::cockpitYear(0);
  v.carID = s.StringOr("carId");
  v.sortField = Text(s, "sort_field", "all_in");
  v.sortDesc = Flag(s, "sort_desc", false);
  v.listSortField = Text(s, "list_sort_field", "buy_date");
  v.listSortDesc = Flag(s, "list_sort_desc", true);
  v.toggles = pages::parseToggleSignals(s.Json());
  out.intakeBatch = s.StringOr(components::kIntakeBatchSignal);
  out.pageLocale = s.StringOr(kPageLocaleSignal);
  out.pageProfile = s.StringOr(kPageProfileSignal);
  return out;
}

class LiveStream final : public http::StreamHandler {
 public:
  LiveStream(Handlers& h, TickDeps deps, http::Context ctx, std::string remote, StreamSignals sig,
             std::unique_ptr<assets::StreamEncoder> encoder)
      : h_(h), deps_(deps), ctx_(std::move(ctx)), remote_(std::move(remote)), sig_(std::move(sig)),
        encoder_(std::move(encoder)) {}

  bool TickOnWake() const override { return true; }
  // A tick reads the database and renders dialogs, and the main content is rendered on the
  // reading threads: the stream's calls run there too, never on its I/O thread.
  bool OffIO() const override { return true; }
  bool Encodes() const override { return encoder_ != nullptr; }

  std::string Encode(std::string data) override {
    if (!encoder_) return data;
    auto out = encoder_->Write(data);
    if (!out) throw std::runtime_error(out.error().message);
    return std::move(*out);
  }

  std::string Finish() override { return encoder_ ? encoder_->Finish() : std::string(); }

  void OnOpen(http::EventStream& stream) override {
    // A page drawn in a language that is no longer its profile's, or for a profile that is no
    // longer the session's (changed in another tab while this one was hidden or in the
    // back/forward cache), would get its main content in the new language, or of the other
    // profile, inside a sidebar, header and document of the old: it loads itself anew, whole,
    // and is sent nothing else. The stream ends; should the page not go, its next stream asks
    // again.
    const std::string locale = i18n::FromCtx(ctx_).Locale();
    const bool other_locale = !sig_.pageLocale.empty() && sig_.pageLocale != locale;
    const bool other_profile = !sig_.pageProfile.empty() && sig_.pageProfile != sig_.view.profileID;
    if (other_locale || other_profile) {
      if (other_profile) {
        log::Info("sse: page profile is not the session's, reloading it",
                  {{"remote", remote_}, {"tabId", sig_.tabId}, {"page", sig_.pageProfile}, {"profile", sig_.view.profileID}});
      } else {
        log::Info("sse: page language is not the profile's, reloading it",
                  {{"remote", remote_}, {"tabId", sig_.tabId}, {"page", sig_.pageLocale}, {"locale", locale}});
      }
      http::ExecuteScript(stream, "location.reload()");
      reloading_ = true;
      stream.Close();
      return;
    }
    tab_ = h_.tabs().getOrCreateTab(sig_.tabId, sig_.view);
    // The first main content comes when it is rendered; a failed one ends the stream.
    main_.emplace(deps_, ctx_, stream.weak_from_this());
    main_->Ask(tab_->Snapshot());
    ch_ = h_.bus()->Subscribe(until_.get_token(), sig_.tabId);
    ch_->SetNotify([&stream] { stream.Wake(); });
    // A page that was out of sight missed what its open intake dialog was sent meanwhile: its
    // rail is drawn anew from the staged batch (nothing happens for a batch that is gone).
    if (!sig_.intakeBatch.empty() && !sig_.view.carID.empty()) {
      h_.bus()->Publish(model::Event{.Type = std::string(scan::kIntakeCardEvent), .CarID = sig_.view.carID,
                                     .BatchID = sig_.intakeBatch, .SourceTabID = sig_.tabId});
    }
    if (ch_->Size() > 0) stream.Wake();  // events replayed by the bus before the notify was set
    log::Info("sse: subscribed to event bus", {{"remote", remote_}, {"tabId", sig_.tabId}});
  }

  void OnTick(http::EventStream& stream) override {
    if (!ch_) return;
    const auto start = std::chrono::steady_clock::now();
    processTick(deps_, ctx_, stream, tab_->Snapshot(), *ch_, *main_);
    tab_->stats.record(std::chrono::steady_clock::now() - start);
    if (tab_->stats.full()) {
      auto s = tab_->stats.summary();
      using us = std::chrono::microseconds;
      log::Info("sse: tick stats (last 10 s)", {{"min", Micros(std::chrono::duration_cast<us>(s.min))},
                                                 {"p50", Micros(std::chrono::duration_cast<us>(s.p50))},
                                                 {"max", Micros(std::chrono::duration_cast<us>(s.max))},
                                                 {"remote", remote_}});
      tab_->stats = tickStats{};
    }
  }

  void OnClose() override {
    memory::LetGo(kStreamHeap);
    if (!ch_) {
      if (reloading_) log::Info("sse: client disconnected", {{"remote", remote_}});
      return;
    }
    log::Info("sse: client disconnected", {{"remote", remote_}});
    h_.tabs().Release(tab_);
    ch_->SetNotify(nullptr);
    until_.request_stop();  // the bus removes the subscription and closes the channel
    std::vector<model::Event> left;
    while (auto e = ch_->TryReceive()) left.push_back(std::move(*e));
    h_.bus()->Reschedule(std::move(left));
  }

 private:
  static std::string Micros(std::chrono::microseconds d) { return std::to_string(d.count()) + "µs"; }

  Handlers& h_;
  TickDeps deps_;
  http::Context ctx_;
  std::string remote_;
  StreamSignals sig_;
  std::unique_ptr<assets::StreamEncoder> encoder_;
  std::shared_ptr<tabState> tab_;
  std::optional<MainContent> main_;
  bool reloading_ = false;  // sent the page to load itself anew
  std::stop_source until_;
  std::shared_ptr<eventbus::Channel> ch_;
};

}  // namespace

void Handlers::CarsSSE(http::Request& req, http::Response& res) {
  StreamSignals sig = ReadStreamSignals(req);
  log::Info("sse: client connected",
            {{"remote", req.remote_addr}, {"tabId", sig.tabId}, {"sortField", sig.view.sortField}});
  sig.view.profileID = auth::ActiveProfileID(req.ctx);
  assets::Coding coding = assets::StreamCoding(req.Header("Accept-Encoding"));
  auto encoder = assets::StreamEncoder::New(coding);
  if (!encoder) {
    log::Warn("sse: stream compression unavailable", {{"error", encoder.error().message}});
    coding = assets::Coding::kIdentity;
  }
  if (coding != assets::Coding::kIdentity) res.headers.Set("Content-Encoding", assets::CodingName(coding));
  res.headers.Set("Vary", "Accept-Encoding");
  TickDeps deps{queries_, *db_, renders_, auth_.get(), insights_.get()};
  http::StartEventStream(res, std::make_shared<LiveStream>(*this, deps, req.ctx, req.remote_addr, std::move(sig),
                                                           encoder ? std::move(*encoder) : nullptr));
}

}  // namespace kamvoral::tco
