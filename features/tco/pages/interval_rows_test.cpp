/*
 * Checks the interval texts on their own, then whole rows for a car with no stored intervals, then
 * rows set beside the reminders built from the same analysis. The last test reuses its analysis
 * and changes it midway, so its later checks depend on the earlier assignments.
 */
#include "features/tco/pages/interval_rows.h"

#include <gtest/gtest.h>

#include "features/tco/pages/due_testing.h"
#include "features/tco/pages/reminders.h"
#include "internal/ai/request_layers.h"
#include "internal/ui/testing.h"

namespace kamvoral::tco::pages {
namespace {

using namespace testing;  // NOLINT: the due-date fixtures
using ui::testing::Ctx;

// The language changes digit grouping and date order, while "Mt." and "nicht erfasst" stay the
// same. A part that is unknown or zero leaves no stray separator.
TEST(IntervalRows, Texts) {
  EXPECT_EQ(everyText(Ctx("de"), 15000, 12), "15'000 km · 12 Mt.");
  EXPECT_EQ(everyText(Ctx("en"), 15000, 12), "15,000 km · 12 Mt.");
  EXPECT_EQ(everyText(Ctx("fr"), 0, 24), "24 Mt.");
  EXPECT_EQ(everyText(Ctx("de"), 0, 0), "—");
  EXPECT_EQ(lastDoneText(Ctx("de"), 98000, true, D(2024, 3, 1), true), "98'000 km · 01.03.2024");
  EXPECT_EQ(lastDoneText(Ctx("en"), 0, false, D(2024, 3, 1), true), "2024-03-01");
  EXPECT_EQ(lastDoneText(Ctx("en"), 0, false, D(2024, 3, 1), false), "nicht erfasst");
}

// With no stored interval the car gets four starter rows in a fixed order, each with an empty ID.
TEST(IntervalRows, StarterIntervalsOfAPetrolCar) {
  CarAnalysis a = Analysis("c1");
  a.Car.DrivingStyle = 1.0;
  // This one workshop entry supplies the last oil change, so the oil row can be computed while
  // brake fluid stays unknown.
  a.Entries = {E(D(2024, 6, 1), "werkstatt", 112000, "Ölwechsel und Filter")};
  auto rows = CarIntervalRows(Ctx("de"), a, kNow);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].Item, "oil");
  EXPECT_EQ(rows[0].ID, "");
  EXPECT_FALSE(rows[0].Stored);
  EXPECT_EQ(rows[0].Label, "Ölwechsel (inkl. Ölfilter)");
  EXPECT_EQ(rows[0].EveryText, "15'000 km · 12 Mt.");  // the period as stored, not stretched
  EXPECT_EQ(rows[0].LastDoneText, "112'000 km · 01.06.2024");
  // 19'500 km at motorway style: 11'500 left.
  EXPECT_EQ(rows[0].Detail, "geschätzt: in 11'500 km oder in 91 Tagen");
  // The distance is 112'000 + 19'500 - 120'000 = 11'500 km; the time limit is 1 June 2025, twelve
  // months after the entry.
  EXPECT_EQ(rows[0].Status, "ok");

  EXPECT_EQ(rows[1].Item, "brake_fluid");
  EXPECT_EQ(rows[1].LastDoneText, "nicht erfasst");
  EXPECT_EQ(rows[1].Detail, "—");
  EXPECT_EQ(rows[1].Status, "unknown");
  EXPECT_EQ(rows[2].Item, "cabin_filter");
  EXPECT_EQ(rows[3].Item, "tires");
}

TEST(IntervalRows, AgreeWithTheReminders) {
  CarAnalysis a = Analysis("c1");
  // The third interval has no period at all: it keeps its row but yields no reminder, hence three
  // rows against two reminders.
  a.ServiceIntervals = {Interval("i1", "oil", 15000, 12, 118000, D(2024, 4, 10)),
                        Interval("i2", "brake_fluid", 0, 24, std::nullopt, D(2023, 2, 26)),
                        Interval("i3", "tires", 0, 0)};
  auto rows = CarIntervalRows(Ctx("de"), a, kNow);
  auto reminders = BuildReminders(Ctx("de"), {a}, kNow);
  ASSERT_EQ(rows.size(), 3u);
  ASSERT_EQ(reminders.size(), 2u);
  // Reminders come soonest first: brake fluid, then oil.
  EXPECT_EQ(rows[1].Detail, reminders[0].Detail);
  // 26 February 2023 plus 24 months is 26 February 2025, already past.
  EXPECT_EQ(rows[1].Status, "overdue");
  EXPECT_EQ(rows[0].Detail, reminders[1].Detail);
  EXPECT_EQ(rows[0].Status, reminders[1].Status);
  EXPECT_TRUE(rows[0].Stored);
  EXPECT_EQ(rows[0].ID, "i1");
  EXPECT_EQ(rows[0].LastDoneText, "118'000 km · 10.04.2024");
  EXPECT_EQ(rows[2].EveryText, "—");
  EXPECT_EQ(rows[2].Status, "unknown");

  // Sold vehicles, trailers and switched-off kinds keep their rows.
  a.IsSold = true;
  a.Car.VehicleGroup = "trailer";
  a.ServiceIntervals = {Interval("i4", "tires", 10000, 0, 115000)};
  http::Context off = Ctx("de");
  // Reminders of this kind are switched off in the context, yet the row must still be computed.
  ai::WithDisabledReminderKinds(off, {"service"});
  rows = CarIntervalRows(off, a, kNow);
  ASSERT_EQ(rows.size(), 1u);
  // 115'000 + 10'000 - 120'000 leaves 5'000 km; without a month period the detail has no time
  // part.
  EXPECT_EQ(rows[0].Detail, "geschätzt: in 5'000 km");
  EXPECT_EQ(rows[0].Status, "ok");
}

}  // namespace
}  // namespace kamvoral::tco::pages
