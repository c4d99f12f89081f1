// Service intervals, the starter set, completed services and tyre swaps through the router.
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "features/tco/commands/testing.h"
#include "internal/base/log_capture.h"

namespace kamvoral::tco {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class MaintenanceCommandsTest : public testing::CommandFixture {};

// The first three bodies fail for different reasons but share one reply: an item outside the
// interval list, no positive interval, and a key in the wrong case. A fractional distance already
// fails while the body is decoded, hence the other message.
TEST_F(MaintenanceCommandsTest, IntervalRules) {
  const char* rule = "Item und mindestens ein Intervall (km oder Monate) sind erforderlich\n";
  struct Case {
    const char* body;
    const char* reply;
  } cases[] = {
      {R"({"item":"brake_pads_front","every_km":1000})", rule},
      {R"({"item":"oil","every_km":0,"every_months":0})", rule},
      {R"({"item":"OIL","every_km":1000})", rule},
      {R"({"item":"oil","every_km":15000,"every_months":12,"last_date":"2024-13-01"})",
       "Invalid date format (use YYYY-MM-DD)\n"},
      {R"({"item":"oil","every_km":1.5})", "Invalid request\n"},
  };
  for (const Case& c : cases) {
    auto r = Do("POST", "/api/cars/c1/intervals", c.body);
    EXPECT_EQ(r.status, 400) << c.body;
    EXPECT_EQ(r.body, c.reply) << c.body;
  }
  // The body is valid here, so the refusal can come from nothing but the profile.
  EXPECT_EQ(Do("POST", "/api/cars/c1/intervals", R"({"item":"oil","every_km":1})", "profile_id=bert").body,
            "Forbidden\n");
  // Reading the events also empties the list, so each check covers what happened since the one
  // before. None of the refusals above may have published.
  EXPECT_TRUE(Published().empty());

  // Zero distance is fine as long as the months are positive.
  ASSERT_EQ(Do("POST", "/api/cars/c1/intervals", R"({"item":"brake_fluid","every_km":0,"every_months":24})").status, 204);
  // Uses another profile with edit rights, and a negative distance next to valid months, which is
  // kept as sent.
  ASSERT_EQ(Do("POST", "/api/cars/c1/intervals",
               R"({"item":"oil","every_km":-5,"every_months":12,"last_km":84000,"last_date":"2024-05-01"})",
               "profile_id=anna")
                .status,
            204);
  // The rows come back in the order of insertion. Last values that were not sent are NULL, not 0
  // or an empty text.
  EXPECT_EQ(Rows("select item,every_km,every_months,last_km,last_date from service_intervals order by rowid"),
            "brake_fluid|0|24|NULL|NULL\noil|-5|12|84000|2024-05-01");
  EXPECT_EQ(Published().size(), 2u);
}

TEST_F(MaintenanceCommandsTest, IntervalChangeAndDelete) {
  Exec("INSERT INTO service_intervals (id, car_id, item, every_km, every_months, last_km, last_date) "
       "VALUES ('i1', 'c1', 'oil', 15000, 12, 80000, '2024-01-01')");
  // Together with the next line this pins the order of checks: an unreadable body is reported
  // before the unknown id, and a readable one gets as far as the lookup.
  EXPECT_EQ(Do("PUT", "/api/intervals/NOPE", "oops").body, "Invalid request\n");
  EXPECT_EQ(Do("PUT", "/api/intervals/NOPE", R"({"item":"oil","every_km":1})").body, "Interval not found\n");
  EXPECT_EQ(Do("DELETE", "/api/intervals/NOPE").body, "Interval not found\n");
  EXPECT_EQ(Do("PUT", "/api/intervals/i1", R"({"item":"oil","every_km":1})", "profile_id=bert").body, "Forbidden\n");
  // A null last_km and an empty last_date both end as NULL, which clears the values set up above.
  EXPECT_EQ(Do("PUT", "/api/intervals/i1", R"({"item":"oil","every_km":20000,"every_months":0,"last_km":null,"last_date":""})",
               "profile_id=anna")
                .status,
            204);
  // The car id is part of the comparison to show that an update leaves the interval with its car.
  EXPECT_EQ(Rows("select item,every_km,every_months,last_km,last_date,car_id from service_intervals"),
            "oil|20000|0|NULL|NULL|c1");
  EXPECT_EQ(Do("DELETE", "/api/intervals/i1", "", "profile_id=anna").status, 204);
  EXPECT_EQ(Rows("select count(*) from service_intervals"), "0");
  // The exact list also proves that the four refused requests published nothing.
  EXPECT_THAT(Published(), ElementsAre("interval.updated c1 i1", "interval.deleted c1 i1"));
}

TEST_F(MaintenanceCommandsTest, SeedOnceByDrivetrainAndGroup) {
  // The starter set depends on these two columns, so they are fixed before seeding; this
  // combination gives three items and no oil change.
  Exec("UPDATE cars SET drivetrain='elektro', vehicle_group='car' WHERE id='c1'");
  EXPECT_EQ(Do("POST", "/api/cars/c1/intervals/seed", "", "profile_id=bert").body, "Forbidden\n");
  ASSERT_EQ(Do("POST", "/api/cars/c1/intervals/seed").status, 204);
  const std::string starter = "brake_fluid|0|24\ncabin_filter|30000|24\ntires|30000|0";
  EXPECT_EQ(Rows("select item,every_km,every_months from service_intervals order by rowid"), starter);
  EXPECT_THAT(Published(), ElementsAre("interval.added c1"));
  // The second seed answers 204 like the first. What tells them apart is that the rows are
  // unchanged and no event follows.
  ASSERT_EQ(Do("POST", "/api/cars/c1/intervals/seed").status, 204);
  EXPECT_EQ(Rows("select item,every_km,every_months from service_intervals order by rowid"), starter);
  EXPECT_TRUE(Published().empty());
}

// Each request must get 204, whether it inserted the set or found it there. If count and insert
// were not one unit, two threads could both see zero rows and leave eight instead of four.
TEST_F(MaintenanceCommandsTest, SimultaneousSeedsLeaveOneSet) {
  Car("c2");
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; i++) threads.emplace_back([&] { EXPECT_EQ(Do("POST", "/api/cars/c2/intervals/seed").status, 204); });
  // The threads have to finish before the rows and events are counted.
  for (auto& t : threads) t.join();
  EXPECT_EQ(Rows("select count(*) from service_intervals where car_id='c2'"), "4");
  // One event for four requests: just one of them did the inserting.
  EXPECT_EQ(Published().size(), 1u);
}

