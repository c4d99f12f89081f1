/*
 * Checks how tyre sets are rebuilt from tagged journal entries and how wear follows from tread
 * readings. Small builders make entries with one tag each, and the tests hand them to
 * DeriveTyreSets together with a closing odometer value. The replay orders them by date and
 * creation time, sums the distance between swaps and passes the tread readings of each set on to
 * computeTyreWear. That function is also called directly, so its window and projection can be
 * tested without a replay. Results are read by position, which relies on the mounted set coming
 * first and the rest following by label.
 */
#include "internal/model/tyres.h"

#include <gtest/gtest.h>

#include "internal/model/catalog.h"

namespace kamvoral::model {
namespace {

using namespace std::chrono_literals;

// Entries are numbered in the order they were created.
Entry Tagged(int created, Date date, std::int64_t km, ServiceItemTag tag) {
  Entry e;
  e.ID = "e" + std::to_string(created);
  e.Date = date;
  e.Km = km;
  e.Category = "werkstatt";
  // The number becomes seconds after the entry's date, so entries of one date replay in the order
  // of their numbers.
  e.CreatedAt = Time(date) + std::chrono::seconds(created);
  e.ServiceItems = {std::move(tag)};
  return e;
}
// The defaults mean "not given": an empty DOT code leaves the purchase date as the age, and a
// tread of 0 adds no reading.
Entry Purchase(int created, Date date, std::int64_t km, std::string set, std::string dot = "", double tread = 0) {
  return Tagged(created, date, km, {.Item = "tires", .Set = std::move(set), .DOT = std::move(dot), .TreadMm = tread});
}
// The odometer value does two jobs: it ends the period of the set mounted before and starts that
// of the new one.
Entry Swap(int created, Date date, std::int64_t km, std::string mounted) {
  return Tagged(created, date, km, {.Item = "seasonal_swap", .Mounted = std::move(mounted)});
}
Date D(int y, int m, int d) { return Date::FromCivil(y, m, d); }

TEST(DeriveTyreSetsTest, WorkedExampleSummerAndWinter) {
  // Given out of order; the purchase and the first swap share a date and order by creation.
  std::vector<Entry> entries = {
      Swap(3, D(2023, 10, 28), 16000, "Winter"),
      Swap(2, D(2023, 6, 10), 10000, "Sommer"),
      Purchase(1, D(2023, 6, 10), 10000, "Sommer", "2318"),
      {.Category = "fuel", .Amount = 90, .Km = 12000},  // untagged entries play no part
  };
  // The second entry is earlier than the first, so the single pass stops there and a fresh replay
  // runs over sorted pointers.
  auto sets = DeriveTyreSets(entries, 20000);
  // ASSERT rather than EXPECT, since the indexing below would run out of bounds on a shorter
  // result.
  ASSERT_EQ(sets.size(), 2u);

  EXPECT_EQ(sets[0].Label, "Winter");
  EXPECT_TRUE(sets[0].Active);
  // Mounted at 16000 and still on at the end: 20000 - 16000 = 4000.
  EXPECT_EQ(sets[0].Km, 4000);
  EXPECT_TRUE(sets[0].KmKnown);
  EXPECT_FALSE(sets[0].HasAge);  // never bought through a tag

  EXPECT_EQ(sets[1].Label, "Sommer");
  EXPECT_FALSE(sets[1].Active);
  // Mounted at 10000 and taken off by the winter swap: 16000 - 10000 = 6000.
  EXPECT_EQ(sets[1].Km, 6000);
  EXPECT_TRUE(sets[1].KmKnown);
  EXPECT_TRUE(sets[1].HasAge);
  EXPECT_TRUE(sets[1].AgeFromDOT);
  EXPECT_FALSE(sets[1].AgePreTwoK);
  EXPECT_EQ(sets[1].AgeDate, D(2018, 6, 4));  // DOT 2318 = week 23 of 2018 (WWYY)
}

TEST(DeriveTyreSetsTest, NoTagsNoSets) {
  EXPECT_TRUE(DeriveTyreSets({}, 1000).empty());
  EXPECT_TRUE(DeriveTyreSets({Tagged(1, D(2024, 1, 1), 100, {.Item = "oil"}),
                              Tagged(2, D(2024, 2, 1), 200, {.Item = "seasonal_swap"})},  // no set mounted
                             1000)
                  .empty());
}

TEST(DeriveTyreSetsTest, SetsBoughtButNeverSwapped) {
  auto one = DeriveTyreSets({Purchase(1, D(2022, 4, 1), 5000, "Ganzjahr")}, 30000);
  ASSERT_EQ(one.size(), 1u);
  // With a single set and no swap, that set is taken to be the mounted one. Its distance stays
  // unknown all the same, because no swap says where it began.
  EXPECT_TRUE(one[0].Active);
  EXPECT_EQ(one[0].Km, 0);
  EXPECT_FALSE(one[0].KmKnown);
  EXPECT_TRUE(one[0].HasAge);
  EXPECT_FALSE(one[0].AgeFromDOT);
  EXPECT_EQ(one[0].AgeDate, D(2022, 4, 1));

  auto two = DeriveTyreSets({Purchase(1, D(2022, 4, 1), 5000, "Sommer"), Purchase(2, D(2022, 10, 1), 9000, "Winter")},
                            30000);
  ASSERT_EQ(two.size(), 2u);
  // With two sets and no swap nothing tells which one is on the car, so neither is active.
  EXPECT_FALSE(two[0].Active);
  EXPECT_FALSE(two[1].Active);
  EXPECT_EQ(two[0].Label, "Sommer");  // by label
}

TEST(DeriveTyreSetsTest, MissingOrFallingReadingsBreakTheKm) {
  // A swap at km 0 breaks the set it dismounts and the one it mounts.
  auto sets = DeriveTyreSets({Swap(1, D(2023, 4, 1), 10000, "Sommer"), Swap(2, D(2023, 10, 1), 0, "Winter"),
                              Swap(3, D(2024, 4, 1), 20000, "Sommer")},
                             25000);
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets[0].Label, "Sommer");
  EXPECT_TRUE(sets[0].Active);
  // The last period alone would give 25000 - 20000 = 5000, but one broken period makes the whole
  // total unknown and it is reset to 0.
  EXPECT_EQ(sets[0].Km, 0);
  EXPECT_FALSE(sets[0].KmKnown);
  EXPECT_EQ(sets[1].Label, "Winter");
  EXPECT_EQ(sets[1].Km, 0);
  EXPECT_FALSE(sets[1].KmKnown);

