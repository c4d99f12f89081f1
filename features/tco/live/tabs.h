// The live channel's memory of each browser tab: which page it shows, its sort and segment
// choices, and how long its ticks take. A tab's state is shared by the streams of the tab that
// are open at once (a reconnect can overlap the old stream for a moment) and outlives the last
// of them by at least 60 s, so that a reconnecting tab finds its choices again.
#pragma once

#include <array>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kamvoral::tco {

// A ring of the last 300 tick durations.
struct tickStats {
  static constexpr int kSize = 300;
  std::array<std::chrono::nanoseconds, kSize> buf{};
  int n = 0;    // samples held, 0..300
  int pos = 0;  // next slot, 0..299

  void record(std::chrono::nanoseconds d);
  // Every 300 samples once the ring is reset after each report.
  bool full() const { return n == kSize && pos == 0; }
  struct Summary {
    std::chrono::nanoseconds min{}, p50{}, max{};
  };
  Summary summary() const;
};

// What a tab shows and how it orders vehicles.
struct TabView {
  std::string profileID;
  std::string view = "uebersicht";
  std::string carID;
  std::string chart = "kosten";
  std::string detailTab = "overview";
  int year = 0;
  std::string sortField = "all_in";
  bool sortDesc = false;
  std::map<std::string, bool, std::less<>> toggles;
  std::string listSortField = "buy_date";
  bool listSortDesc = true;
};

struct tabState {
  using Clock = std::chrono::steady_clock;

  // Guards view and lastSeen/streams against a stream of the same tab on another thread.
  mutable std::mutex mu;
  TabView view;
  tickStats stats;               // written only by the stream that ticks
  std::optional<Clock::time_point> lastSeen;  // when its last stream ended; empty while one is open
  int streams = 0;               // streams of the tab open now

  TabView Snapshot() const {
    std::lock_guard lock(mu);
    return view;
  }
};

// The tab states of the process, under one lock taken exclusively.
class TabStore {
 public:
  using Clock = tabState::Clock;
  static constexpr std::chrono::seconds kIdleLifetime{60};

  // The tab's state for a stream that opens now: resumed when the tab is known for the same
  // profile (view, chart, detail tab and year follow the new stream, the sort and toggles stay),
  // else new. A tab known for another profile is never handed out: the stream gets a state of
  // its own that the map does not keep. Evicts other tabs idle for more than 60 s first. The
  // stream counts itself into the state; it must call Release when it ends.
  std::shared_ptr<tabState> getOrCreateTab(const std::string& tab_id, const TabView& fresh,
                                           Clock::time_point now = Clock::now());
  // A stream of the tab ended; the last one stamps lastSeen.
  void Release(const std::shared_ptr<tabState>& tab, Clock::time_point now = Clock::now());

  size_t Size() const;
  std::shared_ptr<tabState> Find(const std::string& tab_id) const;

 private:
  mutable std::shared_mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<tabState>> tabs_;
};

}  // namespace kamvoral::tco
