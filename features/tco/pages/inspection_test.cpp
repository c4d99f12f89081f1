/*
 * Checks the inspection dates and the badge drawn from them, from calendar arithmetic up to the
 * finished markup. DaysUntil, AddYears and AddMonths come first, then mfkComputeNextDue, which
 * builds on a last inspection, then mfkEffectiveDue, which picks one date among several sources,
 * and last the badge's label, class and visibility. Cases that depend on the present day pass the
 * fixed kNow, so the results don't change with the clock.
 */
#include "features/tco/pages/inspection.h"

#include <chrono>

#include <gtest/gtest.h>

#include "internal/ui/testing.h"

namespace kamvoral::tco::pages {
namespace {

using model::Date;
using ui::testing::Ctx;

Date D(int y, int m, int d) { return Date::FromCivil(y, m, d); }

// 10:00 UTC on 1 March 2025: inside the day, so a due date at 00:00 UTC is not a whole number
// of days away.
const model::Time kNow = model::Time(D(2025, 3, 1)) + std::chrono::hours(10);

// Leaves VehicleGroup, the inspection dates and IsHistorical at their defaults, so each test sets
// just what it is about. A model year of 0 stands for an unknown one.
model::Car Car(int model_year) {
  model::Car c;
  c.Make = "BMW";
  c.Model = "530d";
  c.ModelYear = model_year;
  return c;
}

// Whole days are cut toward zero, not floored: 12 hours past due is still 0, and 30 hours past is
// -1, not -2. The badge relies on this, since a date counts as overdue only from -1 on.
TEST(Inspection, DaysUntilTruncatesTowardZero) {
  model::Time due = D(2025, 3, 11);
  EXPECT_EQ(DaysUntil(kNow, due), 9);  // 9 days and 14 hours
  EXPECT_EQ(DaysUntil(due + std::chrono::hours(12), due), 0);
  EXPECT_EQ(DaysUntil(due + std::chrono::hours(30), due), -1);
  EXPECT_EQ(DaysUntil(due, due), 0);
}

// A day that the target month lacks runs over into the next month instead of being clamped to the
// month's end. 31 January plus one month is 31 February, which is 3 March in 2025 (28 days) and 2
// March in 2024 (29 days).
TEST(Inspection, CalendarArithmetic) {
  EXPECT_EQ(AddYears(D(2024, 2, 29), 1), D(2025, 3, 1));
  EXPECT_EQ(AddYears(D(2024, 2, 29), 4), D(2028, 2, 29));
  EXPECT_EQ(AddMonths(D(2025, 1, 31), 1), D(2025, 3, 3));
  EXPECT_EQ(AddMonths(D(2024, 1, 31), 1), D(2024, 3, 2));
  EXPECT_EQ(AddMonths(D(2024, 11, 15), 3), D(2025, 2, 15));
}

// The age that picks the period is the year of the last inspection minus the model year: 2022 -
// 2016 = 6 still gives 3 years, 2022 - 2015 = 7 gives 2. The truck rule comes before the
// historical one, so a historical truck stays at 1 year.
TEST(Inspection, NextDueAfterAnInspection) {
  struct Case {
    const char* name;
    int model_year;
    std::string group;
    bool historical;
    Date last;
    Date want;
  };
  const Case cases[] = {
      {"young car: 3 years", 2019, "car", false, D(2022, 5, 10), D(2025, 5, 10)},
      {"six years old: still 3", 2016, "car", false, D(2022, 5, 10), D(2025, 5, 10)},
      {"seven years old: 2", 2015, "car", false, D(2022, 5, 10), D(2024, 5, 10)},
      {"old car: 2 years", 2010, "car", false, D(2023, 5, 10), D(2025, 5, 10)},
      {"truck: 1 year", 2020, "truck", false, D(2024, 3, 1), D(2025, 3, 1)},
      {"historical truck: 1 year", 1970, "truck", true, D(2024, 3, 1), D(2025, 3, 1)},
      {"historical car: 6 years", 1970, "car", true, D(2024, 3, 1), D(2030, 3, 1)},
      {"leap day rolls to 1 March", 2010, "car", false, D(2024, 2, 29), D(2026, 3, 1)},
  };
  for (const auto& c : cases) {
    model::Car car = Car(c.model_year);
    car.VehicleGroup = c.group;
    car.IsHistorical = c.historical;
    EXPECT_EQ(mfkComputeNextDue(c.last, car), c.want) << c.name;
  }
}

// Adds one source at a time, weakest first; each new one must override those before it: estimate
// from the model year, date computed from the last inspection, stored next due date, convocation.
TEST(Inspection, EffectiveDueOrder) {
  model::Car car = Car(2021);
  // With nothing but a model year the estimate is 1 January five years on, or one year on for a
  // truck. An estimate alone doesn't make the badge visible.
  EXPECT_EQ(mfkEffectiveDue(car), D(2026, 1, 1));
  EXPECT_FALSE(MFKBadgeVisible(car));
  car.VehicleGroup = "truck";
  EXPECT_EQ(mfkEffectiveDue(car), D(2022, 1, 1));
  car.VehicleGroup = "car";

  car.MFKLastDate = D(2024, 6, 1);
  EXPECT_EQ(mfkEffectiveDue(car), D(2027, 6, 1));
  EXPECT_TRUE(MFKBadgeVisible(car));
  car.MFKNextDue = D(2025, 9, 1);
  EXPECT_EQ(mfkEffectiveDue(car), D(2025, 9, 1));
  car.MFKConvocationDate = D(2025, 4, 15);
  EXPECT_EQ(mfkEffectiveDue(car), D(2025, 4, 15));

  // Without a model year there is nothing to estimate from, so the due date is empty, the label is
  // blank and the class falls back to ok. A convocation alone is enough to show the badge.
  model::Car none = Car(0);
  EXPECT_EQ(mfkEffectiveDue(none), std::nullopt);
  EXPECT_EQ(MFKBadgeLabel(Ctx("de"), none, kNow), "");
  EXPECT_EQ(MFKBadgeClass(none, kNow), "car-status-mfk-ok");
  none.MFKConvocationDate = D(2025, 3, 2);
  EXPECT_TRUE(MFKBadgeVisible(none));
}

// Pins the limits: up to 90 whole days left is soon, 91 is ok, and below 0 is overdue. As kNow is
// 10:00, a date 92 days ahead has 91 whole days left, and yesterday's midnight is 34 hours past,
// hence -1.
TEST(Inspection, BadgeByDaysLeft) {
  struct Case {
    int days_from_today;  // the due date, in days from the day of kNow
    bool convocation;
    const char* lang;
    const char* label;
    const char* cls;
  };
  const Case cases[] = {
      {91, false, "de", "MFK bald fällig: 31.05.2025", "car-status-mfk-soon"},  // 90 days and 14 h
      {92, false, "de", "MFK OK bis 01.06.2025", "car-status-mfk-ok"},
      {92, false, "en", "MFK OK until 2025-06-01", "car-status-mfk-ok"},
      {0, false, "de", "MFK bald fällig: 01.03.2025", "car-status-mfk-soon"},  // 10 hours past
      {-1, false, "de", "MFK überfällig (28.02.2025)", "car-status-mfk-overdue"},
      {-1, false, "en", "MFK overdue (2025-02-28)", "car-status-mfk-overdue"},
      {11, true, "de", "📬 Aufgebot: 12.03.2025 (10 Tage)", "car-status-mfk-soon"},
      {2, true, "de", "📬 Aufgebot: 03.03.2025 (1 Tag)", "car-status-mfk-soon"},
      {2, true, "en", "📬 Convocation: 2025-03-03 (1 day)", "car-status-mfk-soon"},
      {200, true, "de", "📬 Aufgebot: 17.09.2025 (199 Tage)", "car-status-mfk-ok"},
      {-3, true, "de", "📬 Aufgebot 26.02.2025 – überfällig!", "car-status-mfk-overdue"},
  };
  for (const auto& c : cases) {
    model::Car car = Car(2018);
    Date due = D(2025, 3, 1).AddDays(c.days_from_today);
    // The stored date in 2030 would give another label and class, so a convocation case passes
    // only if the convocation is the date used.
    if (c.convocation) {
      car.MFKConvocationDate = due;
      car.MFKNextDue = D(2030, 1, 1);  // the convocation wins
    } else {
      car.MFKNextDue = due;
    }
    EXPECT_EQ(MFKBadgeLabel(Ctx(c.lang), car, kNow), c.label) << c.days_from_today << " " << c.lang;
    EXPECT_EQ(MFKBadgeClass(car, kNow), c.cls) << c.days_from_today;
  }
}

// Label and class work from the estimate too, although MFKBadgeVisible is false for such a car;
// whether to show the badge is a separate question.
TEST(Inspection, EstimateStillLabelsTheBadge) {
  model::Car car = Car(2021);  // estimate 1 January 2026
  EXPECT_EQ(MFKBadgeLabel(Ctx("de"), car, kNow), "MFK OK bis 01.01.2026");
  EXPECT_EQ(MFKBadgeClass(car, kNow), "car-status-mfk-ok");
}

TEST(Inspection, BadgeMarkupEscapes) {
  model::Car car = Car(2018);
  car.MFKNextDue = D(2025, 3, 20);
  html::Writer w;
  MFKBadge(w, Ctx("de"), car, kNow);
  EXPECT_EQ(w.Str(), "<span class=\"car-status-mfk-soon\">MFK bald fällig: 20.03.2025</span>");
}

}  // namespace
}  // namespace kamvoral::tco::pages
