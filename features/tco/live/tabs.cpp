/*
 * Records tick durations in a ring and hands out per-tab state to the streams of a browser tab.
 * Opening a stream sweeps idle tabs, then resumes or creates a state; Release counts the stream
 * out again and starts the idle clock. The store's lock is taken before a tab's own lock, and code
 * that takes both must keep that order, or two threads can deadlock.
 */
#include "features/tco/live/tabs.h"

#include <algorithm>
#include <vector>

#include "internal/base/log.h"

namespace kamvoral::tco {

void tickStats::record(std::chrono::nanoseconds d) {
  buf[pos] = d;
  pos = (pos + 1) % kSize;
  if (n < kSize) ++n;
}

tickStats::Summary tickStats::summary() const {
  if (n == 0) return {};
  // Until the ring wraps, the samples fill slots 0 to n - 1; from then on n is kSize and the whole
  // buffer is copied. A wrap loses their order in time, which does not matter because v is sorted
  // next.
  std::vector<std::chrono::nanoseconds> v(buf.begin(), buf.begin() + n);
  std::sort(v.begin(), v.end());
  // For an even count the median is the upper of the two middle samples: with 4 samples it is
  // v[2].
  return {v.front(), v[v.size() / 2], v.back()};
}

std::shared_ptr<tabState> TabStore::getOrCreateTab(const std::string& tab_id, const TabView& fresh,
                                                   Clock::time_point now) {
  std::unique_lock lock(mu_);
  for (auto it = tabs_.begin(); it != tabs_.end();) {
    bool stale = false;
    // The requested tab is exempt, so it resumes even after a long idle time.
    if (it->first != tab_id) {
      std::lock_guard tl(it->second->mu);
      stale = it->second->streams == 0 && it->second->lastSeen && now - *it->second->lastSeen > kIdleLifetime;
    }
    if (stale) {
      log::Debug("sse: evicting stale tab", {{"tabId", it->first}});
      it = tabs_.erase(it);
    } else {
      ++it;
    }
  }
  if (auto it = tabs_.find(tab_id); it != tabs_.end()) {
    auto& tab = it->second;
    std::lock_guard tl(tab->mu);
    if (tab->view.profileID == fresh.profileID) {
      log::Debug("sse: resuming existing tab state", {{"tabId", tab_id}});
      tab->view.view = fresh.view;
      tab->view.chart = fresh.chart;
      tab->view.detailTab = fresh.detailTab;
      tab->view.year = fresh.year;
      tab->view.carID = fresh.carID;
      tab->lastSeen.reset();
      ++tab->streams;
      return tab;
    }
    // The tab id belongs to another profile's page: this stream works on a state of its own.
    auto own = std::make_shared<tabState>();
    own->view = fresh;
    own->streams = 1;
    return own;
  }
  auto tab = std::make_shared<tabState>();
  tab->view = fresh;
  tab->streams = 1;
  tabs_.emplace(tab_id, tab);
  return tab;
}

void TabStore::Release(const std::shared_ptr<tabState>& tab, Clock::time_point now) {
  std::unique_lock lock(mu_);
  std::lock_guard tl(tab->mu);
  if (tab->streams > 0) --tab->streams;
  if (tab->streams == 0) tab->lastSeen = now;
}

size_t TabStore::Size() const {
  std::shared_lock lock(mu_);
  return tabs_.size();
}

std::shared_ptr<tabState> TabStore::Find(const std::string& tab_id) const {
  std::shared_lock lock(mu_);
  auto it = tabs_.find(tab_id);
  return it == tabs_.end() ? nullptr : it->second;
}

}  // namespace kamvoral::tco
