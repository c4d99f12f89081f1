// Small fixtures for the due-date tests: a fixed "now", dates, and analyses built by hand with
// just the fields the reminders read. Header only, for test binaries.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "features/tco/analysis.h"
#include "internal/http/context.h"
#include "internal/model/date.h"

namespace kamvoral::tco::pages::testing {

inline model::Date D(int y, int m, int d) { return model::Date::FromCivil(y, m, d); }

// 10:00 UTC on 1 March 2025: a due date at 00:00 UTC is then never a whole number of days away.
inline const model::Time kNow = model::Time(D(2025, 3, 1)) + std::chrono::hours(10);
inline model::Date Today(int plus_days = 0) { return D(2025, 3, 1).AddDays(plus_days); }

// An unsold petrol car held for 1000 days, 20'000 km driven, odometer at 120'000 km.
inline CarAnalysis Analysis(std::string id, std::string nickname = "") {
  CarAnalysis a;
  a.Car.ID = std::move(id);
  a.Car.Make = "VW";
  a.Car.Model = "Golf";
  a.Car.ModelYear = 2018;
  a.Car.Drivetrain = "benzin";
  if (!nickname.empty()) a.Car.Nickname = std::move(nickname);
  a.KmStart = 100000;
  a.KmEnd = 120000;
  a.KmDriven = 20000;
  a.DaysHeld = 1000;
  return a;
}

inline model::Entry E(model::Date date, std::string category, std::int64_t km, std::string description = "",
                      std::vector<model::ServiceItemTag> tags = {}) {
  model::Entry e;
  e.Date = date;
  e.Category = std::move(category);
  e.Km = km;
  e.Description = std::move(description);
  e.ServiceItems = std::move(tags);
  return e;
}

inline model::ServiceInterval Interval(std::string id, std::string item, std::int64_t km, int months,
                                       std::optional<std::int64_t> last_km = std::nullopt,
                                       std::optional<model::Date> last_date = std::nullopt) {
  model::ServiceInterval s;
  s.ID = std::move(id);
  s.Item = std::move(item);
  s.EveryKm = km;
  s.EveryMonths = months;
  s.LastKm = last_km;
  s.LastDate = last_date;
  return s;
}

inline model::RecurringCharge Charge(std::string category, std::string period, std::optional<model::Date> start,
                                     std::optional<model::Date> end = std::nullopt) {
  model::RecurringCharge c;
  c.Category = std::move(category);
  c.Period = std::move(period);
  c.StartDate = start;
  c.EndDate = end;
  return c;
}

}  // namespace kamvoral::tco::pages::testing
