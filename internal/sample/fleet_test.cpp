/*
 * Checks the random generator, the day slots and the generated entry lists, mostly against real
 * rows of the fleet table, so many expected numbers change when a row does. Tests fetch a row by
 * id through Sample and hand it to BuildEntries; edge cases alter a copy first. Vehicles still
 * owned run up to the fixed kNow, which keeps their lists repeatable. Index arithmetic on a list
 * relies on insertion order: purchase, hand-written entries, workshop entries, fills, sale.
 */
#include "internal/sample/fleet.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace kamvoral::sample {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;

// An unknown id records a failure but still returns the first row, so the calling test goes on
// with the wrong vehicle instead of crashing. The reference points into the shared table; a test
// that changes fields must take a copy.
const CarSpec& Sample(std::string_view id) {
  for (const auto& s : Fleet()) {
    if (s.id == id) return s;
  }
  ADD_FAILURE() << "no sample vehicle " << id;
  return Fleet().front();
}

// A fixed "now" so the spans of the vehicles still owned do not move under the tests.
const model::Time kNow = model::Time(*model::ParseDate("2026-12-21")) + std::chrono::hours(15);

std::vector<std::string> Descriptions(const std::vector<SeedEntry>& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(e.description);
  return out;
}

// True when v is a multiple of 1/scale, within rounding noise. With scale 10, 12.3 becomes 123 and
// passes, while 12.34 becomes 123.4, is 0.4 away from a whole number and fails.
bool HasDecimals(double v, int scale) {
  return std::fabs(v * scale - std::round(v * scale)) < 1e-6;
}

// Hashes of fixed inputs pin the function down: a vehicle's generator is seeded from the hash of
// its id, so a changed hash would change the generated sample data.
TEST(Fnv1a64, KnownValues) {
  EXPECT_EQ(Fnv1a64(""), 0xcbf29ce484222325ull);
  EXPECT_EQ(Fnv1a64("a"), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(Fnv1a64("foobar"), 0x85944171f73967e8ull);
}

TEST(Generator, DrawsStayInRangeAndCoverIt) {
  Generator rng = Generator::ForVehicle("saab");
  // The bounds mix powers of two with other numbers, and 1, where 0 is the one legal result. Even
  // for 64, 2000 draws give about 31 per value, enough to expect each value to be seen.
  for (uint64_t n : {1ull, 2ull, 3ull, 7ull, 11ull, 64ull}) {
    std::set<uint64_t> seen;
    for (int i = 0; i < 2000; ++i) {
      uint64_t v = rng.Below(n);
      ASSERT_LT(v, n);
      seen.insert(v);
    }
    EXPECT_EQ(seen.size(), n) << "bound " << n;
  }
  // Both start at the opposite end of the range, so the first draw replaces them.
  double lo = 1, hi = 0;
  for (int i = 0; i < 5000; ++i) {
    double u = rng.Real();
    ASSERT_GE(u, 0.0);
    ASSERT_LT(u, 1.0);
    lo = std::min(lo, u);
    hi = std::max(hi, u);
  }
  EXPECT_LT(lo, 0.01);
  EXPECT_GT(hi, 0.99);
}

TEST(Generator, SameVehicleSameSequenceOtherVehicleAnother) {
  Generator a = Generator::ForVehicle("r12"), b = Generator::ForVehicle("r12");
  Generator c = Generator::ForVehicle("q4etron");
  bool differs = false;
  for (int i = 0; i < 16; ++i) {
    uint64_t x = a.Uint64();
    EXPECT_EQ(x, b.Uint64());
    // Two different sequences may agree on single outputs, so one mismatch in sixteen draws is
    // enough.
    differs |= x != c.Uint64();
  }
  EXPECT_TRUE(differs);
}

TEST(SlotDay, StaysInsideTheSpan) {
  // The tight cases matter most: with 2 days the sole permitted day is 1, so all sixteen items
  // must share it, and 100 items over 30 days must repeat days. Day 0 and the last day stay free
  // for purchase and sale.
  struct Case {
    int64_t n, days;
  } cases[] = {{1, 2}, {16, 2}, {16, 10}, {2, 365}, {12, 1968}, {100, 30}};
  for (const auto& c : cases) {
    Generator rng(1, 2);
    for (int64_t i = 0; i < c.n; ++i) {
      for (int rep = 0; rep < 20; ++rep) {
        int64_t d = SlotDay(rng, i, c.n, c.days);
        ASSERT_GE(d, 1) << c.n << " over " << c.days;
        ASSERT_LE(d, c.days - 1) << c.n << " over " << c.days;
      }
    }
  }
  // With room enough, the i-th slot lies within one jitter of its even share of the span.
  Generator rng(3, 4);
  for (int64_t i = 0; i < 4; ++i) {
    int64_t d = SlotDay(rng, i, 4, 1000);
    // The even shares of 1000 days among 4 items are days 200, 400, 600 and 800, since the divisor
    // is n + 1; each may be off by up to 200.
    EXPECT_NEAR(static_cast<double>(d), 1000.0 * static_cast<double>(i + 1) / 5, 200.0);
  }
}

TEST(BuildEntries, SoldVehicleWithoutGeneratedEntries) {
  auto list = BuildEntries(Sample("pug"), kNow);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].date, "2009-05-15");
  EXPECT_EQ(list[0].category, "buy");
  EXPECT_EQ(list[0].description, "Kauf");
  EXPECT_EQ(list[0].amount, 5500);
  EXPECT_EQ(list[0].km, 117720);
  EXPECT_EQ(list[1].date, "2012-04-30");
  EXPECT_EQ(list[1].category, "sell");
  EXPECT_EQ(list[1].description, "Verkauf");
  EXPECT_EQ(list[1].amount, 450);
  EXPECT_EQ(list[1].km, 178000);
}

