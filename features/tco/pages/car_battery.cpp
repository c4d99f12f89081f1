// The battery tab of a vehicle's page: state-of-health readings, their trend and a small chart.
#include <algorithm>

#include <fmt/format.h>

#include "features/tco/components/battery.h"
#include "features/tco/components/dialog.h"
#include "features/tco/pages/breakdown.h"
#include "features/tco/pages/car_tabs.h"
#include "features/tco/pages/panel_parts.h"
#include "internal/i18n/format.h"
#include "internal/i18n/labels.h"
#include "internal/i18n/localizer.h"

namespace kamvoral::tco::pages {

namespace {

// buildSpark draws with a margin of 4 on each side of this box: its factor 232 is 240 - 8 and its
// factor 36 is 44 - 8. The svg tag in carBatteriePanel repeats 240 and 44 as literals, so a new
// size has to be entered in all three places.
constexpr int kSparkW = 240;
constexpr int kSparkH = 44;

// The chart uses only differences between these values, so the epoch they count from does not
// matter.
std::int64_t Seconds(model::Date d) { return model::Time(d).UnixMicros() / 1'000'000; }

}  // namespace

// Expects readings sorted by date, oldest first, because the time span is taken from the first and
// the last one. With fewer than two readings there is no line to draw, and the SohSpark goes back
// as constructed.
SohSpark buildSpark(const std::vector<model::BatteryReading>& rs) {
  SohSpark s;
  if (rs.size() < 2) return s;
  // The lower edge of the scale starts at 70 and can only sink. This keeps range at 30 or more, so
  // y_of never divides by zero. A lowest reading of 64 gives a range of 36.
  double floor = 70;
  for (const auto& r : rs) floor = std::min(floor, r.SohPct);
  const double range = 100 - floor;
  const std::int64_t t0 = Seconds(rs.front().Date);
  std::int64_t span = Seconds(rs.back().Date) - t0;
  // Readings that all fall on one date give a span of 0. Using 1 instead avoids the division by
  // zero and puts every point at x = 4.
  if (span <= 0) span = 1;
  // SVG counts y downwards, so 100 % sits at 4 and the floor at 40. With a floor of 70, a reading
  // of 85 gives 15 / 30 * 36 + 4 = 22.
  auto y_of = [&](double soh) { return (100 - soh) / range * 36 + 4; };
  for (const auto& r : rs) {
    // The position follows the time passed, not the index: readings on days 0, 50 and 100 land at
    // 4, 120 and 236.
    const double x = static_cast<double>(Seconds(r.Date) - t0) / static_cast<double>(span) * 232 + 4;
    const double y = y_of(r.SohPct);
    if (!s.Points.empty()) s.Points += " ";
    s.Points += fmt::format("{:.1f},{:.1f}", x, y);
    s.Dots.push_back({fmt::format("{:.1f}", x), fmt::format("{:.1f}", y)});
  }
  s.Show = true;
  s.ViewBox = fmt::format("0 0 {} {}", kSparkW, kSparkH);
  s.FloorY = fmt::format("{:.1f}", y_of(floor));
  s.Width = kSparkW;
  return s;
}

// The second value is false only when there are no readings. Sorting works on a copy because the
// analysis is const. The rows list every reading, whereas trend and chart use only those that
// share the source of the latest one.
std::pair<BatteryView, bool> BuildBatteryView(const http::Context& ctx, const CarAnalysis& a) {
  BatteryView v;
  std::vector<model::BatteryReading> rs = a.BatteryReadings;
  // Readings of the same date keep their incoming order, so the last of them counts as the latest
  // and decides which source the trend follows.
  std::stable_sort(rs.begin(), rs.end(), [](const auto& x, const auto& y) { return x.Date < y.Date; });
  if (rs.empty()) return {v, false};
  const i18n::Formatter f = i18n::FormatterFromCtx(ctx);
  const model::BatteryReading& latest = rs.back();
  const std::string source = i18n::BatterySourceLabel(ctx, latest.Source);
  v.Latest = f.Float(1, latest.SohPct) + " % · " + source + " · " + f.Date(latest.Date);

  std::vector<model::BatteryReading> series;
  // Leaving out other sources keeps a difference between two ways of measuring from showing up as
  // a change of the battery. The series holds at least the latest reading itself.
  for (const auto& r : rs) {
    if (r.Source == latest.Source) series.push_back(r);
  }
  if (series.size() > 1) {
    const auto& first = series.front();
    const auto& last = series.back();
    const double change = last.SohPct - first.SohPct;
    std::vector<std::string> parts;
    // From 98 % to 92 % over three years this gives -2.0 per year. Two readings of one date give 0
    // years, and the yearly part is left out.
    const double years = model::HoursBetween(first.Date, last.Date) / model::kHoursPerYear;
    if (years > 0) parts.push_back(f.SignedFloat(1, change / years) + " %/Jahr");
    // Both ends need an odometer value, and the later one must be higher, or the rate would divide
    // by zero or flip its sign. A change of -6 over 60,000 km gives -6 / 6 = -1.0.
    if (first.Km && last.Km && *last.Km - *first.Km > 0) {
      const double per_10k = change / (static_cast<double>(*last.Km - *first.Km) / 10000);
      parts.push_back(f.SignedFloat(1, per_10k) + " % / 10'000 km");
    }
    if (!parts.empty()) {
      v.HasTrend = true;
      for (size_t i = 0; i < parts.size(); ++i) v.Trend += (i ? " · " : "") + parts[i];
      v.Trend += " (" + source + ")";
    }
  }
  v.Sparkline = buildSpark(series);
  // The list is sorted oldest first, so walking it backwards puts the newest reading on top of the
  // table.
  for (auto it = rs.rbegin(); it != rs.rend(); ++it) {
    v.Rows.push_back({it->ID, f.Date(it->Date), it->Km ? f.Int(*it->Km) + " km" : std::string("\u2014"),
                      f.Float(1, it->SohPct) + " %", i18n::BatterySourceLabel(ctx, it->Source), it->Note});
  }
  return {v, true};
}

// Both the empty and the filled path write the closing section tag themselves, so a new early
// return that ends normally has to do the same.
Status carBatteriePanel(html::Writer& w, const http::Context& ctx, const CarAnalysis& a) {
  const i18n::Localizer loc = i18n::FromCtx(ctx);
  panelWithButtonOpen(w, loc.T("cardetail.tab.batterie"), loc.T("cardetail.batterie.title"), "plus",
                      loc.T("cardetail.batterie.add_label"), loc.T("cardetail.batterie.add_title"),
                      "@post('/api/cars/" + components::jsStr(a.Car.ID) + "/battery/new')");
  const auto [v, any] = BuildBatteryView(ctx, a);
  if (!any) {
    w << "<p class=\"form-hint\">" << loc.T("cardetail.batterie.empty_hint") << "</p></section>";
    return Ok();
  }
  w << "<div class=\"summary-row\"><span class=\"summary-label\">" << loc.T("cardetail.batterie.latest_label")
    << "</span> " << v.Latest;
  if (v.HasTrend) {
    w << " <span class=\"summary-label\">" << loc.T("cardetail.batterie.degradation_label") << "</span> " << v.Trend;
  }
  w << "</div>";
  const std::string residual = sohResidualInsight(a.SellEstimate);
  if (!residual.empty() && !a.IsSold) {
    w << "<p class=\"form-hint\" style=\"margin:0 0 0.75rem\">" << residual << "</p>";
  }
  const SohSpark& s = v.Sparkline;
  // The chart is absent when the latest source has a single reading, even if the table below lists
  // more from other sources.
  if (s.Show) {
    w << "<svg class=\"soh-spark\" width=\"240\" height=\"44\" viewBox=\"" << html::Attr(s.ViewBox)
      << "\" aria-hidden=\"true\" style=\"display:block;margin:0.25rem 0 0.75rem\"><line x1=\"0\" x2=\"240\" y1=\""
      << html::Attr(s.FloorY) << "\" y2=\"" << html::Attr(s.FloorY)
      << "\" stroke=\"currentColor\" stroke-width=\"0.5\" stroke-dasharray=\"2 3\" opacity=\"0.35\"></line>"
         "<polyline points=\""
      << html::Attr(s.Points) << "\" fill=\"none\" stroke=\"currentColor\" stroke-width=\"1.5\"></polyline>";
    for (const auto& d : s.Dots) {
      w << "<circle cx=\"" << html::Attr(d.CX) << "\" cy=\"" << html::Attr(d.CY)
        << "\" r=\"2\" fill=\"currentColor\"></circle>";
    }
    w << "</svg>";
  }
  tableOpen(w, ctx, {loc.T("table.th.date"), "km", "SoH", loc.T("cardetail.batterie.th_source")}, true);
  w << "<tbody>";
  for (const auto& r : v.Rows) {
    w << "<tr class=\"entry-row\"><td class=\"entry-date\">" << r.DateText << "</td><td class=\"entry-date\">"
      << r.KmText << "</td><td class=\"entry-desc\">" << r.SohText << "</td><td class=\"entry-desc\">" << r.SourceLabel
      << "</td><td class=\"entry-actions entry-actions--view\">";
    // A failing row action ends the panel at once and passes its status up to CarDetailSection.
    if (auto st = components::BatteryReadingRowActions(w, ctx, r.ID); !st) return st;
    w << "</td></tr>";
  }
  w << "</tbody>";
  tableClose(w);
  w << "</section>";
  return Ok();
}

}  // namespace kamvoral::tco::pages
