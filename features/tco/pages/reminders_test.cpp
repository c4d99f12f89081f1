/*
 * Checks the reminder rules on small analyses made by shared fixtures and against a fixed clock,
 * kNow, which is 1 March 2025 at 10:00. The helpers for status, season and payment dates are
 * called directly; the rest goes through BuildReminders, with With picking out the reminders of
 * one rule by icon. Because the clock stands at ten in the morning, a date n days ahead counts as
 * n - 1 full days, which explains many of the expected numbers.
 */
#include "features/tco/pages/reminders.h"

#include <chrono>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "features/tco/pages/due_testing.h"
#include "features/tco/pages/inspection.h"
#include "internal/ai/request_layers.h"
#include "internal/ui/testing.h"

namespace kamvoral::tco::pages {
namespace {

using namespace testing;  // NOLINT: the due-date fixtures
using ::testing::ElementsAre;
using ui::testing::Ctx;

// The reminders drawn with one icon, as (days, detail) pairs.
std::vector<std::pair<std::int64_t, std::string>> With(const std::vector<Reminder>& rs, std::string_view icon) {
  // The order of the input is kept, so ElementsAre also checks the sorting.
  std::vector<std::pair<std::int64_t, std::string>> out;
  for (const Reminder& r : rs) {
    if (r.Icon == icon) out.emplace_back(r.DueInDays, r.Detail);
  }
  return out;
}

TEST(Reminders, StatusFollowsTheHorizon) {
  http::Context plain = Ctx("de");
  http::Context zero = Ctx("de");
  ai::WithReminderHorizon(zero, 0);
  http::Context sixty = Ctx("de");
  ai::WithReminderHorizon(sixty, 60);
  struct Case {
    const http::Context* ctx;
    std::int64_t days;
    std::string_view want;
  };
  // The rows sit on both edges of each horizon: 30 and 31 days by default, 60 and 61 with the
  // stored value.
  const Case cases[] = {{&plain, -1, "overdue"}, {&plain, 0, "soon"}, {&plain, 25, "soon"}, {&plain, 30, "soon"},
                        {&plain, 31, "ok"},      {&zero, 31, "ok"},    {&sixty, 45, "soon"}, {&sixty, 60, "soon"},
                        {&sixty, 61, "ok"}};
  for (const auto& c : cases) EXPECT_EQ(reminderStatus(*c.ctx, c.days), c.want) << c.days;

  EXPECT_EQ(reminderStatusClass("soon"), "car-status-mfk-soon");
  EXPECT_EQ(reminderStatusClass("overdue"), "car-status-mfk-overdue");
  // "unknown" has no branch of its own and takes the fallback, here and in the label below.
  EXPECT_EQ(reminderStatusClass("unknown"), "car-status-mfk-ok");
  EXPECT_EQ(reminderStatusLabel(Ctx("de"), "soon"), "bald fällig");
  EXPECT_EQ(reminderStatusLabel(Ctx("en"), "overdue"), "overdue");
  EXPECT_EQ(reminderStatusLabel(Ctx("de"), "unknown"), "OK");
}

TEST(Reminders, InspectionPaymentsAndOrder) {
  CarAnalysis a = Analysis("c1", "Blitz");
  a.Car.MFKNextDue = Today(-3);
  a.Charges = {Charge("insurance", "year", Today(12))};
  CarAnalysis b = Analysis("c2");
  b.Car.MFKLastDate = D(2022, 4, 10);  // a 2018 car: due again three years later
  // The car with the later date goes in first, so the expected order can come from nothing but the
  // sort.
  std::vector<CarAnalysis> cars = {b, a};

  auto rs = BuildReminders(Ctx("de"), cars, kNow);
  ASSERT_EQ(rs.size(), 3u);
  EXPECT_EQ(rs[0].CarID, "c1");
  EXPECT_EQ(rs[0].CarName, "Blitz");
  EXPECT_EQ(rs[0].Kind, "mfk");
  EXPECT_EQ(rs[0].Icon, "calendar-clock");
  EXPECT_EQ(rs[0].Label, "MFK");
  // Three days and ten hours have passed; the fraction is cut off.
  EXPECT_EQ(rs[0].DueInDays, -3);
  EXPECT_EQ(rs[0].Detail, "überfällig seit 26.02.2025 (3 Tage)");
  EXPECT_EQ(rs[0].Status, "overdue");

  EXPECT_EQ(rs[1].Kind, "payment");
  EXPECT_EQ(rs[1].Icon, "banknote");
  EXPECT_EQ(rs[1].Label, "Versicherung — Zahlung");
  EXPECT_EQ(rs[1].DueInDays, 11);  // 11 days and 14 hours
  EXPECT_EQ(rs[1].Detail, "fällig 13.03.2025 · 11 Tage");
  EXPECT_EQ(rs[1].Status, "soon");

  EXPECT_EQ(rs[2].CarID, "c2");
  EXPECT_EQ(rs[2].CarName, "VW Golf (2018)");
  // From 1 March at 10:00 to 10 April is 39 days and 14 hours.
  EXPECT_EQ(rs[2].DueInDays, 39);
  EXPECT_EQ(rs[2].Status, "ok");

  http::Context en = Ctx("en");
  // The wider horizon moves the inspection in 39 days from "ok" to "soon"; the days themselves do
  // not change.
  ai::WithReminderHorizon(en, 60);
  rs = BuildReminders(en, cars, kNow);
  EXPECT_EQ(rs[1].Label, "Insurance — Payment");
  EXPECT_EQ(rs[1].Detail, "due 2025-03-13 · 11 days");
  EXPECT_EQ(rs[2].Status, "soon");

  // Switching payments off removes only them.
  http::Context off = Ctx("de");
  ai::WithDisabledReminderKinds(off, {"payment"});
  rs = BuildReminders(off, cars, kNow);
  ASSERT_EQ(rs.size(), 2u);
  EXPECT_EQ(rs[0].CarID, "c1");
  EXPECT_EQ(rs[1].CarID, "c2");

  // A sold vehicle reminds of nothing.
  a.IsSold = true;
  b.IsSold = true;
  EXPECT_TRUE(BuildReminders(Ctx("de"), {a, b}, kNow).empty());
}

TEST(Reminders, NoInspectionReminderFromTheModelYearAlone) {
  CarAnalysis a = Analysis("c1");
  a.Car.ModelYear = 2019;  // estimate 1 January 2024: overdue, but only an estimate
  EXPECT_TRUE(BuildReminders(Ctx("de"), {a}, kNow).empty());
}

// Twelve hours past midnight of the due date is half a day and truncates to 0, so the reminder is
// not yet overdue. Thirty hours is 1.25 days and gives -1.
TEST(Reminders, DaysTruncateTowardZero) {
  CarAnalysis a = Analysis("c1");
  a.Car.MFKNextDue = Today();
  model::Time due = Today();
  auto rs = BuildReminders(Ctx("de"), {a}, due + std::chrono::hours(12));
  ASSERT_EQ(rs.size(), 1u);
  EXPECT_EQ(rs[0].DueInDays, 0);
  EXPECT_EQ(rs[0].Status, "soon");
  EXPECT_EQ(rs[0].Detail, "fällig 01.03.2025 · 0 Tage");
  rs = BuildReminders(Ctx("de"), {a}, due + std::chrono::hours(30));
  EXPECT_EQ(rs[0].DueInDays, -1);
  EXPECT_EQ(rs[0].Status, "overdue");
  EXPECT_EQ(rs[0].Detail, "überfällig seit 01.03.2025 (1 Tag)");
}

// All three dates are the same day and give 9 full days, so nothing but the order of generation
// can separate them: first everything of c1, inspection before payment, then c2.
TEST(Reminders, TiesKeepTheGenerationOrder) {
  CarAnalysis a = Analysis("c1");
  a.Charges = {Charge("tax", "month", Today(10))};
  // The convocation date serves as the inspection's due date here, as no other inspection date is
  // set on this car.
  a.Car.MFKConvocationDate = Today(10);
  CarAnalysis b = Analysis("c2");
  b.Car.MFKNextDue = Today(10);
  auto rs = BuildReminders(Ctx("de"), {a, b}, kNow);
  ASSERT_EQ(rs.size(), 3u);
  EXPECT_EQ(rs[0].CarID + rs[0].Kind, "c1mfk");
  EXPECT_EQ(rs[1].CarID + rs[1].Kind, "c1payment");
  EXPECT_EQ(rs[2].CarID + rs[2].Kind, "c2mfk");
}

TEST(Reminders, IntervalsFromStoredValues) {
  // At style 1.0 the 15'000 km become 19'500, due at 137'500 km: 17'500 km left, or 875 days at 20
  // km a day. At style 0.0 they become 10'500, which leaves 8'500 km and 425 days. At 0.7 the
  // 10'000 km become 11'200, which leaves 9'200 km and 460 days.
  struct Case {
    const char* name;
    model::ServiceInterval iv;
    double style;
    std::int64_t days_held;
    std::int64_t want_days;
    const char* want_detail;
  };
  // Odometer 120'000 km, 20 km a day.
  const Case cases[] = {
      {"km only", Interval("i", "oil", 15000, 12, 118000), 0.5, 1000, 650, "geschätzt: in 13'000 km"},
      {"km stretched by motorway driving", Interval("i", "oil", 15000, 12, 118000), 1.0, 1000, 875,
       "geschätzt: in 17'500 km"},
      {"km shortened by city driving", Interval("i", "oil", 15000, 12, 118000), 0.0, 1000, 425,
       "geschätzt: in 8'500 km"},
      {"no kilometre lost to rounding", Interval("i", "oil", 10000, 12, 118000), 0.7, 1000, 460,
       "geschätzt: in 9'200 km"},
      {"no pace: a year ahead", Interval("i", "oil", 15000, 12, 118000), 0.5, 0, 365, "geschätzt: in 13'000 km"},
      {"no pace, km already past", Interval("i", "oil", 15000, 12, 100000), 0.5, 0, -1,
       "geschätzt: 5'000 km überfällig"},
      {"date only", Interval("i", "oil", 15000, 12, std::nullopt, D(2024, 4, 10)), 0.5, 1000, 39,
       "geschätzt: in 39 Tagen"},
      {"both, the sooner wins", Interval("i", "oil", 15000, 12, 118000, D(2024, 4, 10)), 0.5, 1000, 39,
       "geschätzt: in 13'000 km oder in 39 Tagen"},
      {"months overdue", Interval("i", "brake_fluid", 0, 24, std::nullopt, D(2023, 2, 26)), 0.5, 1000, -3,
       "geschätzt: 3 Tage überfällig"},
      {"one day", Interval("i", "brake_fluid", 0, 24, std::nullopt, D(2023, 3, 3)), 0.5, 1000, 1,
       "geschätzt: in 1 Tag"},
  };
  for (const auto& c : cases) {
    CarAnalysis a = Analysis("c1");
    a.Car.DrivingStyle = c.style;
    // Zero days held gives a pace of 0, which is how the two "no pace" rows reach the fixed values
    // 365 and -1.
    a.DaysHeld = c.days_held;
    a.ServiceIntervals = {c.iv};
    // A tagged entry plays no part once a last value is stored.
    a.Entries = {E(D(2025, 1, 1), "werkstatt", 119500, "", {{.Item = c.iv.Item}})};
    // ElementsAre with one element also proves that the stored interval put the starter intervals
    // aside.
    EXPECT_THAT(With(BuildReminders(Ctx("de"), {a}, kNow), "wrench"),
                ElementsAre(std::pair<std::int64_t, std::string>(c.want_days, c.want_detail)))
        << c.name;
  }

  CarAnalysis a = Analysis("c1");
  a.ServiceIntervals = {Interval("i", "oil", 15000, 12, 118000, D(2024, 4, 10))};
  // The same data in English shows that the digit grouping follows the language as well as the
  // words.
  auto rs = BuildReminders(Ctx("en"), {a}, kNow);
  ASSERT_EQ(rs.size(), 1u);
  EXPECT_EQ(rs[0].Label, "Oil change (incl. oil filter)");
  EXPECT_EQ(rs[0].Kind, "service");
  EXPECT_EQ(rs[0].Detail, "estimated: in 13,000 km or in 39 days");
}

TEST(Reminders, IntervalsFromTheJournal) {
  // The starter intervals of a petrol car: oil, brake fluid, cabin filter, tyres.
  CarAnalysis a = Analysis("c1");
  // The km would last 7'000 / 20 = 350 days, but twelve months end on 1 June 2025, 91 full days
  // away, so the months win. "Filter" alone is no keyword of the cabin filter, so that interval
  // stays silent.
  a.Entries = {E(D(2024, 6, 1), "werkstatt", 112000, "Ölwechsel und Filter")};
  EXPECT_THAT(With(BuildReminders(Ctx("de"), {a}, kNow), "wrench"),
              ElementsAre(std::pair<std::int64_t, std::string>(91, "geschätzt: in 7'000 km oder in 91 Tagen")));

  // Fuel is no service, whatever its description.
  a.Entries[0].Category = "fuel";
  EXPECT_TRUE(BuildReminders(Ctx("de"), {a}, kNow).empty());

  // A tag wins over an earlier keyword; an entry without odometer dates the service only.
  a.Entries = {E(D(2023, 6, 1), "werkstatt", 100000, "Oil"),
               E(D(2024, 6, 1), "other", 0, "", {{.Item = "oil"}})};
  EXPECT_THAT(With(BuildReminders(Ctx("de"), {a}, kNow), "wrench"),
              ElementsAre(std::pair<std::int64_t, std::string>(91, "geschätzt: in 91 Tagen")));

  // The mounted tyre set has run 12'000 km of the 40'000.
  a.Entries = {E(D(2024, 4, 1), "werkstatt", 108000, "", {{.Item = "seasonal_swap", .Mounted = "Sommer"}})};
  // 28'000 km at 20 km a day make 1400 days. The entry neither tags nor describes a tyre service,
  // so no date is known and the detail names the distance alone. The swap reminder from the same
  // entry has another icon and is filtered out.
  EXPECT_THAT(With(BuildReminders(Ctx("de"), {a}, kNow), "wrench"),
              ElementsAre(std::pair<std::int64_t, std::string>(1400, "geschätzt: in 28'000 km")));

  // "Räderwechsel" dates the tyres through the keyword "räder".
  a.ServiceIntervals = {Interval("i", "tires", 0, 48)};
  a.Entries = {E(D(2024, 10, 20), "werkstatt", 115000, "Räderwechsel")};
  auto rs = BuildReminders(Ctx("de"), {a}, kNow);
  EXPECT_THAT(With(rs, "wrench"), ElementsAre(std::pair<std::int64_t, std::string>(
                                      DaysUntil(kNow, D(2028, 10, 20)), "geschätzt: in 1328 Tagen")));
}

TEST(Reminders, TrailersCountMonthsNotKilometres) {
  CarAnalysis a = Analysis("t1");
  a.Car.VehicleGroup = "trailer";
  // Sixty months from 1 May 2020 end on 1 May 2025, 60 full days ahead. The missing odometer
  // reading does not matter, since the months need just the date.
  a.Entries = {E(D(2020, 5, 1), "tires", 0, "", {{.Item = "tires", .Set = "Anhänger"}})};
  auto rs = BuildReminders(Ctx("de"), {a}, kNow);
  // The starter "tires" every 60 months; no seasonal swap for a trailer.
  EXPECT_THAT(With(rs, "wrench"), ElementsAre(std::pair<std::int64_t, std::string>(60, "geschätzt: in 60 Tagen")));

  // Distance only, with a last value far in the past: a car would be overdue, a trailer gets no
  // reminder.
  a.ServiceIntervals = {Interval("i", "tires", 10000, 0, 5000)};
  EXPECT_TRUE(With(BuildReminders(Ctx("de"), {a}, kNow), "wrench").empty());
}

TEST(Reminders, SeasonalSwap) {
  EXPECT_EQ(nextSeasonalBoundary(D(2024, 10, 20)), D(2025, 4, 15));
  // The comparison is strict: a swap on a changeover day leads to the next one, half a year on.
  EXPECT_EQ(nextSeasonalBoundary(D(2025, 4, 15)), D(2025, 10, 15));
  EXPECT_EQ(nextSeasonalBoundary(D(2025, 4, 14)), D(2025, 4, 15));
  EXPECT_EQ(nextSeasonalBoundary(D(2025, 10, 15)), D(2026, 4, 15));
  EXPECT_EQ(nextSeasonalBoundary(D(2025, 1, 1)), D(2025, 4, 15));

  CarAnalysis a = Analysis("c1");
  // One stored interval displaces the starter intervals, and with neither km nor months it yields
  // nothing itself.
  a.ServiceIntervals = {Interval("i", "oil", 0, 0)};  // no interval reminders
  // The later entry must win. Counted from 20 April 2024 the swap would have been due on 15
  // October 2024 and overdue by now.
  a.Entries = {E(D(2024, 4, 20), "werkstatt", 0, "", {{.Item = "seasonal_swap"}}),
               E(D(2024, 10, 20), "other", 0, "", {{.Item = "seasonal_swap"}})};
  auto rs = BuildReminders(Ctx("de"), {a}, kNow);
  ASSERT_EQ(rs.size(), 1u);
  EXPECT_EQ(rs[0].Icon, "rotate-ccw");
  EXPECT_EQ(rs[0].Kind, "service");
  EXPECT_EQ(rs[0].Label, "Räderwechsel (Sommer/Winter)");
  EXPECT_EQ(rs[0].Detail, "fällig 15.04.2025 · 44 Tage");

  // The same journal on a truck gives nothing, because BuildReminders skips the swap rule for that
  // group.
  a.Car.VehicleGroup = "truck";
  EXPECT_TRUE(BuildReminders(Ctx("de"), {a}, kNow).empty());
}

TEST(Reminders, TyreAge) {
  CarAnalysis a = Analysis("c1");
  a.ServiceIntervals = {Interval("i", "oil", 0, 0)};
  // Builds the purchase of one tyre set; with an empty DOT the age counts from the purchase date.
  auto bought = [](model::Date d, std::string set, std::string dot) {
    return E(d, "tires", 0, "", {{.Item = "tires", .Set = std::move(set), .DOT = std::move(dot)}});
  };
  // Six years from 1 February 2020 end on 1 February 2026, 336 full days ahead and so within the
  // year. For "Winter" the DOT code outranks the purchase: counted from January 2021 the set would
  // be due in 2027 and not be listed.
  a.Entries = {bought(D(2020, 2, 1), "Sommer", ""),      // 5 years and 1 month ago
               bought(D(2021, 1, 1), "Winter", "0519"),  // made in week 5 of 2019
               bought(D(2022, 1, 1), "Alt", "129"),      // 1990s code: no age
               bought(D(2023, 1, 1), "Neu", "")};        // far from due
  auto rs = BuildReminders(Ctx("en"), {a}, kNow);
  ASSERT_EQ(rs.size(), 2u);
  EXPECT_EQ(rs[0].Icon, "hourglass");
  EXPECT_EQ(rs[0].Label, "Tire age (Winter)");
  // The label follows the language of the context, whereas the words of the detail stay German.
  EXPECT_EQ(rs[0].Detail, "überfällig seit 2025-01 (DOT)");
  EXPECT_EQ(rs[0].Status, "overdue");
  EXPECT_EQ(rs[1].Label, "Tire age (Sommer)");
  EXPECT_EQ(rs[1].DueInDays, 336);
  EXPECT_EQ(rs[1].Detail, "fällig 2026-02 (ab Kauf)");
  EXPECT_EQ(rs[1].Status, "ok");

  http::Context off = Ctx("de");
  // Tyre age has no kind of its own and goes away together with "service".
  ai::WithDisabledReminderKinds(off, {"service"});
  EXPECT_TRUE(BuildReminders(off, {a}, kNow).empty());
}

TEST(Reminders, NextPayment) {
  struct Case {
    model::Date start;
    const char* period;
    model::Time now;
    model::Date want;
  };
  // The weekly row passes 27 February and stops at 6 March; the quarterly one passes 15 February
  // and stops at 15 May. In the leap year 2024 the overrun from 31 January ends on 2 March instead
  // of 3 March. The row from 1900 ends in 1995, still before now, because the step limit stops it.
  const Case cases[] = {
      {D(2025, 1, 31), "month", kNow, D(2025, 3, 3)},  // 31 February runs on into March
      {D(2024, 1, 31), "month", model::Time(D(2024, 3, 1)) + std::chrono::hours(10), D(2024, 3, 2)},
      {D(2025, 1, 31), "month", model::Time(D(2025, 3, 10)), D(2025, 4, 3)},
      {D(2025, 6, 1), "quarter", kNow, D(2025, 6, 1)},  // not yet started
      {D(2024, 11, 15), "quarter", kNow, D(2025, 5, 15)},
      {D(2025, 2, 20), "week", kNow, D(2025, 3, 6)},
      {D(2019, 5, 1), "year", kNow, D(2025, 5, 1)},
      {D(2019, 5, 1), "", kNow, D(2025, 5, 1)},
      {D(1900, 1, 1), "week", kNow, D(1900, 1, 1).AddDays(5000 * 7)},  // stops after 5000 steps
  };
  for (const auto& c : cases) {
    EXPECT_EQ(nextPaymentDue(c.start, c.period, c.now), c.want) << model::FormatDate(c.start) << " " << c.period;
  }

  CarAnalysis a = Analysis("c1");
  a.ServiceIntervals = {Interval("i", "oil", 0, 0)};
  // The insurance would next be paid on 1 January 2026, after its end, and is dropped. The
  // vignette's next payment falls exactly on its end date and is kept.
  a.Charges = {Charge("insurance", "year", D(2020, 1, 1), D(2024, 12, 31)),  // ended last year
               Charge("tax", "year", std::nullopt),                          // no start date
               Charge("vignette", "year", D(2024, 12, 1), D(2025, 12, 1))};
  auto rs = BuildReminders(Ctx("de"), {a}, kNow);
  ASSERT_EQ(rs.size(), 1u);
  EXPECT_EQ(rs[0].Label, "Vignette — Zahlung");
  EXPECT_EQ(rs[0].Detail, "fällig 01.12.2025 · 274 Tage");
}

}  // namespace
}  // namespace kamvoral::tco::pages
