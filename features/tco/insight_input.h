// What the insight narrative of a vehicle is made from: one vehicle's analysis turned into ranked
// cost drivers, mileage and cost bands, consumption against the rating, charging prices, battery
// health, damage repairs and its place in the fleet. Every judgement word a narrative may voice
// (low, high, above, …) is decided here by fixed thresholds, never by the AI service.
//
// The record is the only data the AI narrative receives (as JSON, InsightInputJSON); its first
// driver is what the rule-based text states when no AI text is at hand. Pure functions: no
// database, no clock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "features/tco/analysis.h"
#include "internal/base/result.h"
#include "internal/i18n/localizer.h"
#include "internal/model/date.h"
#include "internal/model/records.h"

namespace kamvoral::tco {

// One candidate block of costs over the whole holding period.
struct costDriver {
  std::string Key;     // depreciation, fixed, energy, workshop or capital
  double CHF = 0;      // the total over the holding period
  double PerYear = 0;  // CHF ÷ years held; 0 when no time was held
  double Share = 0;    // fraction of the sum of the five candidates; 0 when that sum is not positive
};

// Measured consumption of one energy stream against the vehicle's rating.
struct consumptionInfo {
  std::string Category;  // fuel or electricity
  std::string Unit;      // "L/100km", "kWh/100km"
  double Measured = 0;
  double Rated = 0;     // 0 when the vehicle has no rating for the category
  std::string VsRated;  // above, below, on-par; empty without a rating
  std::string Level;    // economical, average, thirsty, high; empty with a rating
};

// One charging source of the charge mix with its price.
struct chargeSourceInfo {
  std::string Label;
  double SharePct = 0;   // percentage of the charged kWh
  double ChfPerKwh = 0;  // 0 when no source carries the label
};

struct insightInput {
  std::vector<costDriver> Drivers;  // largest first; written as [] when empty
  double AgeYears = 0;
  double YearsHeld = 0;
  std::int64_t KmPerYear = 0;
  std::string MileageLevel;  // low, average, high, or empty
  std::string Drivetrain;    // ev, phev, hybrid, ice
  std::vector<consumptionInfo> Consumption;  // written as null when empty
  double TotalPerKm = 0;     // inflation-adjusted, with imputed interest
  double TotalPerMonth = 0;
  std::string CostLevel;     // low, moderate, high, or empty
  double ResidualShare = 0;
  std::string BatterySoH;    // above, below, or empty
  std::vector<chargeSourceInfo> Charging;  // electric and plug-in hybrid only; null when empty
  std::string ChargePriceLevel;            // cheap, moderate, expensive, or empty
  bool HasDamage = false;
  double DamageCHF = 0;
  bool IsSold = false;
  std::int64_t FleetRank = 0;  // 0 when unranked
  std::int64_t FleetSize = 0;
  std::string Locale;          // de, fr, it, en
};

// The record of one vehicle. `sources` are the profile's charging sources (oldest first, may be
// empty), `currency` the viewer's default currency code, `now` the moment it is built for.
insightInput buildInsightInput(const std::vector<model::ChargeSource>& sources, std::int64_t fleet_size,
                               std::string_view locale, std::string_view currency, const CarAnalysis& a,
                               model::Time now);

// The positive cost drivers, largest first; equal amounts keep the order depreciation, fixed,
// energy, workshop, capital.
std::vector<costDriver> rankDrivers(const CarAnalysis& a);

// One entry per energy stream with a measured consumption, in the analysis's order.
std::vector<consumptionInfo> consumptionInfos(const CarAnalysis& a);

// The charge mix priced by the sources of the same label (the later source wins a shared label),
// and the price level of the kWh that could be priced: cheap below 0.20, expensive above 0.40,
// else moderate; empty when nothing could be priced.
std::pair<std::vector<chargeSourceInfo>, std::string> chargingInfos(const std::vector<model::ChargeMixEntry>& mix,
                                                                    const std::vector<model::ChargeSource>& sources);

// Years of 8766 hours since 1 January of the model year; 0 for no model year and never below 0.
double vehicleAge(int model_year, model::Time now);

// The record as JSON, keys in the order of the struct. Fails on a figure that JSON cannot hold
// (not a number, infinite): "json: unsupported value: NaN".
Result<std::string> InsightInputJSON(const insightInput& in);

// The rule-based narrative: the largest driver and its share, "Grösster Kostenblock: Wertverlust
// (63 %).", in the localizer's language; empty when there is no driver.
std::string heuristicNarrative(const i18n::Localizer& loc, const insightInput& in);

}  // namespace kamvoral::tco
