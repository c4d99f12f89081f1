#include "features/tco/analysis.h"

#include <algorithm>
#include <cmath>

#include "features/tco/energy.h"
#include "internal/base/saturate.h"
#include "internal/model/vocab.h"

namespace kamvoral::tco {

namespace {

namespace cat = model::category;
namespace role = model::role;

std::map<int, double> BuildInflationRates() {
  return {
      {2000, 0.015},  {2001, 0.010},  {2002, 0.006},  {2003, 0.006},  {2004, 0.008},
      {2005, 0.012},  {2006, 0.011},  {2007, 0.007},  {2008, 0.024},  {2009, -0.005},
      {2010, 0.007},  {2011, 0.002},  {2012, -0.007}, {2013, -0.002}, {2014, 0.000},
      {2015, -0.011}, {2016, -0.004}, {2017, 0.005},  {2018, 0.009},  {2019, 0.004},
      {2020, -0.007}, {2021, 0.006},  {2022, 0.028},  {2023, 0.021},  {2024, 0.011},
      {2025, 0.003},
  };
}

}  // namespace

// Built once on first use and only read afterwards.
const std::map<int, double>& annualInflationRates() {
  static const std::map<int, double> rates = BuildInflationRates();
  return rates;
}

double InflationFactorFrom(int mid_year) {
  const auto& rates = annualInflationRates();
  double factor = 1;
  int first = mid_year + 1;
  // Years before the table all count the default rate; a far-off year costs no long loop.
  const int table_start = rates.begin()->first;
  if (first < table_start) {
    factor = std::pow(1 + kDefaultInflationRate, table_start - first);
    first = table_start;
  }
  for (int y = first; y <= kInflationReferenceYear; y++) {
    auto it = rates.find(y);
    factor *= 1 + (it != rates.end() ? it->second : kDefaultInflationRate);
  }
  return factor;
}

double yearsBetween(model::Time from, model::Time to) {
  double hours = model::HoursBetween(from, to);
  return hours < 0 ? 0 : hours / model::kHoursPerYear;
}

CarAnalysis AnalyzeCarWithParams(model::Car car, std::vector<model::Entry> entries,
                                 std::vector<model::RecurringCharge> charges,
                                 const AnalysisParams& params,
                                 std::vector<model::BatteryReading> readings, model::Time now) {
  CarAnalysis a;
  a.Car = std::move(car);
  a.Entries = std::move(entries);
  auto by_date = [](const model::Entry& x, const model::Entry& y) { return x.Date < y.Date; };
  // The read model hands the journal over in date order already.
  if (!std::is_sorted(a.Entries.begin(), a.Entries.end(), by_date)) {
    std::sort(a.Entries.begin(), a.Entries.end(), by_date);
  }
  const auto& sorted = a.Entries;

  // Purchase and sale: the first of each in date order.
  for (std::size_t i = 0; i < sorted.size(); i++) {
    if (!a.BuyIndex && sorted[i].Category == cat::kBuy) a.BuyIndex = i;
    if (!a.SellIndex && sorted[i].Category == cat::kSell) a.SellIndex = i;
  }
  const model::Entry* buy = a.BuyEntry();
  const model::Entry* sell = a.SellEntry();
  a.IsSold = sell != nullptr;

  // Odometer. Without a sale or a current reading the vehicle ends at the last entry that read
  // the odometer: km 0 is an entry without a reading (a wiper blade bought at the shop).
  a.KmStart = buy ? buy->Km : 0;
  auto last_read = std::find_if(sorted.rbegin(), sorted.rend(), [](const model::Entry& e) { return e.Km > 0; });
  if (sell) {
    a.KmEnd = sell->Km;
  } else if (a.Car.CurrentKm) {
    a.KmEnd = *a.Car.CurrentKm;
  } else if (last_read != sorted.rend()) {
    a.KmEnd = last_read->Km;
  } else {
    a.KmEnd = a.KmStart;
  }
  a.KmDriven = std::max<std::int64_t>(0, num::SatSub(a.KmEnd, a.KmStart));

  // Ownership window and its length.
  model::Time start = buy ? model::Time(buy->Date) : !sorted.empty() ? model::Time(sorted.front().Date) : now;
  model::Time end = sell ? model::Time(sell->Date) : now;
  a.YearsHeld = yearsBetween(start, end);
  double hours = model::HoursBetween(start, end);
  a.DaysHeld = hours > 0 ? static_cast<std::int64_t>(std::trunc(hours / model::kHoursPerDay)) : 0;

  // Sums by accounting role; entries after the sale count too.
  for (const auto& e : sorted) {
    auto r = e.Role();
    if (r == role::kCapitalIn) {
      a.BuyPrice += e.Amount;
      a.VehicleCostTotal += e.Amount;
    } else if (r == role::kCapitalOut) {
      a.SellPrice += e.Amount;
      a.VehicleCostTotal -= e.Amount;
    } else if (r == role::kOperating) {
      a.VehicleCostTotal += e.Amount;
      if (e.Category == cat::kWerkstatt) {
        a.WorkshopTotal += e.Amount;
        if (e.IsRepairFlavored()) a.WorkshopRepairTotal += e.Amount;
      } else if (e.Category == cat::kUpgrade) {
        a.UpgradeTotal += e.Amount;
      }
    }
  }

  // Recurring charges accrued over the window; a category stays in the map even at 0.
  for (const auto& c : charges) {
    a.FixedByCategory[c.Category] += c.PerYear() * c.ActiveYears(start, end);
  }
  for (const auto& [category, amount] : a.FixedByCategory) a.FixedCostsTotal += amount;
  a.Charges = std::move(charges);

  // Current value, also for a sold vehicle.
  a.SellEstimate = model::EstimateSellPrice(a.Car, a.BuyPrice, readings, end, params.Depreciation);
  a.BatteryReadings = std::move(readings);
  const bool has_estimate = a.SellEstimate.HasValue && a.SellEstimate.Value > 0;

  const double net_vehicle_cost =
      (!a.IsSold && has_estimate) ? a.VehicleCostTotal - a.SellEstimate.Value : a.VehicleCostTotal;
  a.TotalCost = a.FixedCostsTotal + a.VehicleCostTotal;

  // Imputed interest on the average of the capital at the start and at the end.
  const double end_value = a.IsSold ? a.SellPrice : has_estimate ? a.SellEstimate.Value : a.BuyPrice;
  a.DepreciationParams = params.Depreciation;
  a.ImputedInterestRate = params.ImputedRate;
  a.ImputedCapitalCost = 0.5 * (end_value + a.BuyPrice) * params.ImputedRate * a.YearsHeld;

  const double km_per_day =
      a.DaysHeld > 0 ? static_cast<double>(a.KmDriven) / static_cast<double>(a.DaysHeld) : 0;

  EnergyResult energy = computeEnergy(sorted, a.KmStart, a.KmEnd, a.KmDriven, start, km_per_day,
                                      params.DefaultFuelPrice, params.DefaultElecPrice, end, a.Car);
  a.FuelCost = energy.Total;
  a.EnergyByCategory = std::move(energy.ByCategory);
  a.EnergyStreams = std::move(energy.Streams);
  a.FuelActual = energy.Fuel.Actual;
  a.FuelGap = energy.Fuel.Gap;
  a.MeasuredConsumption = energy.Fuel.MeasuredConsumption;

  if (a.KmDriven > 0) {
    const double km = static_cast<double>(a.KmDriven);
    a.CostPerKm = (net_vehicle_cost + a.FixedCostsTotal) / km;
    a.VehicleCostPerKm = net_vehicle_cost / km;
    a.FixedCostPerKm = a.FixedCostsTotal / km;
    a.FuelCostPerKm = a.FuelCost / km;
    a.ImputedCapitalCostPerKm = a.ImputedCapitalCost / km;
    a.TotalPerKm = a.CostPerKm + a.FuelCostPerKm;
  }
  if (a.DaysHeld > 0) {
    const double days = static_cast<double>(a.DaysHeld);
    a.CostPerDay = a.TotalCost / days;
    a.ImputedCapitalCostPerDay = a.ImputedCapitalCost / days;
  }

  // Only the per-kilometre figures are brought to reference-year prices.
  a.InflationMidYear = (start.UTCDate().Year() + end.UTCDate().Year()) / 2;
  a.InflationFactor = params.InflationAdjust ? InflationFactorFrom(a.InflationMidYear) : 1;
  a.AdjVehicleCostPerKm = a.VehicleCostPerKm * a.InflationFactor;
  a.AdjCostPerKm = a.CostPerKm * a.InflationFactor;
  a.AdjTotalPerKm = a.TotalPerKm * a.InflationFactor;
  a.AdjImputedCapitalCostPerKm = a.ImputedCapitalCostPerKm * a.InflationFactor;
  a.AdjCostPerKmEconomic = a.AdjCostPerKm + a.AdjImputedCapitalCostPerKm;
  a.AdjTotalPerKmEconomic = a.AdjTotalPerKm + a.AdjImputedCapitalCostPerKm;
  return a;
}

}  // namespace kamvoral::tco
