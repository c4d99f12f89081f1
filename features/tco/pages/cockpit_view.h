// Everything the cockpit shows, computed once per render: the selected year and the year before
// for all vehicles and for the primary vehicle, the year's cost buckets, the open reminders, the
// latest journal entries and the weekly cumulative series; with the key figures derived from
// them and the texts of their changes.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "features/tco/analysis.h"
#include "features/tco/pages/reminders.h"
#include "features/tco/pages/cockpit_rollup.h"
#include "features/tco/pages/cockpit_series.h"
#include "internal/http/context.h"
#include "internal/model/date.h"

namespace kamvoral::tco::pages {

// One line of the recent-entries list.
struct RecentEntry {
  model::Entry Entry;
  model::Car Car;
};

struct CockpitView {
  int Year = 0;
  std::vector<std::int64_t> AvailableYears;  // newest first
  CockpitRollup Rollup;             // all vehicles, selected year
  CockpitRollup Prev;               // all vehicles, the year before
  bool HasPrev = false;             // Prev has cost or kilometres
  std::vector<model::CostBucket> Buckets;
  std::vector<Reminder> OpenReminders;  // status not "ok", soonest first
  std::int64_t SoonestDueDays = std::numeric_limits<std::int64_t>::max();
  bool HasSoonest = false;
  const CarAnalysis* Primary = nullptr;  // points into the caller's list
  CockpitRollup PrimaryCur;
  CockpitRollup PrimaryPrev;
  std::vector<RecentEntry> Recent;  // at most 6
  std::vector<SeriesPoint> Series;
  std::vector<SeriesPoint> PrevSeries;
  model::Time Now;  // the instant the view was built at

  double CostPerKm() const;
  double prevCostPerKm() const;
  bool ShowCostDelta() const;
  double CostDeltaPct() const;
  bool ShowPerKmDelta() const;
  double PerKmDelta() const;
  bool ShowKmDelta() const;
  std::int64_t KmDelta() const;
  // Share of the selected year gone by at Now: 1 for any year but the current one.
  double elapsedFraction() const;
  std::int64_t ProjectedKm() const;
  bool IsKmProjected() const;
  bool ShowPrimaryCostDelta() const;
  double PrimaryCostDeltaPct() const;
  std::vector<Reminder> PrimaryReminders() const;
  std::string CostSparkSVG() const;
  std::string KmSparkSVG() const;
  std::string PerKmSparkSVG() const;

 private:
  std::string seriesSpark(double (*pick)(const SeriesPoint&)) const;
};

// The view of the vehicles (in vehicle-list order) for the year; the reminders come from the
// context's preferences.
CockpitView buildCockpit(const http::Context& ctx, const std::vector<CarAnalysis>& cars, int year);
// The same at a given instant and with the reminders given, for callers that have both.
CockpitView buildCockpitAt(const std::vector<CarAnalysis>& cars, int year, model::Time now,
                           std::vector<Reminder> reminders);

// The primary vehicle's monthly bars over those of the year before.
std::string cockpitSparkSVG(const CockpitView& v);
// The given year, the current year and every year of an entry date, newest first.
std::vector<std::int64_t> AvailableYears(const std::vector<CarAnalysis>& cars, int year,
                                         model::Time now = model::Now());
// Every entry but purchases and sales with a copy of its vehicle, newest first, at most n.
std::vector<RecentEntry> collectRecent(const std::vector<CarAnalysis>& cars, size_t n);
// Short month names, January first, in the request's language (German unless en, fr or it).
std::array<std::string, 12> monthLabels(const http::Context& ctx);

// "kpi-delta kpi-delta--good" or "kpi-delta kpi-delta--bad".
std::string cockpitDeltaClass(bool good);
// Signed changes, always with "+" or U+2212: +10.0%, −0.012, +2'000 km.
std::string signedPct(const http::Context& ctx, double x);
std::string signedCHFPerKm(const http::Context& ctx, double x);
std::string signedKm(const http::Context& ctx, std::int64_t n);

}  // namespace kamvoral::tco::pages
