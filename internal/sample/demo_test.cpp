/*
 * Runs the reset loop against a temporary database and a real event bus, and judges it from
 * outside by table contents, captured log text and the events on a subscribed channel. Where
 * events or logs are checked, the subscription and the log capture come before the loop starts, so
 * nothing it does early is missed.
 */
#include "internal/sample/demo.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/db/testing.h"
#include "internal/sample/seed.h"
#include "internal/base/log_capture.h"

namespace kamvoral::sample {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

// `t` must stay declared before `db`, which is initialised from it. `tab` ends the subscription
// and `root` the loop, so stopping the loop leaves the channel readable.
struct DemoFixture : ::testing::Test {
  std::unique_ptr<db::testing::TempDB> t = db::testing::NewTempDB();
  std::shared_ptr<db::DB> db = t->db;
  std::shared_ptr<eventbus::EventBus> bus = std::make_shared<eventbus::EventBus>();
  std::stop_source tab, root;

  // Events the tab received within the time limit, stopping early once `want` arrived.
  std::vector<eventbus::Event> Collect(eventbus::Channel& ch, size_t want,
                                       std::chrono::milliseconds limit) {
    std::vector<eventbus::Event> got;
    const auto until = std::chrono::steady_clock::now() + limit;
    // The inner loop drains whatever is queued, so the result can hold more than `want` events.
    while (got.size() < want && std::chrono::steady_clock::now() < until) {
      while (auto e = ch.TryReceive()) got.push_back(*e);
      std::this_thread::sleep_for(5ms);
    }
    return got;
  }
  // A failed query gives -1, which no real count equals, so it cannot pass for an empty table.
  int64_t Count(const std::string& sql) {
    auto row = db->QueryRow(sql);
    return row ? row->Int(0) : -1;
  }
};

TEST_F(DemoFixture, EachIntervalResetsAndTellsTheTabs) {
  ASSERT_TRUE(ResetDemo(db));
  auto ch = bus->Subscribe(tab.get_token(), "tab1");
  ASSERT_TRUE(db->Exec(
      "INSERT INTO settings (profile_id, key, value) VALUES ('default', 'locale', 'en')"));
  ASSERT_TRUE(db->Exec("UPDATE profiles SET password_hash = 'hash' WHERE id = 'default'"));
  ASSERT_TRUE(db->Exec("DELETE FROM cars WHERE id = 'pug'"));

  log::LogCapture logs;
  {
    auto loop = StartDemoResetLoop(root.get_token(), db, bus, 150ms);
    auto got = Collect(*ch, 2, 20s);
    ASSERT_EQ(got.size(), 2u);
    for (const auto& e : got) {
      EXPECT_EQ(e.Type, "demo.reset");
      EXPECT_FALSE(e.Broadcast);
      EXPECT_EQ(e.CarID, "");
      EXPECT_EQ(e.SourceTabID, "");
    }
    // The stop and the join at the closing brace come before the table checks, so no reset is
    // running while they read.
    root.request_stop();
  }  // joined here
  EXPECT_THAT(logs.Text(), HasSubstr("level=INFO msg=\"demo: reset complete\""));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM settings WHERE profile_id = 'default'"), 0);
  EXPECT_EQ(
      Count("SELECT COUNT(*) FROM profiles WHERE id = 'default' AND password_hash IS NULL"), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM cars"), 11);
}

TEST_F(DemoFixture, FailedResetIsLoggedAndNotAnnounced) {
  auto ch = bus->Subscribe(tab.get_token(), "tab1");
  // With the database closed, ResetDemo fails on each interval while the loop itself keeps
  // running.
  ASSERT_TRUE(db->Close());
  log::LogCapture logs;
  {
    auto loop = StartDemoResetLoop(root.get_token(), db, bus, 20ms);
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (logs.Text().find("demo: reset failed") == std::string::npos &&
           std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(5ms);
    }
  }  // dropping the thread stops the loop as well
  EXPECT_THAT(logs.Text(),
              HasSubstr("level=ERROR msg=\"demo: reset failed\" error=\"reset settings: "));
  EXPECT_THAT(logs.Text(), Not(HasSubstr("reset complete")));
  EXPECT_FALSE(ch->TryReceive().has_value());
}

// Zero and negative intervals mean the default hour: nothing happens soon, and the loop still
// ends at once when asked to.
TEST_F(DemoFixture, NonPositiveIntervalFallsBackToAnHour) {
  for (auto interval : {std::chrono::nanoseconds(0), std::chrono::nanoseconds(-2s)}) {
    std::stop_source stop;
    auto ch = bus->Subscribe(tab.get_token(), "tab1");
    log::LogCapture logs;
    auto loop = StartDemoResetLoop(stop.get_token(), db, bus, interval);
    EXPECT_TRUE(Collect(*ch, 1, 300ms).empty());
    stop.request_stop();
    // Joining first means the log text is final when checked; "demo:" begins both the success and
    // the failure message.
    loop.join();
    EXPECT_THAT(logs.Text(), Not(HasSubstr("demo:")));
  }
}

}  // namespace
}  // namespace kamvoral::sample