TEST(BuildEntries, HandWrittenEntryFollowsThePurchase) {
  auto list = BuildEntries(Sample("merct1"), kNow);
  // Purchase, one hand-written entry, nine generated ones and the sale.
  ASSERT_EQ(list.size(), 1u + 1u + 9u + 1u);
  const SeedEntry& e = list[1];
  EXPECT_EQ(e.date, "2021-05-01");
  EXPECT_EQ(e.description, "Wohnmobilausbau (Möbel, Küche, Sanitär, Elektrik)");
  EXPECT_EQ(e.category, "upgrade");
  EXPECT_EQ(e.amount, 71500);
  EXPECT_EQ(e.km, 17770);
  EXPECT_FALSE(e.quantity.has_value());
  EXPECT_EQ(e.unit, "");
  EXPECT_FALSE(e.distance.has_value());
  EXPECT_EQ(list.back().description, "Verkauf");
}

// Every generated workshop entry of every vehicle: a multiple of 5 inside the vehicle's range,
// a category of its weight table, a phrase of that category, a date inside the holding period
// and a km reading between purchase and sale.
TEST(BuildEntries, WorkshopEntriesOfTheWholeFleet) {
  for (const CarSpec& s : Fleet()) {
    SCOPED_TRACE(s.id);
    auto list = BuildEntries(s, kNow);
    // Purchase, hand-written entries, workshop entries, fills, sale.
    const size_t from = 1 + s.fixed.size();
    const size_t count = static_cast<size_t>(s.workshopCount);
    const size_t fills = static_cast<size_t>(s.energyFillCount);
    // This has to stop the test on a mismatch, because the slice below would otherwise run past
    // the end of the list.
    ASSERT_EQ(list.size(), from + count + fills + (s.own.sold ? 1 : 0));
    std::vector<SeedEntry> shop(list.begin() + static_cast<ptrdiff_t>(from),
                                list.begin() + static_cast<ptrdiff_t>(from + count));
    const std::string last = s.own.sold ? s.own.sellDate : "2026-12-21";
    const int64_t end_km = s.own.sold ? s.own.sellKm : s.own.nowKm;
    for (const auto& e : shop) {
      EXPECT_EQ(std::fmod(e.amount, 5.0), 0.0) << e.amount;
      EXPECT_GE(e.amount, s.workshopCostMin);
      EXPECT_LE(e.amount, s.workshopCostMax);
      // Dates are compared as text, which orders them correctly because YYYY-MM-DD puts the year
      // first and pads with zeros. Both bounds are strict: no workshop visit on the day of
      // purchase or on the last day.
      EXPECT_GT(e.date, s.own.buyDate);
      EXPECT_LT(e.date, last);
      EXPECT_GE(e.km, s.own.buyKm);
      EXPECT_LE(e.km, end_km);
      const CategoryPhrases* phrases = nullptr;
      for (const auto& p : s.workshopPhrases) {
        if (p.category == e.category) phrases = &p;
      }
      // Stops before the pointer is used. It also demands that a table row has phrases for each
      // workshop category drawn, although BuildEntries itself can do without them.
      ASSERT_NE(phrases, nullptr) << e.category;
      EXPECT_THAT(phrases->phrases, Contains(e.description));
    }
  }
}

TEST(BuildEntries, PhrasesOfACategoryCycleThroughTheShuffledList) {
  // Nine entries over one category with two phrases: they alternate, all of them used.
  CarSpec s = Sample("e30");
  s.workshopCount = 9;
  s.workshopCategoryWeights = {{"other", 1}};
  s.workshopPhrases = {{"other", {"A", "B"}}};
  auto list = BuildEntries(s, kNow);
  ASSERT_EQ(list.size(), 11u);
  // Index 0 is the purchase and index 10 the sale, so the pairs compared run from 1 and 2 up to 8
  // and 9, which leaves both out.
  for (size_t i = 1; i + 1 < 10; ++i) EXPECT_NE(list[i].description, list[i + 1].description);
  // A category without phrases is described by its own name.
  s.workshopPhrases = {};
  list = BuildEntries(s, kNow);
  EXPECT_EQ(list[1].description, "other");
}