TEST_F(MaintenanceCommandsTest, FailedSeedRollsBackWithoutEvent) {
  // A trigger that refuses the third insert stands for a failing statement.
  Exec("CREATE TRIGGER refuse_third BEFORE INSERT ON service_intervals WHEN NEW.item = 'cabin_filter' "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  // Has to exist before the request, because it is meant to catch the line logged while the
  // request runs.
  log::LogCapture logs;
  auto r = Do("POST", "/api/cars/c1/intervals/seed");
  EXPECT_EQ(r.status, 500);
  // The client sees a general message; the cause goes to the log.
  EXPECT_EQ(r.body, "Internal server error\n");
  EXPECT_THAT(logs.Text(), HasSubstr("level=ERROR msg=\"failed to seed service interval\""));
  // The two inserts before the refused one had succeeded, so zero rows shows that they were rolled
  // back.
  EXPECT_EQ(Rows("select count(*) from service_intervals"), "0");
  EXPECT_TRUE(Published().empty());
}

TEST_F(MaintenanceCommandsTest, CompleteServiceWritesATaggedWorkshopEntry) {
  // The body is not even JSON, yet the item is what gets reported, since it is checked first.
  EXPECT_EQ(Do("POST", "/api/cars/c1/service/foo/done", "whatever").body, "unknown service item\n");
  EXPECT_EQ(Do("POST", "/api/cars/c1/service/oil/done", R"({"date":""})").body,
            "Invalid date format (use YYYY-MM-DD)\n");
  // A number with its unit written behind it is not converted; the body as a whole is refused.
  EXPECT_EQ(Do("POST", "/api/cars/c1/service/oil/done", R"({"date":"2024-05-01","km":"1 km"})").body, "Invalid request\n");
  EXPECT_EQ(Do("POST", "/api/cars/c1/service/oil/done", R"({"date":"2024-05-01"})", "profile_id=bert").body,
            "Forbidden\n");
  // The description is blank and km and amount are missing, so this request exercises all three
  // defaults: the catalogue label, 0.0 and 0.
  ASSERT_EQ(Do("POST", "/api/cars/c1/service/oil/done", R"({"date":"2024-05-01","description":"   "})").status, 204);
  EXPECT_EQ(Rows("select description,category,amount,km,service_items_json from entries"),
            R"(Ölwechsel (inkl. Ölfilter)|werkstatt|0.0|0|[{"item":"oil"}])");
  // Read while the table holds a single entry; after the next completion the query would return
  // two ids.
  const std::string id = Rows("select id from entries");
  EXPECT_THAT(Published(), ElementsAre("entry.added c1 " + id));
  // A key outside the intervals' items is still a catalogue key.
  ASSERT_EQ(Do("POST", "/api/cars/c1/service/brake_pads_front/done",
               R"({"date":"2024-05-02","km":51000,"amount":180.5,"description":" Beläge "})")
                .status,
            204);
  EXPECT_EQ(Rows("select description,amount,km from entries where date='2024-05-02'"), "Beläge|180.5|51000");
}

// The three intervals cover the cases of the update: no stored values, stored values that are
// older, and a stored date that is later. The last one sits on a second car so that its oil
// service does not touch the other oil interval.
TEST_F(MaintenanceCommandsTest, CompletionRestartsOnlyIntervalsWithStoredValues) {
  Car("c2");
  Exec("INSERT INTO service_intervals (id, car_id, item, every_km, every_months, last_km, last_date) VALUES "
       "('journal', 'c1', 'brake_fluid', 0, 24, NULL, NULL), "
       "('stored', 'c1', 'oil', 15000, 12, 80000, '2024-01-01'), "
       "('later', 'c2', 'oil', 15000, 12, NULL, '2025-01-01')");
  // A copy of the whole row, so that a change to any column would show in the comparison below.
  const std::string before = Rows("select * from service_intervals where id='journal'");
  ASSERT_EQ(Do("POST", "/api/cars/c1/service/oil/done", R"({"date":"2024-06-01"})").status, 204);
  ASSERT_EQ(Do("POST", "/api/cars/c1/service/brake_fluid/done", R"({"date":"2024-06-01","km":91000})").status, 204);
  ASSERT_EQ(Do("POST", "/api/cars/c2/service/oil/done", R"({"date":"2024-06-01","km":5})").status, 204);
  // The completion had no km, so the old reading of 80000 is cleared instead of being kept next to
  // the new date.
  EXPECT_EQ(Rows("select last_km,last_date from service_intervals where id='stored'"), "NULL|2024-06-01");
  EXPECT_EQ(Rows("select * from service_intervals where id='journal'"), before);
  // A stored date is enough to count as stored values. What protects this row is that 2025-01-01
  // lies after the completed 2024-06-01.
  EXPECT_EQ(Rows("select last_km,last_date from service_intervals where id='later'"), "NULL|2025-01-01");
  // The reading is NULL by now, but the date still marks the interval as stored, so it restarts
  // once more and takes the new reading.
  ASSERT_EQ(Do("POST", "/api/cars/c1/service/oil/done", R"({"date":"2024-07-01","km":96000})").status, 204);
  EXPECT_EQ(Rows("select last_km,last_date from service_intervals where id='stored'"), "96000|2024-07-01");
}

// In the first case both fields are bad and the wheel set is reported, so it is checked before the
// date. The date is not trimmed: a leading space makes it invalid.
TEST_F(MaintenanceCommandsTest, TyreSwap) {
  struct Case {
    const char* body;
    const char* reply;
  } cases[] = {
      {R"({"swap_mounted":"  ","date":"bad"})", "Ein montierter Radsatz ist erforderlich\n"},
      {R"({"date":"2024-10-15"})", "Ein montierter Radsatz ist erforderlich\n"},
      {R"({"swap_mounted":"Winter","date":" 2024-10-15"})", "Invalid date format (use YYYY-MM-DD)\n"},
      {R"({"swap_mounted":"Winter","date":"2024-10-15","km":"5 km"})", "Invalid request\n"},
  };
  for (const Case& c : cases) {
    auto r = Do("POST", "/api/cars/c1/swap", c.body);
    EXPECT_EQ(r.status, 400) << c.body;
    EXPECT_EQ(r.body, c.reply) << c.body;
  }
  EXPECT_EQ(Do("POST", "/api/cars/c1/swap", R"({"swap_mounted":"Winter","date":"2024-10-15"})", "profile_id=bert").body,
            "Forbidden\n");
  // The name of the wheel set is trimmed before it goes into the tag, and an explicit null for km
  // or amount works like a missing field.
  ASSERT_EQ(Do("POST", "/api/cars/c1/swap", R"({"swap_mounted":" Winter ","date":"2024-10-15","km":null,"amount":null})")
                .status,
            204);
  EXPECT_EQ(Rows("select description,category,amount,km,service_items_json from entries"),
            R"(Räderwechsel|werkstatt|0.0|0|[{"item":"seasonal_swap","mounted":"Winter"}])");
  ASSERT_EQ(Do("POST", "/api/cars/c1/swap",
               R"({"swap_mounted":"Sommer","date":"2025-04-01","km":12000,"amount":45.5,"description":" Frühling "})")
                .status,
            204);
  EXPECT_EQ(Rows("select description,amount,km from entries where date='2025-04-01'"), "Frühling|45.5|12000");
  // Counts the two successful swaps; the refused requests before them added no events.
  EXPECT_EQ(Published().size(), 2u);
}

}  // namespace
}  // namespace kamvoral::tco
