// The analysis parameters of a vehicle come from its owner's settings, never from the profile
// looking at it, so that a shared vehicle shows the same figures to everyone.
#include <cmath>

#include "features/tco/queries.h"
#include "features/tco/rows.h"
#include "internal/settings/settings.h"

namespace kamvoral::tco {

namespace {

// Built-in values for settings that are missing or do not read as a number.
constexpr double kFallbackYear1Drop = 0.2;
constexpr double kFallbackAnnualRate = 0.1;
constexpr double kFallbackEVFactor = 1.25;
constexpr double kFallbackImputedRate = 0.03;

// A number that is not finite ("nan", "inf") counts as unreadable: it would turn every figure of
// the vehicle into NaN.
double Number(const settings::Store& s, std::string_view key, double fallback) {
  auto v = s.GetFloat(key);
  return v && std::isfinite(*v) ? *v : fallback;
}

}  // namespace

model::DepreciationParams Queries::depreciationParams(std::string_view profile_id) const {
  settings::Store s(db_, profile_id);
  return model::DepreciationParams{
      .Year1Drop = Number(s, "depreciation_year1_drop", kFallbackYear1Drop),
      .AnnualRate = Number(s, "depreciation_annual_rate", kFallbackAnnualRate),
      .EVFactor = Number(s, "depreciation_ev_factor", kFallbackEVFactor),
  };
}

double Queries::imputedInterestRate(std::string_view profile_id) const {
  return Number(settings::Store(db_, profile_id), "imputed_interest_rate", kFallbackImputedRate);
}

bool Queries::inflationAdjust(std::string_view profile_id) const {
  // Off only for exactly "false"; any other text, or none, leaves it on.
  auto v = settings::Store(db_, profile_id).Get("inflation_adjust");
  return !(v && *v == "false");
}

AnalysisParams Queries::analysisParams(std::string_view profile_id) const {
  settings::Store s(db_, profile_id);
  AnalysisParams p;
  p.DefaultFuelPrice = Number(s, "default_fuel_price", 0);
  p.DefaultElecPrice = Number(s, "default_electricity_price", 0);
  p.Depreciation = depreciationParams(profile_id);
  p.ImputedRate = imputedInterestRate(profile_id);
  p.InflationAdjust = inflationAdjust(profile_id);
  return p;
}

std::string Queries::ownerProfileID(std::string_view car_id) const {
  auto row = db_->QueryRow("SELECT owner_profile_id FROM cars WHERE id = ?", {car_id});
  if (!row) return OwnerOf(std::nullopt);
  return OwnerOf(row->OptText(0));
}

}  // namespace kamvoral::tco
