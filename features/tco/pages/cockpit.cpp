/*
 * Writes the dashboard's HTML straight into the writer, in document order. CockpitSection builds a
 * view from the analyses and the year, and CockpitSectionOf lays out the main column and the rail
 * and calls the function for each block in turn. They all read the same constant view, which
 * supplies the figures, the comparisons and the answer to whether a comparison may be shown.
 * Computed strings pass through html::Attr or html::URL when they land in an attribute. A failed
 * Status is returned at once, which leaves the tags opened so far unclosed, so the writer's
 * content is then incomplete.
 */
#include "features/tco/pages/cockpit.h"

#include <cmath>
#include <string>

#include "features/tco/components/cost_pie.h"
#include "features/tco/pages/breakdown.h"
#include "features/tco/pages/cockpit_trend.h"
#include "features/tco/pages/journal_rows.h"
#include "features/tco/pages/reminders.h"
#include "features/tco/pages/termine.h"
#include "internal/base/saturate.h"
#include "internal/base/strings.h"
#include "internal/i18n/format.h"
#include "internal/i18n/labels.h"
#include "internal/i18n/localizer.h"
#include "internal/ui/icons.h"

namespace kamvoral::tco::pages {

namespace {

// Closes its divs itself, so nothing can be added beside the title; cockpitRecent therefore writes
// the same head by hand to fit its link in.
void PanelHead(html::Writer& w, std::string_view title) {
  w << "<div class=\"section-head\"><div class=\"section-head__titles\"><h2 class=\"section-head__title\">" << title
    << "</h2></div></div>";
}

// A head whose title is an eyebrow, with an optional link to the right.
void EyebrowHead(html::Writer& w, std::string_view title, std::string_view href = {}, std::string_view link = {}) {
  w << "<div class=\"section-head\"><div class=\"section-head__titles\"><p class=\"eyebrow\">" << title
    << "</p></div>";
  // Without an href the link text is ignored and no arrow is drawn, which is how cockpitActions
  // uses it.
  if (!href.empty()) {
    w << "<a class=\"text-link\" href=\"" << html::URL(href) << "\">" << link;
    ui::Icon(w, "arrow-right");
    w << "</a>";
  }
  w << "</div>";
}

// Takes finished texts: the caller formats the change with its sign and unit and first asks the
// view whether there is anything to compare.
void Delta(html::Writer& w, std::string_view classes, std::string_view change, std::string_view note) {
  w << "<div class=\"" << html::Attr(classes) << "\">" << change << " <span class=\"kpi-delta__note\">" << note
    << "</span></div>";
}

void Spark(html::Writer& w, const std::string& svg) {
  // The view returns an empty string when it has no curve; returning here avoids an empty box in
  // the tile.
  if (svg.empty()) return;
  // The string is ready-made SVG and must reach the page as markup, so only output of the view's
  // own drawing functions belongs here.
  w << "<div class=\"kpi-spark\">" << html::Trusted(svg) << "</div>";
}

std::string VsLastYear(const i18n::Localizer& loc, const CockpitView& v) {
  return loc.Tf("cockpit.kpi.vs_last_year", {{"Year", v.Year - 1}});
}

// Tile 4's change line: days until the soonest open reminder, or how long it is overdue.
std::string SoonestText(const i18n::Localizer& loc, const CockpitView& v) {
  // Must come first: the day count means something only when a soonest reminder exists.
  if (!v.HasSoonest) return loc.T("cockpit.kpi.nothing_due");
  if (v.SoonestDueDays < 0) {
    // Turns -3 into 3. SatSub is used because the lowest 64-bit value has no positive counterpart
    // and a plain negation would overflow.
    const std::int64_t days = num::SatSub(0, v.SoonestDueDays);
    return loc.Tf("reminder.days_overdue", {{"Days", days}}, days);
  }
  // Zero ends up here too, so a reminder due today reads as due in 0 days, not as overdue.
  return loc.Tf("cockpit.kpi.due_in_days", {{"Days", v.SoonestDueDays}});
}

}  // namespace

// The first three tiles follow one pattern: value, then the change against the previous year if
// the view allows it, then the curve if there is one. The fourth has no curve and always shows a
// change line.
Status cockpitKPIs(html::Writer& w, const http::Context& ctx, const CockpitView& v) {
  const i18n::Localizer loc = i18n::FromCtx(ctx);
  const i18n::Formatter f = i18n::FormatterFromCtx(ctx);
  const std::string vs = VsLastYear(loc, v);

  w << "<div class=\"kpi\"><div class=\"kpi__label\">" << loc.T("cockpit.kpi.total_cost")
    << "</div><div class=\"kpi__value\">CHF " << f.CHF(0, v.Rollup.Total) << "</div>";
  if (v.ShowCostDelta()) {
    // The flag says whether the cost fell, so an unchanged cost of exactly 0 percent is styled
    // like a rise.
    Delta(w, cockpitDeltaClass(v.CostDeltaPct() < 0), signedPct(ctx, v.CostDeltaPct()), vs);
  }
  Spark(w, v.CostSparkSVG());
  w << "</div>";

  w << "<div class=\"kpi\"><div class=\"kpi__label\">" << loc.T("cockpit.kpi.cost_per_km")
    << "</div><div class=\"kpi__value\">CHF " << f.Float(2, v.CostPerKm()) << "</div>";
  if (v.ShowPerKmDelta()) {
    // This change is an amount per kilometre, not a percentage as in the first tile, hence the
    // other formatter.
    Delta(w, cockpitDeltaClass(v.PerKmDelta() < 0), signedCHFPerKm(ctx, v.PerKmDelta()), vs);
  }
  Spark(w, v.PerKmSparkSVG());
  w << "</div>";

  w << "<div class=\"kpi\"><div class=\"kpi__label\">" << loc.T("cockpit.kpi.km_driven")
    << "</div><div class=\"kpi__value\">" << f.Int(v.Rollup.Km) << "<span class=\"kpi__unit\">km</span></div>";
  if (v.ShowKmDelta()) {
    // Driving more or less is neither good nor bad, so the neutral class is fixed instead of being
    // derived from the sign. For a projected distance the note says so before naming the year it
    // is compared with.
    Delta(w, "kpi-delta kpi-delta--neutral", signedKm(ctx, v.KmDelta()),
          v.IsKmProjected() ? loc.T("cockpit.kpi.projected") + " · " + vs : vs);
  }
  Spark(w, v.KmSparkSVG());
  w << "</div>";

  // The whole tile is one link, so its content must not contain another. The warning style depends
  // only on whether a soonest reminder exists: one due in 60 days gets it just like an overdue
  // one.
  w << "<a class=\"kpi kpi--link\" href=\"/termine\"><div class=\"kpi__label\">" << loc.T("dashboard.open_reminders")
    << "</div><div class=\"kpi__value\">" << v.OpenReminders.size() << "</div><div class=\"kpi-delta "
    << (v.HasSoonest ? "kpi-delta--warn" : "kpi-delta--neutral") << "\">" << SoonestText(loc, v) << "</div></a>";
  return Ok();
}

// Keeps the order of the view's list. An empty list would still produce the panel with its head,
// so CockpitSectionOf calls this only when there are open reminders.
Status cockpitActivity(html::Writer& w, const http::Context& ctx, const CockpitView& v) {
  const i18n::Localizer loc = i18n::FromCtx(ctx);
  w << "<section class=\"panel\">";
  EyebrowHead(w, loc.T("cockpit.primary.activity"), "/termine", loc.T("dashboard.all_reminders"));
  w << "<div class=\"activity-list\">";
  for (const Reminder& r : v.OpenReminders) reminderRow(w, ctx, r);
  w << "</div></section>";
  return Ok();
}

void quickLink(html::Writer& w, std::string_view href, std::string_view icon, std::string_view label,
               std::string_view sub) {
  w << "<a class=\"quick-link\" href=\"" << html::URL(href)
    << "\"><span class=\"icon-chip icon-chip--muted icon-chip--sm\">";
  // Icons are written directly to the writer, so the chain of output has to stop here and resume
  // afterwards to keep the icon inside its chip.
  ui::Icon(w, icon);
  w << "</span> <span class=\"quick-link__body\"><span class=\"quick-link__label\">" << label
    << "</span> <span class=\"quick-link__sub\">" << sub << "</span></span>";
  ui::Icon(w, "arrow-right");
  w << "</a>";
}

Status cockpitActions(html::Writer& w, const http::Context& ctx) {
  const i18n::Localizer loc = i18n::FromCtx(ctx);
  // Kept because it is used twice: as the visible eyebrow and as the name of the nav, which has no
  // heading element to take one from.
  const std::string title = loc.T("cockpit.actions.title");
  w << "<section class=\"panel\">";
  EyebrowHead(w, title);
  w << "<nav class=\"quick-links\" aria-label=\"" << html::Attr(title) << "\">";
  quickLink(w, "/vergleich", "scale", loc.T("nav.vergleich"), loc.T("dashboard.quick_compare"));
  quickLink(w, "/fahrzeuge", "car", loc.T("nav.fahrzeuge"), loc.T("dashboard.quick_journal"));
  quickLink(w, "/termine", "calendar-clock", loc.T("nav.termine"), loc.T("dashboard.quick_mfk"));
  w << "</nav></section>";
  return Ok();
}

// Writes one term and value pair and belongs inside a dl. It does not check for an empty value;
// the caller leaves out rows that have none.
void techDataRow(html::Writer& w, std::string_view label, std::string_view value) {
  w << "<div class=\"haupt__spec\"><dt>" << label << "</dt><dd>" << value << "</dd></div>";
}

Status cockpitPrimary(html::Writer& w, const http::Context& ctx, const CockpitView& v) {
  const i18n::Localizer loc = i18n::FromCtx(ctx);
  const i18n::Formatter f = i18n::FormatterFromCtx(ctx);
  w << "<section class=\"panel haupt\"><p class=\"eyebrow\">" << loc.T("cockpit.primary.eyebrow") << "</p>";
  // Everything after this block dereferences the primary vehicle, so the early return is required.
  // It closes the section itself.
  if (!v.Primary) {
    w << "<p class=\"section-hint\">" << loc.T("cockpit.primary.empty") << "</p></section>";
    return Ok();
  }
  const model::Car& car = v.Primary->Car;
  const std::string name = car.DisplayName();
  // The ID is encoded as a single path segment, so a slash in it cannot split the path. The status
  // box and the button at the bottom share this address.
  const std::string href = "/fahrzeug/" + str::PercentEncode(car.ID);
  // An optional field may also hold an empty string; both cases count as missing, so no empty line
  // or row is written.
  auto present = [](const std::optional<std::string>& s) { return s && !s->empty(); };

  w << "<div class=\"haupt__media-lg\">";
  // The time of the last upload doubles as the sign that a photo exists. It also feeds the v
  // parameter, so that a replaced photo gets a new address and the browser does not show its
  // cached copy of the old one.
  if (car.PhotoUpdatedAt) {
    w << "<img class=\"haupt__img-lg\" src=\""
      << html::URL("/api/cars/" + str::PercentEncode(car.ID) + "/photo/thumb?v=" + photoVersion(car.PhotoUpdatedAt)) << "\" alt=\""
      << html::Attr(name) << "\">";
  } else {
    w << "<div class=\"haupt__img-lg haupt__img-lg--ph\">";
    ui::IconClass(w, categoryIcon(car), "icon--xl");
    w << "</div>";
  }
  w << "</div><div class=\"haupt__head\"><h3 class=\"haupt__name\">" << name << "</h3>";
  if (present(car.Nickname)) w << "<p class=\"haupt__submodel\">" << car.Make + " " + car.Model << "</p>";
  if (present(car.VIN)) w << "<p class=\"haupt__vin\">" << *car.VIN << "</p>";
  w << "</div>";

  w << "<a class=\"haupt__status\" href=\"" << html::URL(href) << "\">";
  const std::vector<Reminder> mine = v.PrimaryReminders();
  // These texts stand for a vehicle without reminders and are replaced below when there is one.
  std::string title = loc.T("cockpit.primary.all_good"), sub = loc.T("cockpit.primary.all_good_sub");
  // Only the first reminder is shown, so the order in which PrimaryReminders returns them decides
  // which one the reader sees.
  if (!mine.empty()) {
    w << "<span class=\"icon-chip icon-chip--sm " << html::Attr(reminderIconChipClass(mine.front().Status)) << "\">";
    ui::Icon(w, mine.front().Icon);
    title = mine.front().Label;
    sub = mine.front().Detail;
  } else {
    w << "<span class=\"icon-chip icon-chip--accent icon-chip--sm\">";
    ui::Icon(w, "check-circle-2");
  }
  // Closes the icon chip that either branch above has opened; a new branch must open one as well.
  w << "</span><div class=\"haupt__status-body\"><div class=\"haupt__status-title\">" << title
    << "</div><div class=\"haupt__status-sub\">" << sub << "</div></div>";
  ui::Icon(w, "arrow-right");
  w << "</a>";

  w << "<dl class=\"haupt__specs\">";
  // Rows without a value are left out. The odometer row is the exception and is always written,
  // using the reading from the analysis.
  if (car.FirstRegistration) techDataRow(w, loc.T("car_form.field.first_registration"), f.Date(*car.FirstRegistration));
  techDataRow(w, loc.T("cockpit.primary.km_label"), f.Int(v.Primary->KmEnd) + " km");
  if (!car.Drivetrain.empty()) techDataRow(w, loc.T("cockpit.techdata.fuel"), model::DrivetrainLabel(car.Drivetrain));
  // Zero means no model year is known. std::to_string writes the year without digit grouping.
  if (car.ModelYear > 0) techDataRow(w, loc.T("cockpit.techdata.model_year"), std::to_string(car.ModelYear));
  if (present(car.LicensePlate)) techDataRow(w, loc.T("cockpit.techdata.plate"), *car.LicensePlate);
  if (present(car.VIN)) techDataRow(w, loc.T("cockpit.techdata.vin"), *car.VIN);
  w << "</dl>";

  // Here the total is that of the primary vehicle alone, while the first tile shows the total of
  // the whole view.
  w << "<div class=\"haupt__cost\"><div class=\"haupt__cost-head\"><p class=\"kpi__label\">"
    << loc.T("cockpit.primary.cost_label") << "</p><div class=\"kpi__value\">CHF " << f.CHF(0, v.PrimaryCur.Total)
    << "</div>";
  if (v.ShowPrimaryCostDelta()) {
    Delta(w, cockpitDeltaClass(v.PrimaryCostDeltaPct() < 0), signedPct(ctx, v.PrimaryCostDeltaPct()),
          VsLastYear(loc, v));
  }
  w << "</div>";
  // The drawing is made once and kept for the test and the output; without one the wrapper is left
  // out too.
  if (const std::string spark = cockpitSparkSVG(v); !spark.empty()) {
    w << "<div class=\"haupt-spark-wrap\">" << html::Trusted(spark) << "</div>";
  }
  w << "</div>";

  w << "<a class=\"btn btn--secondary haupt__open\" href=\"" << html::URL(href) << "\">";
  ui::Icon(w, "arrow-right");
  w << "<span>" << loc.T("cockpit.primary.view") << "</span></a></section>";
  return Ok();
}

Status cockpitRecent(html::Writer& w, const http::Context& ctx, const CockpitView& v) {
  const i18n::Localizer loc = i18n::FromCtx(ctx);
  const i18n::Formatter f = i18n::FormatterFromCtx(ctx);
  w << "<section class=\"panel\"><div class=\"section-head\"><div class=\"section-head__titles\">"
       "<h2 class=\"section-head__title\">"
    << loc.T("cockpit.recent.title") << "</h2></div><a class=\"text-link\" href=\"/fahrzeuge\">"
    << loc.T("cockpit.recent.all");
  ui::Icon(w, "arrow-right");
  w << "</a></div>";
  // Like the missing primary vehicle, an empty list ends the panel early with a hint, so no table
  // with only a head appears.
  if (v.Recent.empty()) {
    w << "<p class=\"section-hint\">" << loc.T("cockpit.recent.empty") << "</p></section>";
    return Ok();
  }
  w << "<div class=\"table-scroll\"><table class=\"entry-table\"><thead><tr>";
  // The order of these headings must match the order of the cells in the row loop below: date,
  // vehicle, category, description, amount.
  for (const char* id : {"table.th.date", "cockpit.recent.th_vehicle", "cockpit.recent.th_category",
                         "table.th.description", "table.th.amount"}) {
    w << "<th scope=\"col\">" << loc.T(id) << "</th>";
  }
  w << "</tr></thead><tbody>";
  // Entries come from different vehicles, so each row links to its own one. The badge takes its
  // tone from the stored category, but its text from the label in the request's language.
  for (const RecentEntry& r : v.Recent) {
    w << "<tr class=\"entry-row\"><td class=\"entry-date\">" << f.Date(r.Entry.Date)
      << "</td><td class=\"entry-desc\"><a class=\"text-link\" href=\"" << html::URL("/fahrzeug/" + str::PercentEncode(r.Car.ID)) << "\">"
      << r.Car.DisplayName() << "</a></td><td class=\"entry-desc\"><span class=\"badge\" data-cat=\""
      << html::Attr(artBadgeTone(r.Entry.Category)) << "\">" << i18n::CostCategoryLabel(ctx, r.Entry.Category)
      << "</span></td><td class=\"entry-desc\">" << r.Entry.Description << "</td><td class=\"entry-amount\">"
      << f.CHF(2, r.Entry.Amount) << "</td></tr>";
  }
  w << "</tbody></table></div></section>";
  return Ok();
}

Status CockpitSectionOf(html::Writer& w, const http::Context& ctx, const CockpitView& v) {
  const i18n::Localizer loc = i18n::FromCtx(ctx);
  w << "<div class=\"cockpit\"><div class=\"cockpit__main\"><section class=\"kpi-strip\">";
  // Each block's status is checked before the next one starts, so a failure stops the page at that
  // point.
  if (auto st = cockpitKPIs(w, ctx, v); !st) return st;
  w << "</section><div class=\"cockpit__charts\"><section class=\"panel\">";
  PanelHead(w, loc.T("cockpit.chart.trend_title"));
  // A total of zero or below, as when credits outweigh the costs, shows the hint instead of the
  // chart.
  if (v.Rollup.Total > 0) {
    w << "<div class=\"chart-container\">";
    if (auto st = CockpitTrendChart(w, ctx, v); !st) return st;
    w << "</div>";
  } else {
    w << "<p class=\"section-hint\">" << loc.T("cockpit.chart.empty") << "</p>";
  }
  w << "</section><section class=\"panel\">";
  PanelHead(w, loc.T("cockpit.chart.distribution_title"));
  // Checked apart from the total above, so one panel can show its chart while the other shows the
  // hint.
  if (!v.Buckets.empty()) {
    // The view holds the previous year only as a map by category, so it is converted to buckets
    // here to be set against the current ones; for 2025 the second set is 2024.
    if (auto st = components::CostPieCompare(w, ctx, v.Buckets, bucketsFromMap(v.Prev.ByCategory), true, v.Year,
                                             v.Year - 1);
        !st) {
      return st;
    }
  } else {
    w << "<p class=\"section-hint\">" << loc.T("cockpit.chart.empty") << "</p>";
  }
  w << "</section></div>";
  if (auto st = cockpitRecent(w, ctx, v); !st) return st;
  w << "</div><aside class=\"cockpit__rail\">";
  if (auto st = cockpitPrimary(w, ctx, v); !st) return st;
  // Without open reminders the panel is dropped entirely and the quick links move up; the reminder
  // tile still says that nothing is due.
  if (!v.OpenReminders.empty()) {
    if (auto st = cockpitActivity(w, ctx, v); !st) return st;
  }
  if (auto st = cockpitActions(w, ctx); !st) return st;
  w << "</aside></div>";
  return Ok();
}

Status CockpitSection(html::Writer& w, const http::Context& ctx, const std::vector<CarAnalysis>& cars, int year) {
  // The view is a temporary that lives until the call returns, which is long enough because the
  // callee only reads it while writing.
  return CockpitSectionOf(w, ctx, buildCockpit(ctx, cars, year));
}

}  // namespace kamvoral::tco::pages