TEST(BuildEntries, FuelFillsOfTheMotorcycle) {
  const CarSpec& s = Sample("r12");
  auto list = BuildEntries(s, kNow);
  ASSERT_EQ(list.size(), 1u + 2u + 6u);
  // The fills start at index 3, after the purchase and two other entries.
  for (size_t i = 3; i < list.size(); ++i) {
    const SeedEntry& e = list[i];
    SCOPED_TRACE(e.date);
    EXPECT_EQ(e.description, "Tanken");
    EXPECT_EQ(e.category, "fuel");
    EXPECT_EQ(e.unit, "L");
    EXPECT_GT(e.date, "2024-04-01");
    EXPECT_LT(e.date, "2026-12-21");
    EXPECT_GE(e.km, 50);
    EXPECT_LE(e.km, 4200);
    ASSERT_TRUE(e.quantity.has_value());
    EXPECT_GE(*e.quantity, 12.0);
    EXPECT_LE(*e.quantity, 16.0);
    EXPECT_TRUE(HasDecimals(*e.quantity, 10)) << *e.quantity;
    // The amount comes from the already rounded quantity, at 1.70 per litre and rounded to cents:
    // 12.3 L cost 20.91.
    EXPECT_DOUBLE_EQ(e.amount, std::round(1.70 * *e.quantity * 100) / 100);
    EXPECT_TRUE(HasDecimals(e.amount, 100)) << e.amount;
    ASSERT_TRUE(e.distance.has_value());
    // The distance is what the fill would cover at the rated 5.5 L per 100 km, in whole
    // kilometres: 12 L give 218.18, stored as 218.
    EXPECT_EQ(*e.distance, std::llround(*e.quantity / 5.5 * 100));
  }
}

TEST(BuildEntries, ChargingSessionsOfTheElectricCar) {
  auto list = BuildEntries(Sample("q4etron"), kNow);
  int fills = 0;
  for (const auto& e : list) {
    if (e.category != "electricity") continue;
    ++fills;
    EXPECT_EQ(e.description, "Laden (zuhause)");
    EXPECT_EQ(e.unit, "kWh");
    EXPECT_GE(*e.quantity, 25.0);
    EXPECT_LE(*e.quantity, 45.0);
    EXPECT_TRUE(HasDecimals(e.amount, 100)) << e.amount;
    // The same rule with the electric rating of 18.5 kWh per 100 km: 25 kWh give 135.
    EXPECT_EQ(*e.distance, std::llround(*e.quantity / 18.5 * 100));
  }
  EXPECT_EQ(fills, 10);
}

TEST(BuildEntries, EdgesOfTheSpan) {
  CarSpec s = Sample("530d");
  // No rated consumption: fills without a distance.
  s.fuelConsumptionL100km = 0;
  for (const auto& e : BuildEntries(s, kNow)) {
    if (e.category == "fuel") {
      EXPECT_FALSE(e.distance.has_value());
    }
  }
  // Sold the day after buying: too short a span for anything generated.
  s = Sample("530d");
  s.own.sold = true;
  // A span of one day is below the two days SlotDay needs, so just the purchase and the sale
  // remain.
  s.own.sellDate = "2021-08-02";
  s.own.sellKm = 130100;
  EXPECT_THAT(Descriptions(BuildEntries(s, kNow)), ElementsAre("Kauf", "Verkauf"));
  // The odometer never moved: no fills, but workshop entries still.
  s = Sample("530d");
  s.own.nowKm = s.own.buyKm;
  auto list = BuildEntries(s, kNow);
  EXPECT_EQ(list.size(), 1u + 6u);
  // A purchase date that does not parse: nothing at all.
  s.own.buyDate = "2021-13-01";
  // Month 13 makes the date invalid, and without a start day there is no span to place entries in.
  EXPECT_TRUE(BuildEntries(s, kNow).empty());
}

// Each pair of calls must start its random sequence afresh; state kept between calls would make
// the second list differ.
TEST(BuildEntries, SameDayGivesTheSameEntries) {
  for (const CarSpec& s : Fleet()) {
    auto a = BuildEntries(s, kNow), b = BuildEntries(s, kNow);
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
      EXPECT_EQ(a[i].date, b[i].date);
      EXPECT_EQ(a[i].description, b[i].description);
      EXPECT_EQ(a[i].amount, b[i].amount);
    }
  }
}

TEST(Fleet, TableShape) {
  const auto& f = Fleet();
  ASSERT_EQ(f.size(), 11u);
  std::vector<std::string> ids;
  for (const auto& s : f) ids.push_back(s.id);
  EXPECT_THAT(ids, ElementsAre("pug", "saab", "e30", "9000", "9-5", "e61", "merct1", "alpina",
                               "530d", "q4etron", "r12"));
  for (const auto& s : f) {
    SCOPED_TRACE(s.id);
    if (!s.vin.empty()) {
      EXPECT_EQ(s.vin.size(), 17u);
    }
    if (!s.licensePlate.empty()) {
      // Searching backwards from position 0 can match only at the start, so this is a prefix test.
      EXPECT_EQ(s.licensePlate.rfind("BE ", 0), 0u);
    }
    EXPECT_TRUE(s.nickname.empty());
  }
}

}  // namespace
}  // namespace kamvoral::sample
