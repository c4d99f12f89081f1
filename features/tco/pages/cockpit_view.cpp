/*
 * Builds the cockpit's view from analysed vehicles and derives the shown figures from it.
 * buildCockpitAt fills the fields once: rollups and series for the year and the one before, the
 * primary vehicle, recent entries and open reminders. The const methods then compute from these
 * fields on each call, with elapsedFraction as the shared base of the projection and of the
 * sparklines' progress. Primary points into the vehicle list passed in, so that list must outlive
 * the view.
 */
#include "features/tco/pages/cockpit_view.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "features/tco/pages/spark.h"
#include "internal/base/saturate.h"
#include "internal/i18n/format.h"
#include "internal/i18n/localizer.h"

namespace kamvoral::tco::pages {

namespace {

constexpr std::string_view kMinus = "\u2212";

// A zero base gives 0, which looks the same as no change; the Show methods tell the two apart.
// 1100 against 1000 gives 10.
double Pct(double cur, double prev) { return prev == 0 ? 0 : (cur - prev) / prev * 100; }

double PickCost(const SeriesPoint& p) { return p.Cost; }
double PickKm(const SeriesPoint& p) { return p.Km; }

// The cost per kilometre of the points whose kilometres exceed 2 % of the last point's.
std::vector<double> PerKmValues(const std::vector<SeriesPoint>& series) {
  std::vector<double> out;
  if (series.empty()) return out;
  // Points with few kilometres would give wild quotients early in the year. With a last point of
  // 1000 km the floor is 20: a point at 20 is dropped, one at 21 kept. If the last is 0, points at
  // 0 fall out too, so nothing is divided by zero.
  const double floor = 0.02 * series.back().Km;
  for (const SeriesPoint& p : series) {
    if (p.Km > floor) out.push_back(p.Cost / p.Km);
  }
  return out;
}

std::string Signed(bool negative, std::string magnitude) {
  return std::string(negative ? kMinus : "+") + magnitude;
}

}  // namespace

double CockpitView::CostPerKm() const { return Rollup.Km > 0 ? Rollup.Total / static_cast<double>(Rollup.Km) : 0; }
double CockpitView::prevCostPerKm() const { return Prev.Km > 0 ? Prev.Total / static_cast<double>(Prev.Km) : 0; }
bool CockpitView::ShowCostDelta() const { return HasPrev && Prev.Total > 0; }
double CockpitView::CostDeltaPct() const { return Pct(Rollup.Total, Prev.Total); }
bool CockpitView::ShowPerKmDelta() const { return HasPrev && prevCostPerKm() > 0 && CostPerKm() > 0; }
double CockpitView::PerKmDelta() const { return CostPerKm() - prevCostPerKm(); }
bool CockpitView::ShowKmDelta() const { return HasPrev && Prev.Km > 0; }
// Compares the projected year with the full year before, so 3000 km after a quarter against 10000
// gives 12000 - 10000 = 2000.
std::int64_t CockpitView::KmDelta() const { return num::SatSub(ProjectedKm(), Prev.Km); }

double CockpitView::elapsedFraction() const {
  if (model::LocalDay(Now).Year() != Year) return 1;
  const model::Time start = monthStart(Year, 1);
  // Month 13 stands for January of the next year, so the length follows the calendar, leap day
  // included.
  const double whole = static_cast<double>((monthStart(Year, 13) - start).count());
  const double f = static_cast<double>((Now - start).count()) / whole;
  if (f <= 0) return 0;
  return f >= 1 ? 1 : f;
}

std::int64_t CockpitView::ProjectedKm() const {
  const double f = elapsedFraction();
  // At the very start of the year the share is 0 and cannot divide; the kilometres are returned as
  // they are.
  if (f <= 0) return Rollup.Km;
  return num::SatInt64(std::round(static_cast<double>(Rollup.Km) / f));
}

bool CockpitView::IsKmProjected() const { return elapsedFraction() < 1 && Rollup.Km > 0; }
bool CockpitView::ShowPrimaryCostDelta() const { return PrimaryPrev.Total > 0; }
double CockpitView::PrimaryCostDeltaPct() const { return Pct(PrimaryCur.Total, PrimaryPrev.Total); }

std::vector<Reminder> CockpitView::PrimaryReminders() const {
  std::vector<Reminder> out;
  if (!Primary) return out;
  for (const Reminder& r : OpenReminders) {
    if (r.CarID == Primary->Car.ID) out.push_back(r);
  }
  return out;
}

std::string CockpitView::seriesSpark(double (*pick)(const SeriesPoint&)) const {
  Spark s;
  for (const SeriesPoint& p : Series) s.Values.push_back(pick(p));
  for (const SeriesPoint& p : PrevSeries) s.Baseline.push_back(pick(p));
  s.Progress = elapsedFraction();
  s.Class = "kpi-spark__svg";
  return s.SVG();
}

std::string CockpitView::CostSparkSVG() const { return seriesSpark(PickCost); }
std::string CockpitView::KmSparkSVG() const { return seriesSpark(PickKm); }

std::string CockpitView::PerKmSparkSVG() const {
  Spark s;
  // Each year is filtered against its own last point, so the two lists can differ in length.
  s.Values = PerKmValues(Series);
  s.Baseline = PerKmValues(PrevSeries);
  s.Progress = elapsedFraction();
  s.Class = "kpi-spark__svg";
  return s.SVG();
}

std::string cockpitSparkSVG(const CockpitView& v) {
  Spark s;
  s.Values.assign(v.PrimaryCur.Monthly.begin(), v.PrimaryCur.Monthly.end());
  s.Baseline.assign(v.PrimaryPrev.Monthly.begin(), v.PrimaryPrev.Monthly.end());
  s.Kind = Spark::kBars;
  const model::Date today = model::LocalDay(v.Now);
  // Same choice of month as the trend chart: the current one in the running year, else December.
  s.Highlight = today.Year() == v.Year ? today.Month() : 12;
  s.Progress = 0;
  s.Class = "haupt-spark";
  return s.SVG();
}

CockpitView buildCockpitAt(const std::vector<CarAnalysis>& cars, int year, model::Time now,
                           std::vector<Reminder> reminders) {
  CockpitView v;
  v.Year = year;
  v.Now = now;
  v.Rollup = cockpitRollup(cars, year, now);
  v.Prev = cockpitRollup(cars, year - 1, now);
  v.AvailableYears = AvailableYears(cars, year, now);
  v.HasPrev = v.Prev.Total > 0 || v.Prev.Km > 0;
  v.Buckets = bucketsFromMap(v.Rollup.ByCategory);

  const CarAnalysis* ranked = nullptr;
  const CarAnalysis* first = nullptr;
  // A flagged vehicle wins at once, then the first of rank 1, then the first in the list; sold
  // ones are skipped even when flagged. If all are sold, Primary stays null.
  for (const CarAnalysis& c : cars) {
    if (c.IsSold) continue;
    if (c.Car.IsPrimary) {
      v.Primary = &c;
      break;
    }
    if (!ranked && c.Rank == 1) ranked = &c;
    if (!first) first = &c;
  }
  if (!v.Primary) v.Primary = ranked ? ranked : first;

  v.Recent = collectRecent(cars, 6);
  v.Series = cockpitSeries(cars, year, now);
  v.PrevSeries = cockpitSeries(cars, year - 1, now);

  for (Reminder& r : reminders) {
    if (r.Status == "ok") continue;
    // Starts from the largest int64, so the first open reminder sets it; overdue ones are negative
    // and win, as -3 does over 12. HasSoonest tells whether the value means anything.
    v.SoonestDueDays = std::min(v.SoonestDueDays, r.DueInDays);
    v.OpenReminders.push_back(std::move(r));
  }
  v.HasSoonest = !v.OpenReminders.empty();

  if (v.Primary) {
    // A span of one lets the same rollup serve a single vehicle; without a primary both rollups
    // keep their defaults.
    const std::span<const CarAnalysis> one(v.Primary, 1);
    v.PrimaryCur = cockpitRollup(one, year, now);
    v.PrimaryPrev = cockpitRollup(one, year - 1, now);
  }
  return v;
}

CockpitView buildCockpit(const http::Context& ctx, const std::vector<CarAnalysis>& cars, int year) {
  // Read once, so that the reminders and the view agree on the day even around midnight.
  const model::Time now = model::Now();
  return buildCockpitAt(cars, year, now, BuildReminders(ctx, cars, now));
}

std::vector<std::int64_t> AvailableYears(const std::vector<CarAnalysis>& cars, int year, model::Time now) {
  std::set<std::int64_t, std::greater<>> years{year, model::LocalDay(now).Year()};
  for (const CarAnalysis& c : cars) {
    for (const model::Entry& e : c.Entries) years.insert(e.Date.Year());
  }
  return {years.begin(), years.end()};
}

std::vector<RecentEntry> collectRecent(const std::vector<CarAnalysis>& cars, size_t n) {
  // Sorted as references and copied only for the n shown; the same sort over the same sequence
  // orders entries of one day as before.
  std::vector<std::pair<const model::Entry*, const model::Car*>> refs;
  for (const CarAnalysis& c : cars) {
    for (const model::Entry& e : c.Entries) {
      if (e.Category == "buy" || e.Category == "sell") continue;
      refs.emplace_back(&e, &c.Car);
    }
  }
  // Only the date is compared, and std::sort is not stable, so entries of one day have no promised
  // order among themselves.
  std::sort(refs.begin(), refs.end(), [](const auto& a, const auto& b) { return a.first->Date > b.first->Date; });
  if (refs.size() > n) refs.resize(n);
  std::vector<RecentEntry> out;
  out.reserve(refs.size());
  for (const auto& [e, car] : refs) out.push_back({*e, *car});
  return out;
}

std::array<std::string, 12> monthLabels(const http::Context& ctx) {
  const std::string loc = i18n::FromCtx(ctx).Locale();
  if (loc == "en") return {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (loc == "fr") return {"Jan", "Fév", "Mar", "Avr", "Mai", "Juin", "Juil", "Août", "Sep", "Oct", "Nov", "Déc"};
  if (loc == "it") return {"Gen", "Feb", "Mar", "Apr", "Mag", "Giu", "Lug", "Ago", "Set", "Ott", "Nov", "Dic"};
  return {"Jan", "Feb", "Mär", "Apr", "Mai", "Jun", "Jul", "Aug", "Sep", "Okt", "Nov", "Dez"};
}

std::string cockpitDeltaClass(bool good) {
  return good ? "kpi-delta kpi-delta--good" : "kpi-delta kpi-delta--bad";
}

std::string signedPct(const http::Context&, double x) { return i18n::Formatter::SignedFloat(1, x, kMinus) + "%"; }

std::string signedCHFPerKm(const http::Context&, double x) { return i18n::Formatter::SignedFloat(3, x, kMinus); }

std::string signedKm(const http::Context& ctx, std::int64_t n) {
  const i18n::Formatter f = i18n::FormatterFromCtx(ctx);
  // The sign is taken off before formatting and put back by Signed, so -1234 becomes U+2212
  // followed by the digits of 1234; zero gets a plus.
  return Signed(n < 0, f.Int(n < 0 ? -n : n) + " km");
}

}  // namespace kamvoral::tco::pages