  // An end km below the mounting odometer breaks the mounted set.
  sets = DeriveTyreSets({Swap(1, D(2023, 4, 1), 10000, "Sommer")}, 9000);
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_TRUE(sets[0].Active);
  EXPECT_FALSE(sets[0].KmKnown);
  EXPECT_EQ(sets[0].Km, 0);
}

TEST(DeriveTyreSetsTest, LabelsMatchFoldedAndShowAsFirstWritten) {
  auto sets = DeriveTyreSets({Purchase(1, D(2023, 3, 1), 1000, "  Winter  Räder "), Swap(2, D(2023, 3, 2), 1000, "winter räder"),
                              Swap(3, D(2023, 5, 1), 4000, "WINTER   RÄDER")},
                             6000);
  ASSERT_EQ(sets.size(), 1u);
  // Only the outer blanks are trimmed; the double blank inside and the capitals stay as first
  // written.
  EXPECT_EQ(sets[0].Label, "Winter  Räder");
  // Swapping to the set already mounted closes one period and opens the next: 4000 - 1000 = 3000,
  // then 6000 - 4000 = 2000.
  EXPECT_EQ(sets[0].Km, 5000);
  EXPECT_TRUE(sets[0].KmKnown);
  // The bytes C2 A0 are a no-break space. It counts as white space, so together with the blank
  // after it only one blank remains.
  EXPECT_EQ(normalizeSetLabel("\tWINTER\xC2\xA0 Räder\n"), "winter räder");
}

TEST(DeriveTyreSetsTest, LatestPurchaseGivesTheAge) {
  auto sets = DeriveTyreSets({Purchase(1, D(2020, 5, 1), 1000, "Sommer", "1520"),
                              Purchase(2, D(2024, 5, 1), 40000, "Sommer", "478"),
                              // Dated before the latest purchase: the age stays.
                              Purchase(3, D(2022, 5, 1), 20000, "Sommer", "0922")},
                             45000);
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_TRUE(sets[0].AgeFromDOT);
  EXPECT_TRUE(sets[0].AgePreTwoK);
  // The replay runs 2020, 2022, 2024, and the latest purchase decides even though its tyres are
  // the oldest. Code 478 has three digits: week 47 of 1998.
  EXPECT_EQ(sets[0].AgeDate, isoWeekStart(1998, 47));

  // A later purchase without a readable DOT code falls back to its own date.
  sets = DeriveTyreSets({Purchase(1, D(2020, 5, 1), 1000, "Sommer", "1520"), Purchase(2, D(2024, 5, 1), 40000, "Sommer", "n/a")},
                        45000);
  // The DOT age of the earlier purchase is dropped, not kept, when the later code cannot be read.
  EXPECT_FALSE(sets[0].AgeFromDOT);
  EXPECT_EQ(sets[0].AgeDate, D(2024, 5, 1));
}

TEST(DeriveTyreSetsTest, TreadReadingsFromPurchaseTags) {
  auto sets = DeriveTyreSets({Purchase(1, D(2021, 1, 1), 10000, "Sommer", "", 8.0),
                              Purchase(2, D(2022, 1, 1), 20000, "Sommer", "", 6.0),
                              Purchase(3, D(2023, 1, 1), 0, "Sommer", "", 5.0),  // no odometer: no reading
                              Purchase(4, D(2024, 1, 1), 30000, "Sommer", "", 0)},  // no depth: no reading
                            30000);
  ASSERT_EQ(sets.size(), 1u);
  // Had the depth of 0 at 30000 km counted as a reading, it would be the last one and this would
  // be 0.
  EXPECT_DOUBLE_EQ(sets[0].LastTreadMm, 6.0);
  EXPECT_TRUE(sets[0].WearKnown);
  // From 8.0 to 6.0 mm over 10000 km is 0.2 mm per 1000 km; the 3.0 mm left above the limit then
  // last 15000 km.
  EXPECT_DOUBLE_EQ(sets[0].WearMmPer1000, 0.2);
  EXPECT_EQ(sets[0].ProjectedRemainingKm, 15000);
}

TEST(ComputeTyreWearTest, WorkedExampleRiseStartsTheWindow) {
  TyreSet set;
  // Given unsorted; sorted by km the rise at 25000 km marks new tyres.
  computeTyreWear(set, {{35000, 6.0}, {10000, 8.0}, {25000, 8.5}, {20000, 6.0}});
  EXPECT_DOUBLE_EQ(set.LastTreadMm, 6.0);
  EXPECT_TRUE(set.WearKnown);
  // The window runs from 8.5 mm at 25000 km to 6.0 mm at 35000 km, so 2.5 mm in 10000 km. Measured
  // from the first reading it would be a misleading 0.08.
  EXPECT_DOUBLE_EQ(set.WearMmPer1000, 0.25);
  EXPECT_EQ(set.ProjectedRemainingKm, 12000);  // (6.0 − 3.0) / 0.25 × 1000
}

TEST(ComputeTyreWearTest, NoWearWithoutAFall) {
  struct Case {
    const char* name;
    std::vector<treadPoint> points;
    double last;
  };
  // In the first three rows the window starts at the last reading and has no length; in the flat
  // row it has length but no fall.
  for (const Case& c : {
           Case{"single point", {{10000, 7.0}}, 7.0},
           Case{"only rises", {{10000, 5.0}, {20000, 6.0}, {30000, 7.5}}, 7.5},
           Case{"rise at the last point", {{10000, 8.0}, {20000, 6.0}, {30000, 8.0}}, 8.0},
           Case{"flat", {{10000, 6.0}, {20000, 6.0}}, 6.0},
       }) {
    TyreSet set;
    computeTyreWear(set, c.points);
    // The last tread is stored before the wear checks can return early, so it is filled even when
    // the wear stays unknown.
    EXPECT_DOUBLE_EQ(set.LastTreadMm, c.last) << c.name;
    EXPECT_FALSE(set.WearKnown) << c.name;
    EXPECT_EQ(set.ProjectedRemainingKm, 0) << c.name;
  }
  TyreSet none;
  // An empty list returns before the last element is read and leaves the set untouched.
  computeTyreWear(none, {});
  EXPECT_EQ(none.LastTreadMm, 0);
}

TEST(ComputeTyreWearTest, SmallRiseIsMeasurementNoiseAndWornTyresProjectNothing) {
  TyreSet set;
  // The rise of 0.05 mm is within the 0.1 mm allowed, so the window still starts at 10000 km.
  computeTyreWear(set, {{10000, 8.0}, {20000, 8.05}, {30000, 2.5}});
  EXPECT_TRUE(set.WearKnown);
  EXPECT_DOUBLE_EQ(set.WearMmPer1000, (8.0 - 2.5) / 20000 * 1000);
  EXPECT_EQ(set.ProjectedRemainingKm, 0);  // already below 3.0 mm
}

TEST(TyreSetTest, AgeMonths) {
  TyreSet set{.HasAge = true, .AgeDate = D(2023, 1, 1)};
  EXPECT_NEAR(set.AgeMonths(Time(D(2023, 1, 1).AddDays(365))), 11.99, 0.005);
  // Months have a fixed 30.44 days, so 365 days come to just under 12.
  EXPECT_DOUBLE_EQ(set.AgeMonths(Time(D(2023, 1, 1).AddDays(365))), 365 / 30.44);
  // The date is still set, but HasAge alone decides whether it is used.
  set.HasAge = false;
  EXPECT_EQ(set.AgeMonths(Time(D(2030, 1, 1))), 0);
}

}  // namespace
}  // namespace kamvoral::model
