// One tick of a tab's live channel: the events the bus queued for the tab become dialogs
// (prepended to body) and, when data changed, one fresh render of the tab's main content.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "features/tco/insight.h"
#include "features/tco/live/page_cache.h"
#include "features/tco/live/tabs.h"
#include "features/tco/queries.h"
#include "internal/auth/auth.h"
#include "internal/base/result.h"
#include "internal/db/db.h"
#include "internal/eventbus/channel.h"
#include "internal/html/writer.h"
#include "internal/http/context.h"
#include "internal/http/stream.h"

namespace kamvoral::tco {

// What the tick reads besides the tab: the read model, the database for roles, the renders of
// the main content shared by the tabs of one view, and the authenticator for the share dialog's
// profiles (may be null).
struct TickDeps {
  const Queries& queries;
  db::DB& db;
  RenderShare& renders;
  auth::Auth* auth = nullptr;
  Insights* insights = nullptr;  // the vehicle page's narratives; none without
};

// The stamp of now for the tab renders: the database's change count and the current second.
PageCache::Stamp stampOfNow(db::DB& db);

// True when err says the browser went away: the kinds "client_gone", "context_canceled" and
// "deadline_exceeded", or a message containing "context canceled", "broken pipe" or
// "connection reset". A wrapped deadline error whose text says only "context deadline exceeded"
// is not one.
bool isClientGone(const Error& err);

// Logs a failed render or send: DEBUG "<msg>: client gone" for a vanished browser, else ERROR
// with the error.
void logRenderFailure(std::string_view msg, const Error& err);

// The tab's main content as one patch (outer, by the id "app"), rendered for the stamp given.
Result<RenderShare::Rendered> renderMainContent(const TickDeps& d, const http::Context& ctx, const TabView& tab,
                                                const PageCache::Stamp& at);

// The main content of a tab's stream: each ask gets the state of now or later, rendered on the
// reading threads and shared by the tabs that show the same view for the same context values
// (RenderShare). It reaches the stream as its latest event, replacing one not yet sent, and
// wakes it. A failed render is logged; when it was the stream's first, the stream is closed.
class MainContent {
 public:
  MainContent(const TickDeps& d, http::Context ctx, std::weak_ptr<http::EventStream> stream)
      : d_(d), ctx_(std::move(ctx)), stream_(std::move(stream)) {}
  void Ask(const TabView& tab);

 private:
  const TickDeps d_;
  const http::Context ctx_;
  const std::weak_ptr<http::EventStream> stream_;
  std::atomic<std::uint64_t> asked_{0};
};

// One tick: drains the channel without waiting (a closed channel ends the tick and drops what
// it took), sends the dialogs of dialog events in arrival order, then asks for the main content
// once if any other event arrived. Returns false when the channel is closed.
bool processTick(const TickDeps& d, const http::Context& ctx, http::EventStream& stream, const TabView& tab,
                 eventbus::Channel& ch, MainContent& main);

// The drivetrain ("elektro" for an undeclared vehicle only ever charged) and body style of a
// vehicle; both empty when it cannot be loaded.
std::pair<std::string, std::string> carVehicleInfo(const Queries& q, std::string_view car_id);

}  // namespace kamvoral::tco
