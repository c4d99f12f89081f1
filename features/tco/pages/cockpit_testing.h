// Fixtures of the cockpit tests: a pinned time zone, journal entries, charges and analyses.
#pragma once

#include <cstdlib>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "features/tco/analysis.h"
#include "internal/model/date.h"

namespace kamvoral::tco::pages::testing {

// Sets TZ for the life of the object and restores the earlier zone after.
class ScopedTZ {
 public:
  explicit ScopedTZ(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old, had_ = true;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedTZ() {
    if (had_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::string old_;
  bool had_ = false;
};

// A test whose local time is Zurich's (UTC+1, UTC+2 in summer).
class ZurichTest : public ::testing::Test {
 protected:
  ScopedTZ tz_{"Europe/Zurich"};
};

inline model::Date D(int y, int m, int d) { return model::Date::FromCivil(y, m, d); }

inline model::Entry E(model::Date date, std::string category, double amount, std::int64_t km = 0) {
  model::Entry e;
  e.ID = category + "-" + model::FormatDate(date);
  e.Date = date;
  e.Category = std::move(category);
  e.Amount = amount;
  e.Km = km;
  return e;
}

inline model::RecurringCharge Charge(std::string category, double amount, std::string period) {
  model::RecurringCharge c;
  c.ID = category;
  c.Category = std::move(category);
  c.Amount = amount;
  c.Period = std::move(period);
  return c;
}

// The analysis of a vehicle with the given records at `now` (default parameters).
inline CarAnalysis Analyze(std::string id, std::vector<model::Entry> entries, model::Time now,
                           std::vector<model::RecurringCharge> charges = {}) {
  model::Car car;
  car.ID = id;
  car.Make = "Make";
  car.Model = id;
  for (model::Entry& e : entries) e.CarID = id;
  return AnalyzeCarWithParams(std::move(car), std::move(entries), std::move(charges), AnalysisParams{}, {}, now);
}

}  // namespace kamvoral::tco::pages::testing
