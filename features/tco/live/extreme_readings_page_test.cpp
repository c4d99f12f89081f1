// Every page over odometer readings at the ends of the 64-bit range: a reading is stored as
// entered (any whole km), so the figures built from it must stay within range and the pages load.
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "features/tco/live/testing.h"
#include "internal/model/date.h"

namespace kamvoral::tco {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

class ExtremeReadings : public testing::RouterFixture {
 protected:
  // A car bought last year with fills, a workshop visit, an oil interval, two booklet visits and
  // a battery reading, beside a second car: every page and tab has figures to build from the readings.
  void SetUp() override {
    RouterFixture::SetUp();
    year = model::LocalDay(model::Now()).Year();
    const std::string last = std::to_string(year - 1);
    Car("c1");
    Entry({.id = "buy", .car = "c1", .date = last + "-01-10", .category = "buy", .amount = 20000, .km = 10000});
    Entry({.id = "f1", .car = "c1", .date = last + "-03-01", .category = "fuel", .amount = 80, .km = 12000,
           .quantity = 40, .unit = "L"});
    Entry({.id = "f2", .car = "c1", .date = last + "-06-01", .category = "fuel", .amount = 90, .km = 15000,
           .quantity = 45, .unit = "L"});
    Entry({.id = "w1", .car = "c1", .date = last + "-09-01", .category = "werkstatt", .amount = 400, .km = 18000});
    Exec("INSERT INTO service_intervals (id, car_id, item, every_km, every_months, last_km, last_date) "
         "VALUES ('iv', 'c1', 'oil', 15000, 12, 18000, ?)",
         {last + "-09-01"});
    Exec("INSERT INTO service_records (id, car_id, date, performed_km, scheduled_km, catalog_items) VALUES "
         "('s1', 'c1', ?, 11000, 10000, '[\"oil\"]'), ('s2', 'c1', ?, 18000, 17000, '[\"oil\"]')",
         {last + "-02-01", last + "-09-01"});
    Exec("INSERT INTO battery_readings (id, car_id, date, km, soh_pct, source) "
         "VALUES ('b1', 'c1', ?, 16000, 97, 'obd')",
         {last + "-07-01"});
    // A second car, so that the fleet's figures add up readings of more than one.
    Car("c2");
    Entry({.id = "buy2", .car = "c2", .date = last + "-02-01", .category = "buy", .amount = 15000, .km = 5000});
  }

  // The pages and tabs that answer anything but 200.
  std::vector<std::string> Failing() {
    std::vector<std::string> targets = {"/", "/?year=" + std::to_string(year - 1), "/fahrzeuge", "/vergleich",
                                        "/termine", "/fahrzeug/c1"};
    for (const char* tab : {"overview", "journal", "energie", "fixkosten", "wartung", "serviceheft", "batterie"}) {
      targets.push_back(std::string("/fahrzeug/c1?tab=") + tab);
    }
    std::vector<std::string> failing;
    for (const std::string& t : targets) {
      if (Get(t).status != 200) failing.push_back(t);
    }
    return failing;
  }

  int year = 0;
};

TEST_F(ExtremeReadings, TheLargestOdometerSaveStillLoadsEveryPage) {
  for (const char* car : {"c1", "c2"}) {
    ASSERT_EQ(Do("POST", std::string("/api/cars/") + car + "/odometer", "{\"km\":" + std::to_string(kMax) + "}").status,
              204);
  }
  EXPECT_EQ(Failing(), std::vector<std::string>{});
}

struct StoredReading {
  const char* name;
  std::string sql;
};

class StoredExtremeReadings : public ExtremeReadings, public ::testing::WithParamInterface<StoredReading> {};

TEST_P(StoredExtremeReadings, StillLoadEveryPage) {
  Exec(GetParam().sql);
  EXPECT_EQ(Failing(), std::vector<std::string>{});
}

const std::string kMaxText = std::to_string(kMax);
const std::string kMinText = std::to_string(kMin);

INSTANTIATE_TEST_SUITE_P(
    Readings, StoredExtremeReadings,
    ::testing::Values(
        StoredReading{"CurrentKm", "UPDATE cars SET current_km = " + kMaxText},
        StoredReading{"PurchaseKmBelowZero", "UPDATE entries SET km = " + kMinText + " WHERE id = 'buy'"},
        StoredReading{"FillDistance", "UPDATE entries SET distance = " + kMaxText + " WHERE category = 'fuel'"},
        StoredReading{"IntervalLastKm", "UPDATE service_intervals SET last_km = " + kMaxText},
        StoredReading{"IntervalLastKmBelowZero", "UPDATE service_intervals SET last_km = " + kMinText},
        StoredReading{"BookletVisitBelowZero", "UPDATE service_records SET performed_km = " + kMinText +
                                                   " WHERE id = 's2'"},
        StoredReading{"BookletVisitsApart", "UPDATE service_records SET performed_km = CASE id WHEN 's1' THEN " +
                                                kMinText + " ELSE " + kMaxText + " END"}),
    [](const ::testing::TestParamInfo<StoredReading>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kamvoral::tco
