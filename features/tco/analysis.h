// The cost of ownership of one vehicle: sums of its journal by accounting role, the recurring
// charges over the ownership window, the estimated current value, energy with the estimated cost
// of uncovered kilometres, imputed interest on the capital tied up, per-kilometre and per-day
// figures, and the per-kilometre figures in prices of the reference year.
//
// Computed on every read and never stored. Amounts are in the vehicle's currency, unrounded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/model/booklet.h"
#include "internal/model/date.h"
#include "internal/model/records.h"
#include "internal/model/value.h"

namespace kamvoral::tco {

// The year whose prices the adjusted figures are expressed in.
inline constexpr int kInflationReferenceYear = 2026;
// The rate of every year the inflation table does not list.
inline constexpr double kDefaultInflationRate = 0.015;

// The settings that steer one analysis; they come from the vehicle owner's settings.
struct AnalysisParams {
  model::DepreciationParams Depreciation;
  double ImputedRate = 0;       // imputed interest per year as a fraction (0.03 = 3 %)
  bool InflationAdjust = false;
  double DefaultFuelPrice = 0;  // per litre, for estimated fuel without a price; 0 = none
  double DefaultElecPrice = 0;  // per kWh, likewise for electricity
};

// One vehicle with its figures.
struct CarAnalysis {
  model::Car Car;
  std::vector<model::Entry> Entries;  // sorted by date ascending
  double BuyPrice = 0;
  double SellPrice = 0;
  double WorkshopTotal = 0;
  double WorkshopRepairTotal = 0;  // workshop entries tagged with wear or damage
  double UpgradeTotal = 0;
  double VehicleCostTotal = 0;  // purchases − sales + operating entries
  std::int64_t KmStart = 0;
  std::int64_t KmEnd = 0;
  std::int64_t KmDriven = 0;
  double YearsHeld = 0;
  std::int64_t DaysHeld = 0;
  double FuelCost = 0;  // every energy stream, fills plus estimated gaps
  double FuelActual = 0;
  double FuelGap = 0;
  double MeasuredConsumption = 0;
  model::CategoryTotals EnergyByCategory;
  std::vector<model::EnergyStream> EnergyStreams;
  std::vector<model::ChargeMixEntry> ChargeMix;
  std::vector<model::ServiceInterval> ServiceIntervals;
  std::vector<model::ServiceRecord> ServiceRecords;
  std::optional<model::BookletAudit> BookletAudit;
  std::vector<model::BatteryReading> BatteryReadings;
  double FixedCostsTotal = 0;
  model::CategoryTotals FixedByCategory;
  std::vector<model::RecurringCharge> Charges;
  double TotalCost = 0;  // fixed charges + vehicle cost; neither energy nor resale value
  double CostPerKm = 0;
  double CostPerDay = 0;
  double VehicleCostPerKm = 0;
  double FixedCostPerKm = 0;
  double FuelCostPerKm = 0;
  double TotalPerKm = 0;
  // Positions in Entries of the first purchase and the first sale; indexes rather than
  // pointers so that copies of the analysis stay valid.
  std::optional<std::size_t> BuyIndex;
  std::optional<std::size_t> SellIndex;
  bool IsSold = false;
  model::SellPriceEstimate SellEstimate;
  model::DepreciationParams DepreciationParams;
  double ImputedInterestRate = 0;
  double ImputedCapitalCost = 0;
  double ImputedCapitalCostPerKm = 0;
  double ImputedCapitalCostPerDay = 0;
  int InflationMidYear = 0;
  double InflationFactor = 1;
  double AdjVehicleCostPerKm = 0;
  double AdjCostPerKm = 0;
  double AdjTotalPerKm = 0;
  double AdjImputedCapitalCostPerKm = 0;
  double AdjCostPerKmEconomic = 0;
  double AdjTotalPerKmEconomic = 0;
  std::int64_t Rank = 0;   // 1-based place in a ranking; 0 when not ranked
  std::string ViewerRole;  // owner, editor, viewer or empty

  // The first purchase and sale entries in date order; nullptr when there is none.
  const model::Entry* BuyEntry() const { return BuyIndex ? &Entries[*BuyIndex] : nullptr; }
  const model::Entry* SellEntry() const { return SellIndex ? &Entries[*SellIndex] : nullptr; }

  bool IsElectric() const { return model::IsElectric(EnergyByCategory); }
  bool CanEdit() const { return model::CanEdit(ViewerRole); }
  bool CanAdmin() const { return model::CanAdmin(ViewerRole); }
  bool IsShared() const { return model::IsShared(ViewerRole); }
  double TaxPlusInsPerYear() const { return model::TaxPlusInsPerYear(FixedCostsTotal, YearsHeld); }
};

// The analysis of one vehicle. Entries may come in any order (the result keeps a sorted copy);
// charges and readings are copied into the result. `now` ends the window of an unsold vehicle
// and starts the window of a vehicle without entries. Never fails.
// The records are taken by value: a caller that no longer needs them moves them in, any other
// caller's lists stay as they were.
CarAnalysis AnalyzeCarWithParams(model::Car car, std::vector<model::Entry> entries,
                                 std::vector<model::RecurringCharge> charges,
                                 const AnalysisParams& params,
                                 std::vector<model::BatteryReading> readings,
                                 model::Time now = model::Now());

// Years of 8766 hours from `from` to `to`; 0 when `to` lies before `from`.
double yearsBetween(model::Time from, model::Time to);

// Annual inflation rates by calendar year, as fractions; years not listed count 0.015.
const std::map<int, double>& annualInflationRates();

// The factor that brings prices of the middle year to prices of 2026: the product of
// (1 + rate) over every year after the middle year up to and including 2026; 1 from 2026 on.
double InflationFactorFrom(int mid_year);

}  // namespace kamvoral::tco
