/*
 * Checks AuditBooklet on small hand-made booklets: how records are put in date order, when a gap
 * or an odometer regression is reported, which visits count as late and when a booklet is
 * complete. Visit and D build the input; each test passes a list in one call and reads the
 * returned audit. Several cases sit on or right next to the limits in booklet.h, so a changed
 * limit or comparison shows up here.
 */
#include "internal/model/booklet.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kamvoral::model {
namespace {

using ::testing::ElementsAre;

// The designated initialisers must follow the order in which ServiceRecord declares its members. A
// nullopt km stands for a visit without an odometer reading.
ServiceRecord Visit(Date date, std::optional<std::int64_t> km, std::optional<std::int64_t> scheduled = std::nullopt) {
  return {.Date = date, .PerformedKm = km, .ScheduledKm = scheduled};
}
Date D(int y, int m, int d) { return Date::FromCivil(y, m, d); }

TEST(AuditBookletTest, EmptyAndSingle) {
  EXPECT_FALSE(AuditBooklet({}).has_value());

  auto one = AuditBooklet({Visit(D(2021, 3, 1), 15000)});
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(one->Count, 1);
  EXPECT_EQ(one->FirstDate, one->LastDate);
  EXPECT_EQ(one->FirstKm, 15000);
  EXPECT_EQ(one->LastKm, 15000);
  // A single record has no gap and no flag, but Complete needs at least two records.
  EXPECT_FALSE(one->Complete);
}

TEST(AuditBookletTest, WorkedExampleGapOfMoreThan40000Km) {
  // The records arrive out of date order. Sorted, the steps are 10000 to 25000 (15000 km, no gap)
  // and 25000 to 70000 (45000 km, above the limit of 40000).
  auto audit = AuditBooklet({Visit(D(2022, 3, 1), 70000), Visit(D(2020, 1, 10), 10000), Visit(D(2021, 2, 1), 25000)});
  ASSERT_TRUE(audit.has_value());
  EXPECT_EQ(audit->Count, 3);
  EXPECT_EQ(audit->FirstDate, D(2020, 1, 10));
  EXPECT_EQ(audit->LastDate, D(2022, 3, 1));
  EXPECT_EQ(audit->FirstKm, 10000);
  EXPECT_EQ(audit->LastKm, 70000);
  ASSERT_EQ(audit->Gaps.size(), 1u);
  const BookletGap& gap = audit->Gaps[0];
  EXPECT_EQ(gap.FromDate, D(2021, 2, 1));
  EXPECT_EQ(gap.ToDate, D(2022, 3, 1));
  EXPECT_EQ(gap.FromKm, 25000);
  EXPECT_EQ(gap.ToKm, 70000);
  EXPECT_EQ(gap.Km, 45000);
  // From 1 February 2021 to 1 March 2022 is 365 + 28 = 393 days, about 1.08 years, so the distance
  // alone makes this a gap.
  EXPECT_DOUBLE_EQ(gap.Years, 393 / 365.25);
  EXPECT_TRUE(audit->Flags.empty());
  EXPECT_FALSE(audit->Complete);
}

TEST(AuditBookletTest, WorkedExampleOdometerRegressionFlag) {
  auto audit = AuditBooklet({Visit(D(2020, 5, 1), 30000), Visit(D(2021, 6, 15), 20000),
                             // Compared with the 20000 km record, which became the previous one.
                             Visit(D(2022, 6, 1), 35000)});
  ASSERT_TRUE(audit.has_value());
  EXPECT_THAT(audit->Flags, ElementsAre("Kilometerstand 20000 km (15.06.2021) liegt unter 30000 km (01.05.2020)"));
  EXPECT_TRUE(audit->Gaps.empty());
  EXPECT_EQ(audit->LastKm, 35000);
  EXPECT_FALSE(audit->Complete);
}

TEST(AuditBookletTest, GapByTime) {
  struct Case {
    Date from, to;
    bool gap;
  };
  for (const Case& c : {
           Case{D(2020, 1, 1), D(2023, 1, 2), true},   // three years and one day
           Case{D(2021, 1, 1), D(2024, 1, 1), false},  // 1095 days: just under 3 × 365.25
           Case{D(2021, 1, 1), D(2024, 1, 2), true},   // 1096 days
       }) {
    // The readings differ by 5000 km, far below kBookletGapKm, so time alone decides. The limit is
    // 3 × 365.25 = 1095.75 days.
    auto audit = AuditBooklet({Visit(c.from, 20000), Visit(c.to, 25000)});
    ASSERT_TRUE(audit.has_value());
    EXPECT_EQ(audit->Gaps.size(), c.gap ? 1u : 0u) << FormatDate(c.from) << " → " << FormatDate(c.to);
    EXPECT_EQ(audit->Complete, !c.gap);
  }
}

TEST(AuditBookletTest, LateVisitsAndRecordsWithoutReading) {
  auto audit = AuditBooklet({
      Visit(D(2019, 1, 1), 10000),
      Visit(D(2020, 1, 1), std::nullopt, 20000),  // no reading: counted, never late, skipped for gaps
      Visit(D(2021, 1, 1), 55000),
      Visit(D(2022, 1, 1), 71000, 60000),  // 11000 late
      Visit(D(2023, 1, 1), 80000, 70000),  // exactly 10000: on time
      Visit(D(2024, 1, 1), 90000, 0),      // no schedule: never late
  });
  ASSERT_TRUE(audit.has_value());
  EXPECT_EQ(audit->Count, 6);
  EXPECT_EQ(audit->LateCount, 1);
  ASSERT_EQ(audit->Gaps.size(), 1u);  // 10000 → 55000 across the record without a reading
  EXPECT_EQ(audit->Gaps[0].FromKm, 10000);
  EXPECT_EQ(audit->Gaps[0].ToKm, 55000);
}

TEST(AuditBookletTest, CompleteBookletAndSameDayOrder) {
  // An order that swapped the two records of 1 January 2021 would read 15500 before 15000 and
  // raise a regression flag.
  auto audit = AuditBooklet({Visit(D(2020, 1, 1), std::nullopt), Visit(D(2021, 1, 1), 15000), Visit(D(2021, 1, 1), 15500),
                             Visit(D(2022, 1, 1), 30000)});
  ASSERT_TRUE(audit.has_value());
  EXPECT_EQ(audit->FirstKm, 15000);  // the earliest record with a reading
  EXPECT_TRUE(audit->Flags.empty());  // same-day records keep their order: no regression
  EXPECT_TRUE(audit->Complete);

  // Records without any reading: kilometres stay 0, yet two visits without gaps are complete.
  audit = AuditBooklet({Visit(D(2020, 1, 1), std::nullopt), Visit(D(2024, 1, 1), std::nullopt)});
  // The visits lie four years apart, more than kBookletGapYears, but a gap is only looked for
  // between records with readings.
  EXPECT_EQ(audit->FirstKm, 0);
  EXPECT_EQ(audit->LastKm, 0);
  EXPECT_TRUE(audit->Complete);
}

}  // namespace
}  // namespace kamvoral::model
