/*
 * Builds one calendar year of costs and kilometres from vehicle analyses. Dated entries are booked
 * whole to the month of their date, while energy gaps, recurring charges and distance are cut at
 * the month bounds. Costs pass through Add, which keeps monthly and category sums in step. Total
 * and Km are summed once after the last vehicle, so addOperatingEntry and spreadGap called alone
 * leave them unchanged.
 */
#include "features/tco/pages/cockpit_rollup.h"

#include <algorithm>
#include <cmath>

#include "internal/base/saturate.h"

namespace kamvoral::tco::pages {

namespace {

double Seconds(model::Time from, model::Time to) {
  return static_cast<double>((to - from).count()) / 1e6;
}

// m indexes the array unchecked and must be 0 … 11; a new category starts at 0.
void Add(CockpitRollup& r, int m, const std::string& category, double amount) {
  r.Monthly[m] += amount;
  r.ByCategory[category] += amount;
}

}  // namespace

model::Time monthStart(int year, int m) { return model::LocalMidnight(year, m, 1); }

void addOperatingEntry(CockpitRollup& r, int m, const model::Entry& e) {
  eachOperatingAmount(e, [&](const std::string& cat, double amount) { Add(r, m, cat, amount); });
}

namespace {

using MonthBounds = std::array<model::Time, 13>;

// The 13 local midnights that start January … December and the next January.
MonthBounds Bounds(int year) {
  MonthBounds b;
  for (int m = 1; m <= 13; ++m) b[m - 1] = monthStart(year, m);
  return b;
}

// Shares are measured against the gap's full length, not the part inside the year: 60 over 30 days
// with 10 of them in December books 20 here, and the next year's rollup gets the other 40.
void SpreadGapIn(CockpitRollup& r, const MonthBounds& bounds, const std::string& category,
                 const model::EnergyGap& gap) {
  // Also keeps `whole` above 0 for the division below.
  if (gap.Cost <= 0 || gap.ToDate <= gap.FromDate) return;
  const double whole = Seconds(gap.FromDate, gap.ToDate);
  for (int m = 0; m < 12; ++m) {
    const model::Time from = std::max(bounds[m], gap.FromDate);
    const model::Time to = std::min(bounds[m + 1], gap.ToDate);
    if (to <= from) continue;
    Add(r, m, category, gap.Cost * (Seconds(from, to) / whole));
  }
}

}  // namespace

// Takes the bounds from r.Year, so the year must be set before the call.
void spreadGap(CockpitRollup& r, const std::string& category, const model::EnergyGap& gap) {
  SpreadGapIn(r, Bounds(r.Year), category, gap);
}

// Without entries the window stays empty at now, which makes the rollup skip charges and
// kilometres. The fallback to the first entry relies on entries sorted by date.
OwnershipSpan ownershipWindow(const CarAnalysis& car, model::Time now) {
  OwnershipSpan w{now, now};
  if (const model::Entry* buy = car.BuyEntry()) {
    w.start = buy->Date;
  } else if (!car.Entries.empty()) {
    w.start = car.Entries.front().Date;
  }
  if (const model::Entry* sell = car.SellEntry()) w.end = sell->Date;
  return w;
}

std::vector<kmPoint> odometerPoints(model::Time end, const CarAnalysis& car) {
  std::vector<kmPoint> pts;
  pts.reserve(car.Entries.size() + 1);
  for (const model::Entry& e : car.Entries) pts.push_back({e.Date, e.Km});
  pts.push_back({end, car.KmEnd});
  std::sort(pts.begin(), pts.end(), [](const kmPoint& a, const kmPoint& b) { return a.t < b.t; });
  return pts;
}

double interpKm(const std::vector<kmPoint>& points, model::Time at) {
  if (points.empty()) return 0;
  if (at <= points.front().t) return static_cast<double>(points.front().km);
  if (at >= points.back().t) return static_cast<double>(points.back().km);
  // `at` lies strictly between the first and last time here, so the point found has a predecessor
  // and a.t <= at < b.t. With 100 km on day 0 and 400 on day 30, day 10 gives 100 + 10/30 · 300 =
  // 200.
  auto after = std::upper_bound(points.begin(), points.end(), at,
                                [](model::Time t, const kmPoint& p) { return t < p.t; });
  const kmPoint& b = *after;
  const kmPoint& a = *(after - 1);
  const double span = Seconds(a.t, b.t);
  if (span <= 0) return static_cast<double>(b.km);
  // Converted before subtracting, so the difference can't overflow int64.
  const double rise = static_cast<double>(b.km) - static_cast<double>(a.km);
  return static_cast<double>(a.km) + Seconds(a.t, at) / span * rise;
}

CockpitRollup cockpitRollup(std::span<const CarAnalysis> cars, int year, model::Time now) {
  CockpitRollup r;
  r.Year = year;
  const MonthBounds bounds = Bounds(year);

  for (const CarAnalysis& car : cars) {
    const OwnershipSpan own = ownershipWindow(car, now);

    for (const model::Entry& e : car.Entries) {
      // Entries count by their own date, even outside the ownership window.
      if (e.Date.Year() != year) continue;
      const int m = e.Date.Month() - 1;
      const model::AccountingRole role = e.Role();
      if (role == model::role::kOperating) {
        addOperatingEntry(r, m, e);
      } else if (role == model::role::kEnergy) {
        Add(r, m, e.Category, e.Amount);
      }
    }

    for (const model::EnergyStream& s : car.EnergyStreams) {
      for (const model::EnergyGap& g : s.Gaps) SpreadGapIn(r, bounds, s.Category, g);
    }

    for (const model::RecurringCharge& c : car.Charges) {
      for (int m = 0; m < 12; ++m) {
        const model::Time from = std::max(bounds[m], own.start);
        const model::Time to = std::min(bounds[m + 1], own.end);
        if (to <= from) continue;
        const double share = c.ActiveYears(from, to) * c.PerYear();
        if (share > 0) Add(r, m, c.Category, share);
      }
    }

    const std::vector<kmPoint> pts = odometerPoints(own.end, car);
    if (pts.size() >= 2) {
      for (int m = 0; m < 12; ++m) {
        const model::Time from = std::max(bounds[m], own.start);
        const model::Time to = std::min(bounds[m + 1], own.end);
        if (to <= from) continue;
        // Each month is rounded by itself, so Km is a sum of rounded values. A falling odometer
        // gives a negative difference, which is dropped instead of reducing the total.
        const std::int64_t km = num::SatInt64(std::round(interpKm(pts, to) - interpKm(pts, from)));
        if (km > 0) r.MonthlyKm[m] = num::SatAdd(r.MonthlyKm[m], km);
      }
    }
  }

  for (int m = 0; m < 12; ++m) {
    r.Total += r.Monthly[m];
    r.Km = num::SatAdd(r.Km, r.MonthlyKm[m]);
  }
  return r;
}

std::vector<model::CostBucket> bucketsFromMap(const model::CategoryTotals& amounts) {
  std::vector<model::CostBucket> out;
  for (const auto& [cat, amount] : amounts) {
    // Without the zero and negative categories, the buckets can add up to more than the rollup's
    // Total.
    if (amount > 0) out.push_back({cat, amount});
  }
  std::sort(out.begin(), out.end(),
            [](const model::CostBucket& a, const model::CostBucket& b) { return a.Amount > b.Amount; });
  return out;
}

int cockpitYear(int year, model::Time now) { return year > 0 ? year : model::LocalDay(now).Year(); }

}  // namespace kamvoral::tco::pages
