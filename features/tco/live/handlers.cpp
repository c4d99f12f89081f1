/*
 * Answers the section pages: each route handler picks the view with its chart or tab and hands
 * over to renderSection, while the documents page is built by its own function. renderSection
 * first tries the page kept under a stamp made of the request, the database epoch and the current
 * second, and builds a page only when none matches. A build lists the profile's cars, sorts them,
 * fills the layout's signals and renders into a buffer. A settled result is then kept, split
 * around its tab id, so that a later answer differs in that id alone.
 */
#include "features/tco/live/handlers.h"

#include <array>
#include <chrono>

#include "features/tco/pages/cockpit.h"
#include "features/tco/pages/cockpit_rollup.h"
#include "features/tco/pages/dokumente.h"
#include "features/tco/pages/main_content.h"
#include "features/tco/live/page_cache.h"
#include "features/tco/live/tick.h"
#include "internal/base/work_pool.h"
#include "internal/base/log.h"
#include "internal/base/strings.h"
#include "internal/base/ulid.h"
#include "internal/i18n/localizer.h"
#include "internal/json/writer.h"
#include "internal/ui/layout.h"

namespace kamvoral::tco {

namespace {

constexpr std::array<std::string_view, 7> kDetailTabs{"overview", "energie",   "journal",    "wartung",
                                                      "batterie", "fixkosten", "serviceheft"};

// The detail page of one vehicle lights up the same navigation entry as the vehicle list; a view
// without a case here counts as the cockpit.
std::string_view NavForView(std::string_view view) {
  if (view == pages::view::kVergleich) return ui::nav::kVergleich;
  if (view == pages::view::kFahrzeuge || view == pages::view::kFahrzeugDetail) return ui::nav::kFahrzeuge;
  if (view == pages::view::kTermine) return ui::nav::kTermine;
  return ui::nav::kUebersicht;
}

}  // namespace

// The range is checked before the narrowing cast, so a huge number cannot wrap into a plausible
// year: 1899, 2201 and "abc" all end in the fallback.
int parseYear(const http::Request& req) {
  if (auto y = str::ParseInt(req.Query("year")); y && *y >= 1900 && *y <= 2200) return static_cast<int>(*y);
  return pages::cockpitYear(0);
}

// Names match exactly, so "Journal" gives "overview". What is returned comes from the table or the
// fallback, so a caller never passes on free text from the query.
std::string validDetailTab(std::string_view tab) {
  for (auto t : kDetailTabs) {
    if (t == tab) return std::string(t);
  }
  return "overview";
}

std::string sectionSignals(std::string_view tab_id, std::string_view view, std::string_view chart,
                           std::string_view detail_tab, int year, std::string_view car_id,
                           const pages::ViewOpts& opts, std::string_view locale, std::string_view profile_id) {
  json::Writer w;
  w.BeginObject()
      .Field("tabId", tab_id)
      .Field("view", view)
      .Field("chart", chart)
      .Field("detailTab", detail_tab)
      .Field("year", year)
      .Field("carId", car_id)
      .Field("sort_field", opts.SortField)
      .Field("sort_desc", opts.SortDesc);
  // The toggles follow their table's order, between the sort signals and the list signals; a
  // changed order of these calls changes the order of the members in the page.
  for (const auto& t : pages::comparisonToggles) w.Field(t.Signal, opts.On(t.Signal));
  w.Field("list_sort_field", opts.ListSortField).Field("list_sort_desc", opts.ListSortDesc);
  w.Field(kPageLocaleSignal, locale).Field(kPageProfileSignal, profile_id).EndObject();
  return w.Str();
}

std::string titleForView(const http::Context& ctx, std::string_view view) {
  if (view == pages::view::kVergleich) return i18n::T(ctx, "comparison.title");
  if (view == pages::view::kFahrzeuge) return i18n::T(ctx, "fahrzeuge.title");
  if (view == pages::view::kFahrzeugDetail) return i18n::T(ctx, "wizard.step.vehicle");
  if (view == pages::view::kTermine) return i18n::T(ctx, "termine.title");
  return i18n::T(ctx, "nav.uebersicht");
}

// Members are initialised in the order the class declares them, so db_ and bus_ are ready when
// insights_ is made from them; deps.bus has been moved from by then. renders_ keeps a bare pointer
// to the database, which holds because db_ is declared first and so is destroyed last.
Handlers::Handlers(HandlersDeps deps)
    : db_(deps.db),
      bus_(std::move(deps.bus)),
      queries_(deps.db),
      store_(deps.db),
      auth_(std::move(deps.auth)),
      db_path_(std::move(deps.db_path)),
      version_(std::move(deps.version)),
      demo_mode_(deps.demo_mode),
      insights_(Insights::New(db_, bus_)),
      renders_([db = db_.get()] { return stampOfNow(*db); }, work::Reads()) {}

// Runs before any member is destroyed, so a regeneration that is still ending finds the database
// and the bus alive.
Handlers::~Handlers() { insights_->Stop(std::chrono::seconds(5)); }

void Handlers::Uebersicht(http::Request& req, http::Response& res) {
  // The year follows from the query and, without one, from the clock the page is built at.
  renderSection(req, res, pages::view::kUebersicht, "", 0, "overview", "");
}

void Handlers::Vergleich(http::Request& req, http::Response& res) {
  std::string chart = req.Query("chart");
  // Compared exactly: "km" stays, while "KM" or a missing value becomes "kosten".
  if (chart != "kosten" && chart != "km" && chart != "besitzdauer") chart = "kosten";
  renderSection(req, res, pages::view::kVergleich, chart, 0, "overview", "");
}

void Handlers::Fahrzeuge(http::Request& req, http::Response& res) {
  renderSection(req, res, pages::view::kFahrzeuge, "", 0, "overview", "");
}

void Handlers::CarDetail(http::Request& req, http::Response& res) {
  // The id goes on as it stands in the path. An unknown vehicle is no error here: the page is
  // answered with 200 and says that the vehicle was not found.
  renderSection(req, res, pages::view::kFahrzeugDetail, "", 0, validDetailTab(req.Query("tab")), req.Param("id"));
}

void Handlers::Termine(http::Request& req, http::Response& res) {
  renderSection(req, res, pages::view::kTermine, "", 0, "overview", "");
}

void Handlers::Dokumente(http::Request& req, http::Response& res) {
  pages::Dokumente(pages::ShellDeps{auth_, version_, demo_mode_}, req, res);
}

// Puts a fresh tab id between the stored head and tail, so two loads of one kept page still open
// two tabs. On false the response is untouched and the caller may go on to build.
bool Handlers::answerKept(const PageCache::Stamp& stamp, http::Response& res) const {
  auto page = pages_.Find(stamp);
  if (!page) return false;
  std::string body;
  const std::string tab_id = NewULID();
  body.reserve(page->head.size() + tab_id.size() + page->tail.size());
  body.append(page->head).append(tab_id).append(page->tail);
  res.Html(200, std::move(body));
  return true;
}

void Handlers::KeptSection(http::Request& req, http::Response& res) {
  // The result is dropped on purpose: without a kept page the response stays unanswered.
  answerKept(PageCache::StampOf(req, db_->Epoch(), PageCache::SecondOf(model::Now())), res);
}

void Handlers::renderSection(http::Request& req, http::Response& res, std::string_view view,
                             std::string_view chart, int year, std::string_view detail_tab,
                             std::string_view car_id) {
  // The page is built for the current second; while the database, the request's context and the
  // second are the same, the page built last is the one a new build would give.
  const model::Time second = PageCache::SecondOf(model::Now());
  // Taken before the first query, so that a change during the build can be told by comparing
  // epochs at the end.
  const PageCache::Stamp stamp = PageCache::StampOf(req, db_->Epoch(), second);
  if (answerKept(stamp, res)) return;
  // Must stand before anything that asks for the time: the whole page then belongs to the second
  // in its stamp, even if the build runs into the next one.
  model::PinnedNow pin(second);
  // Only the cockpit resolves a year; the other views send 0 in their signals.
  if (year == 0 && view == pages::view::kUebersicht) year = parseYear(req);
  const std::string profile_id = auth::ActiveProfileID(req.ctx);
  auto cars = queries_.ListCarsWithAnalysis(profile_id);
  if (!cars) {
    log::Error("failed to list cars", {{"error", cars.error().message}});
    res.Text(500, "Internal server error");
    return;
  }
  pages::MainArgs args;
  args.Opts = pages::parseViewOpts(req);
  pages::ViewOrders orders = pages::sortForView(*cars, args.Opts);
  ui::LayoutOpts o = pages::ShellOpts(pages::ShellDeps{auth_, version_, demo_mode_}, req);
  // The same id goes into the signals and later to the cache, which has to know where to cut the
  // page.
  const std::string tab_id = NewULID();
  o.Title = titleForView(req.ctx, view);
  o.Active = std::string(NavForView(view));
  o.Signals = sectionSignals(tab_id, view, chart, detail_tab, year, car_id, args.Opts, i18n::FromCtx(req.ctx).Locale(),
                             profile_id);
  o.Init = "@get('/api/sse')";
  if (view == pages::view::kUebersicht) {
    o.Year = year;
    // Reads orders.List, so it has to come before the list is moved into args.
    o.YearOptions = pages::AvailableYears(orders.List, year);
  }
  args.View = std::string(view);
  args.Cars = std::move(orders.List);
  args.CarID = std::string(car_id);
  args.DetailTab = std::string(detail_tab);
  if (view == pages::view::kFahrzeugDetail) {
    // Needs args.Cars filled, hence after the move above.
    args.Insight = carInsightView(*insights_, req.ctx, view, car_id, args.Cars);
  }
  args.Comparison = std::move(orders.Comparison);
  args.Chart = std::string(chart);
  args.Year = year;

  ui::Component content = [&args](html::Writer& w, const http::Context& ctx) {
    return pages::MainContent(w, ctx, args);
  };
  html::Writer w(64 << 10);
  // Rendering goes to a local buffer, so a failure halfway sends a clean 500 and no partial page.
  if (auto st = ui::Layout(std::move(o), pages::TCOHeaderActions, content)(w, req.ctx); !st) {
    log::Error("failed to render section", {{"view", std::string(view)}, {"error", st.error().message}});
    res.Text(500, "Internal server error");
    return;
  }
  // A page whose narrative is being made anew changes when it is done, and a page during whose
  // build the database changed may show either state: neither is kept.
  const bool settled = !(args.Insight && args.Insight->Updating) && db_->KnownEpoch() == stamp.epoch;
  // Str() has to be read before Take() hands the buffer to the response.
  if (settled) pages_.Keep(stamp, w.Str(), tab_id);
  res.Html(200, w.Take());
}

}  // namespace kamvoral::tco
