// The read model of the vehicle feature: the vehicles a profile may see, each with its complete
// analysis, one vehicle with its analysis, and the records around a vehicle. The analysis is
// recomputed on every read; nothing is cached between calls.
//
// None of the reads checks access: callers decide the viewer's role with carRole first and
// treat a vehicle without a role as not found.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "features/tco/analysis.h"
#include "internal/base/result.h"
#include "internal/db/db.h"
#include "internal/model/records.h"

namespace kamvoral::tco {

// The label of a charging source that no longer exists or has no label.
inline constexpr std::string_view kUnnamedChargeSource = "Quelle";

class Queries {
 public:
  explicit Queries(std::shared_ptr<db::DB> db) : db_(std::move(db)) {}

  // Every vehicle the profile owns or that is shared with it, analysed with its owner's
  // parameters and with the profile's ViewerRole; newest purchase first. A vehicle whose owner
  // is not set belongs to "default". The records are read one statement per kind of record for
  // a group of vehicles at a time, not one per vehicle.
  Result<std::vector<CarAnalysis>> ListCarsWithAnalysis(std::string_view profile_id) const;
  // One vehicle analysed with its owner's parameters; ViewerRole stays empty.
  Result<CarAnalysis> GetCarWithAnalysis(std::string_view car_id) const;

  // The profile's vehicles and those shared with it, newest first.
  Result<std::vector<model::Car>> listCars(std::string_view profile_id) const;
  // A missing vehicle is an error that wraps the database's no-row error.
  Result<model::Car> getCar(std::string_view car_id) const;
  // The vehicle's journal, by date.
  Result<std::vector<model::Entry>> getEntries(std::string_view car_id) const;
  Result<model::Entry> GetEntry(std::string_view entry_id) const;
  // Charged kWh by charging source, largest first; never fails (labels that cannot be read
  // show as "Quelle").
  std::vector<model::ChargeMixEntry> chargeMix(const std::vector<model::Entry>& entries) const;

  // Records around a vehicle or profile; empty lists for none.
  Result<std::vector<model::RecurringCharge>> getRecurringCharges(std::string_view car_id) const;
  Result<model::RecurringCharge> GetRecurringCharge(std::string_view charge_id) const;
  Result<std::vector<model::ServiceInterval>> getServiceIntervals(std::string_view car_id) const;
  Result<model::ServiceInterval> GetServiceInterval(std::string_view interval_id) const;
  Result<std::vector<model::BatteryReading>> getBatteryReadings(std::string_view car_id) const;
  Result<std::vector<model::ServiceRecord>> getServiceRecords(std::string_view car_id) const;
  // Only the sources of exactly this profile, oldest first.
  Result<std::vector<model::ChargeSource>> ListChargeSources(std::string_view profile_id) const;
  // Newest share first.
  Result<std::vector<model::CarShare>> ListSharesForCar(std::string_view car_id) const;

  // The analysis parameters from a profile's settings (its own value, else the one of
  // "default", else the built-in fallback); never fail.
  model::DepreciationParams depreciationParams(std::string_view profile_id) const;
  double imputedInterestRate(std::string_view profile_id) const;
  bool inflationAdjust(std::string_view profile_id) const;
  AnalysisParams analysisParams(std::string_view profile_id) const;
  // The vehicle's owner; "default" when not set, when the vehicle does not exist or the query
  // fails.
  std::string ownerProfileID(std::string_view car_id) const;

 private:
  std::shared_ptr<db::DB> db_;
};

}  // namespace kamvoral::tco
