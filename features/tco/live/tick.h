// One tick of a tab's live channel: the events the bus queued for the tab become dialogs
// (prepended to body) and, when data changed, one fresh render of the tab's main content.
#pragma once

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

// What the tick reads besides the tab: the read model, the database for roles, and the
// authenticator for the share dialog's profiles (may be null).
struct TickDeps {
  const Queries& queries;
  db::DB& db;
  auth::Auth* auth = nullptr;
  Insights* insights = nullptr;  // the vehicle page's narratives; none without
  RenderShare* renders = nullptr;  // main-content patches shared by tabs of one view; none without
};

// True when err says the browser went away: the kinds "client_gone", "context_canceled" and
// "deadline_exceeded", or a message containing "context canceled", "broken pipe" or
// "connection reset". A wrapped deadline error whose text says only "context deadline exceeded"
// is not one.
bool isClientGone(const Error& err);

// Logs a failed render or send: DEBUG "<msg>: client gone" for a vanished browser, else ERROR
// with the error.
void logRenderFailure(std::string_view msg, const Error& err);

// Renders the tab's main content and sends it as one patch (outer, by the id "app"). Tabs that
// show the same view for the same context values share one render, made at the current second
// while the database is unchanged.
Status renderMainContent(const TickDeps& d, const http::Context& ctx, http::EventStream& stream, const TabView& tab);

// One tick: drains the channel without waiting (a closed channel ends the tick and drops what
// it took), sends the dialogs of dialog events in arrival order, then the main content once if
// any other event arrived. Returns false when the channel is closed.
bool processTick(const TickDeps& d, const http::Context& ctx, http::EventStream& stream, const TabView& tab,
                 eventbus::Channel& ch);

// The drivetrain ("elektro" for an undeclared vehicle only ever charged) and body style of a
// vehicle; both empty when it cannot be loaded.
std::pair<std::string, std::string> carVehicleInfo(const Queries& q, std::string_view car_id);

}  // namespace kamvoral::tco
