/*
 * Exercises the tab store and the tick ring. Where idle time matters, time points are passed in by
 * hand, so the limits are exact and no test sleeps. The store tests open and release streams and
 * compare state pointers to tell a resumed state from a separate one; the ring test checks the
 * report boundary and the summary.
 */
#include "features/tco/live/tabs.h"

#include <gtest/gtest.h>

namespace kamvoral::tco {
namespace {

using namespace std::chrono_literals;

TabView View(std::string profile, std::string view = "uebersicht", std::string sort = "all_in") {
  TabView v;
  v.profileID = std::move(profile);
  v.view = std::move(view);
  v.sortField = std::move(sort);
  return v;
}

TEST(TabStore, ResumeKeepsChoicesAndTakesTheNewPage) {
  TabStore store;
  auto t0 = TabStore::Clock::now();
  auto tab = store.getOrCreateTab("T1", View("p1", "vergleich", "km_driven"), t0);
  store.Release(tab, t0);
  // The sort field differs from the first stream's: km_driven must survive the resume while view
  // and car change.
  TabView again = View("p1", "fahrzeuge", "buy_price");
  again.carID = "c9";
  auto resumed = store.getOrCreateTab("T1", again, t0 + 30s);
  EXPECT_EQ(resumed, tab);
  auto v = resumed->Snapshot();
  EXPECT_EQ(v.view, "fahrzeuge");
  EXPECT_EQ(v.carID, "c9");
  EXPECT_EQ(v.sortField, "km_driven") << "sort choices stay with the tab";
  EXPECT_FALSE(resumed->lastSeen);
}

TEST(TabStore, AnotherProfileNeverGetsTheTab) {
  TabStore store;
  auto mine = store.getOrCreateTab("T1", View("p1", "uebersicht", "km_driven"));
  auto theirs = store.getOrCreateTab("T1", View("intruder"));
  EXPECT_NE(theirs, mine);
  EXPECT_EQ(theirs->Snapshot().profileID, "intruder");
  EXPECT_EQ(theirs->Snapshot().sortField, "all_in");
  EXPECT_EQ(store.Find("T1"), mine) << "the owner's state stays in place";
}

TEST(TabStore, OverlappingStreamsShareOneStateAndTheLastStampsLastSeen) {
  TabStore store;
  auto t0 = TabStore::Clock::now();
  auto a = store.getOrCreateTab("T1", View("p1"), t0);
  auto b = store.getOrCreateTab("T1", View("p1"), t0);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->streams, 2);
  store.Release(a, t0 + 1s);
  EXPECT_FALSE(a->lastSeen) << "one stream is still open";
  // An open tab is never evicted, however old.
  store.getOrCreateTab("T2", View("p1"), t0 + 1h);
  EXPECT_EQ(store.Find("T1"), a);
  store.Release(b, t0 + 2s);
  ASSERT_TRUE(a->lastSeen);
  EXPECT_EQ(*a->lastSeen, t0 + 2s);
}

TEST(TabStore, IdleTabsGoAfterSixtySecondsWhenAnotherConnects) {
  TabStore store;
  auto t0 = TabStore::Clock::now();
  // This leaves old idle since t0. The next line sweeps at t0 + 60 s, where the idle time equals
  // the limit and the strict comparison keeps it.
  store.Release(store.getOrCreateTab("old", View("p1"), t0), t0);
  store.Release(store.getOrCreateTab("x", View("p1"), t0 + 60s), t0 + 60s);
  EXPECT_TRUE(store.Find("old")) << "exactly 60 s is not yet stale";
  // By now old has been idle for 60.001 s and is erased; x has been idle for 1 ms and stays.
  store.getOrCreateTab("y", View("p1"), t0 + 60s + 1ms);
  EXPECT_FALSE(store.Find("old"));
  EXPECT_TRUE(store.Find("x"));
}

TEST(TickStats, ReportsEvery300Ticks) {
  tickStats s;
  for (int i = 1; i <= 299; i++) s.record(std::chrono::microseconds(i));
  EXPECT_FALSE(s.full());
  // Sample 300 brings pos back to 0. Sorted, index 300 / 2 = 150 holds 151 µs.
  s.record(std::chrono::microseconds(1000));
  EXPECT_TRUE(s.full());
  auto sum = s.summary();
  EXPECT_EQ(sum.min, std::chrono::microseconds(1));
  EXPECT_EQ(sum.p50, std::chrono::microseconds(151));
  EXPECT_EQ(sum.max, std::chrono::microseconds(1000));
  // Sample 301 overwrites slot 0 and moves pos to 1, so full() is false although n stays at 300.
  s.record(std::chrono::microseconds(1));
  EXPECT_FALSE(s.full());
  EXPECT_EQ(tickStats{}.summary().max, std::chrono::nanoseconds(0));
}

}  // namespace
}  // namespace kamvoral::tco
