/*
 * Computes the weekly cumulative curves of a year by adding up the vehicles on a shared grid of
 * instants. Kilometres and entry costs are carried forward from one instant to the next, while
 * energy gaps and recurring charges are measured anew from the year's start each time. carCostUpTo
 * gives the same kind of cost for a single interval directly.
 */
#include "features/tco/pages/cockpit_series.h"

#include <algorithm>
#include <chrono>

namespace kamvoral::tco::pages {

namespace {

double Seconds(model::Time from, model::Time to) {
  return static_cast<double>((to - from).count()) / 1e6;
}

// What an entry counts with in the cockpit: operating and energy entries, never capital.
double EntryCost(const model::Entry& e) {
  const model::AccountingRole role = e.Role();
  if (role == model::role::kEnergy) return e.Amount;
  double cost = 0;
  if (role == model::role::kOperating) {
    eachOperatingAmount(e, [&](const std::string&, double amount) { cost += amount; });
  }
  return cost;
}

// The gaps by overlap and the charges over the held part of [from, to].
double TimedCost(model::Time from, model::Time to, model::Time start, const CarAnalysis& car, model::Time end) {
  double cost = 0;
  for (const model::EnergyStream& s : car.EnergyStreams) {
    for (const model::EnergyGap& g : s.Gaps) {
      if (g.Cost <= 0 || g.ToDate <= g.FromDate) continue;
      const model::Time a = std::max(from, g.FromDate);
      const model::Time b = std::min(to, g.ToDate);
      if (b <= a) continue;
      cost += g.Cost * Seconds(a, b) / Seconds(g.FromDate, g.ToDate);
    }
  }
  // Ownership limits the charges but not the gaps above.
  const model::Time a = std::max(from, start);
  const model::Time b = std::min(to, end);
  if (b > a) {
    for (const model::RecurringCharge& c : car.Charges) cost += c.ActiveYears(a, b) * c.PerYear();
  }
  return cost;
}

}  // namespace

// Entries at either end count, so two intervals that share an instant both include an entry dated
// there.
double carCostUpTo(model::Time from, model::Time to, model::Time start, const CarAnalysis& car,
                   model::Time end) {
  double cost = 0;
  for (const model::Entry& e : car.Entries) {
    const model::Time at = e.Date;
    if (at >= from && at <= to) cost += EntryCost(e);
  }
  return cost + TimedCost(from, to, start, car, end);
}

std::vector<SeriesPoint> cockpitSeries(const std::vector<CarAnalysis>& cars, int year, model::Time now) {
  const model::Time year_start = monthStart(year, 1);
  const model::Time year_end = monthStart(year, 13);
  const model::Time stop = now < year_end ? now : year_end;
  if (stop <= year_start) return {};

  std::vector<model::Time> grid;
  constexpr auto kWeek = std::chrono::hours(7 * 24);
  // Steps are 168 h, not calendar weeks, so instants shift by an hour against local midnight
  // across a clock change. `t < stop` keeps the stop from being added twice.
  for (model::Time t = year_start + kWeek; t < stop; t = t + kWeek) grid.push_back(t);
  grid.push_back(stop);
  if (grid.size() < 2) return {};

  std::vector<SeriesPoint> series(grid.size());
  for (const CarAnalysis& car : cars) {
    const OwnershipSpan own = ownershipWindow(car, now);
    const std::vector<kmPoint> pts = odometerPoints(own.end, car);
    if (pts.size() >= 2) {
      // A vehicle acquired during the year starts from its reading at that time, not from 1
      // January.
      const double base = interpKm(pts, std::max(year_start, own.start));
      const model::Time limit = std::min(own.end, stop);
      double running = 0;
      for (size_t j = 0; j < grid.size(); ++j) {
        // The maximum keeps the curve from dropping: readings of 10000, 9900 and 11000 give 0, 0
        // and 1000. Past a sale, `limit` holds it flat.
        running = std::max(running, interpKm(pts, std::min(grid[j], limit)) - base);
        series[j].Km += running;
      }
    }
    // carCostUpTo(year_start, grid[j], …) for every j, with the entries (sorted by date) summed
    // once along the grid instead of once per instant.
    auto e = car.Entries.begin();
    while (e != car.Entries.end() && model::Time(e->Date) < year_start) ++e;
    double entries = 0;
    for (size_t j = 0; j < grid.size(); ++j) {
      // Relies on the date order: `e` isn't reset per instant, so an entry is added once and those
      // after the stop stay out.
      for (; e != car.Entries.end() && model::Time(e->Date) <= grid[j]; ++e) entries += EntryCost(*e);
      series[j].Cost += entries + TimedCost(year_start, grid[j], own.start, car, own.end);
    }
  }
  return series;
}

}  // namespace kamvoral::tco::pages
