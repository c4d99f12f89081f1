/*
 * Drives small pools with jobs held at a shared gate, then reads the counts to see when spare
 * threads start, how many there may be and when they end. Waits are bounded, so that a pool that
 * fails to act makes a test fail and not hang.
 */
#include "internal/base/work_pool.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include <gtest/gtest.h>

namespace kamvoral::work {
namespace {

using namespace std::chrono_literals;

// Polls until cond holds, for at most 10 s.
bool Eventually(const std::function<bool()>& cond) {
  // The steady clock keeps the deadline right when the system time is changed.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(Pool, AJobWaitingAtAGateLeavesItsTurnToTheJobsBehindIt) {
  Pool pool(2, 8);
  std::promise<void> open;
  std::shared_future<void> gate = open.get_future().share();
  for (int i = 0; i < 2; i++) {
    pool.Post([gate] {
      Blocking waits;
      Blocking nested;  // counts once
      gate.wait_for(10s);
    });
  }
  std::promise<void> ran;
  pool.Post([&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(10s), std::future_status::ready) << "the job behind two waits did not run";
  EXPECT_TRUE(Eventually([&] { return pool.Now().blocked == 2; }));
  // The two waiting threads and the one spare started for the third job.
  EXPECT_EQ(pool.Now().threads, 3);

  // A wait without the mark keeps its thread, as work does.
  Pool one(1, 8);
  // With no mark, one thread still counts as runnable, which is all this pool keeps, so no spare
  // starts.
  std::promise<void> behind;
  one.Post([gate] { gate.wait_for(10s); });
  one.Post([&] { behind.set_value(); });
  auto after = behind.get_future();
  EXPECT_EQ(after.wait_for(200ms), std::future_status::timeout);
  // Frees the held jobs of both pools, whose destructors wait for them.
  open.set_value();
  EXPECT_EQ(after.wait_for(10s), std::future_status::ready);
}

TEST(Pool, SparesStayWithinTheBoundAndEndOnceTheWaitsAreOver) {
  std::atomic<int> done{0};
  std::promise<void> open;
  std::shared_future<void> gate = open.get_future().share();
  {
    Pool pool(1, 3);
    for (int i = 0; i < 5; i++) {
      pool.Post([&, gate] {
        {
          // The mark ends with the inner block, so done++ counts as work again.
          Blocking waits;
          gate.wait_for(10s);
        }
        done++;
      });
    }
    ASSERT_TRUE(Eventually([&] { return pool.Now().blocked == 3; }));
    // One snapshot, so both counts belong to the same moment: of 5 jobs 3 hold a thread and 2 are
    // queued.
    Pool::Counts full = pool.Now();
    EXPECT_EQ(full.threads, 3);
    EXPECT_EQ(full.queued, 2u) << "past the bound, jobs wait in line";

    open.set_value();
    EXPECT_TRUE(Eventually([&] { return done == 5; }));
    EXPECT_TRUE(Eventually([&] { return pool.Now().threads == 1; })) << pool.Now().threads << " threads once idle";

    // The one thread left serves on; the pool ends once its queue is run.
    for (int i = 0; i < 3; i++) pool.Post([&] { done++; });
  }
  // 5 gated jobs and 3 late ones; the pool's destructor has run what was still queued.
  EXPECT_EQ(done, 8);
}

}  // namespace
}  // namespace kamvoral::work
