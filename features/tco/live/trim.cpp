#include "features/tco/live/trim.h"

#include <malloc.h>

#include <chrono>

namespace kamvoral::tco {

namespace {
// Fewer ended streams than this free too little to be worth a pass over the arenas.
constexpr int kBurst = 16;
// A burst is over when no stream ended for this long.
constexpr auto kQuiet = std::chrono::seconds(1);
}  // namespace

StreamMemory::StreamMemory() : worker_([this](std::stop_token stop) { Run(stop); }) {}

StreamMemory::~StreamMemory() {
  worker_.request_stop();
  cv_.notify_all();
}

void StreamMemory::Ended() {
  {
    std::lock_guard lock(mu_);
    ended_++;
  }
  cv_.notify_all();
}

void StreamMemory::Run(std::stop_token stop) {
  std::unique_lock lock(mu_);
  while (!stop.stop_requested()) {
    if (!cv_.wait(lock, stop, [this] { return ended_ >= kBurst; })) return;
    // Wait for the burst to end: until no further stream ended for a quiet second.
    for (int seen = ended_;;) {
      cv_.wait_for(lock, stop, kQuiet, [&] { return ended_ != seen; });
      if (stop.stop_requested()) return;
      if (ended_ == seen) break;
      seen = ended_;
    }
    ended_ = 0;
    lock.unlock();
    malloc_trim(0);
    lock.lock();
  }
}

}  // namespace kamvoral::tco
