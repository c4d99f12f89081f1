/*
 * Orders and ranks analysed cars by a figure picked with a text key. One table maps keys to
 * getters, and every function here reads its figure through the same lookup, so a displayed figure
 * and a sort by its key agree. The sorts work on copies and leave the caller's list as it was.
 */
#include "features/tco/sort.h"

#include <algorithm>

namespace kamvoral::tco {

namespace {

using Figure = double (*)(const CarAnalysis&);

struct SortKey {
  std::string_view key;
  Figure figure;
};

// The first entry is also the fallback for unknown keys, so its place matters; the order of the
// others does not.
constexpr SortKey kFigures[] = {
    {"adj_cost_per_km", [](const CarAnalysis& a) { return a.AdjCostPerKm; }},
    {"adj_vehicle_cost_per_km", [](const CarAnalysis& a) { return a.AdjVehicleCostPerKm; }},
    {"adj_total_per_km", [](const CarAnalysis& a) { return a.AdjTotalPerKm; }},
    {"adj_cost_per_km_economic", [](const CarAnalysis& a) { return a.AdjCostPerKmEconomic; }},
    {"adj_total_per_km_economic", [](const CarAnalysis& a) { return a.AdjTotalPerKmEconomic; }},
    {"cost_per_km", [](const CarAnalysis& a) { return a.CostPerKm; }},
    {"vehicle_cost_per_km", [](const CarAnalysis& a) { return a.VehicleCostPerKm; }},
    {"total_per_km", [](const CarAnalysis& a) { return a.TotalPerKm; }},
    {"fuel_cost_per_km", [](const CarAnalysis& a) { return a.FuelCostPerKm; }},
    {"total_cost", [](const CarAnalysis& a) { return a.TotalCost; }},
    {"buy_price", [](const CarAnalysis& a) { return a.BuyPrice; }},
    {"service_total", [](const CarAnalysis& a) { return a.WorkshopTotal; }},
    {"repair_total", [](const CarAnalysis& a) { return a.WorkshopRepairTotal; }},
    {"cost_per_day", [](const CarAnalysis& a) { return a.CostPerDay; }},
    {"km_driven", [](const CarAnalysis& a) { return static_cast<double>(a.KmDriven); }},
    {"years_held", [](const CarAnalysis& a) { return a.YearsHeld; }},
    {"buy_date",
     [](const CarAnalysis& a) {
       // A car without a purchase entry gets 0, which SortCarsAll treats as having no figure.
       const model::Entry* buy = a.BuyEntry();
       if (buy == nullptr) return 0.0;
       // Whole seconds since the epoch; a day's instant is 00:00 UTC, so this is exact.
       return static_cast<double>(model::Time(buy->Date).UnixMicros() / 1'000'000);
     }},
};

// Matches the key exactly, letter case included; an empty or unknown key yields adj_cost_per_km.
Figure Lookup(std::string_view key) {
  for (const auto& k : kFigures) {
    if (k.key == key) return k.figure;
  }
  return kFigures[0].figure;
}

}  // namespace

double SortFigure(const CarAnalysis& a, std::string_view key) { return Lookup(key)(a); }

std::vector<CarAnalysis> SortCars(const std::vector<CarAnalysis>& cars, std::string_view key,
                                  bool descending) {
  Figure f = Lookup(key);
  std::vector<CarAnalysis> out = cars;
  // Cars with equal figures may come out in any order, and zeros are sorted like other numbers.
  std::sort(out.begin(), out.end(), [&](const CarAnalysis& a, const CarAnalysis& b) {
    return descending ? f(a) > f(b) : f(a) < f(b);
  });
  return out;
}

std::vector<CarAnalysis> SortCarsAll(const std::vector<CarAnalysis>& cars, std::string_view key,
                                     bool descending) {
  Figure f = Lookup(key);
  std::vector<CarAnalysis> out = cars;
  std::stable_sort(out.begin(), out.end(), [&](const CarAnalysis& a, const CarAnalysis& b) {
    double fa = f(a);
    double fb = f(b);
    // Zero goes last in both directions: 5, 0, 3 becomes 3, 5, 0 ascending and 5, 3, 0 descending.
    // This test must precede the next one: two zeros then compare as equal and keep their input
    // order, where the reverse would put each before the other and break the sort's ordering rule.
    if (fa == 0) return false;
    if (fb == 0) return true;
    return descending ? fa > fb : fa < fb;
  });
  return out;
}

// Cars with no distance driven are dropped, so the result can be shorter than the input. Rank 1 is
// the lowest figure whatever the key, and equal figures still get different ranks.
std::vector<CarAnalysis> RankCarsBy(const std::vector<CarAnalysis>& cars, std::string_view key) {
  std::vector<CarAnalysis> driven;
  for (const auto& c : cars) {
    if (c.KmDriven > 0) driven.push_back(c);
  }
  std::vector<CarAnalysis> ranked = SortCars(driven, key, false);
  for (std::size_t i = 0; i < ranked.size(); i++) ranked[i].Rank = static_cast<std::int64_t>(i + 1);
  return ranked;
}

}  // namespace kamvoral::tco
