#include "internal/sample/demo.h"

#include <condition_variable>
#include <mutex>

#include "internal/base/log.h"
#include "internal/sample/seed.h"

namespace kamvoral::sample {

std::jthread StartDemoResetLoop(std::stop_token root, std::shared_ptr<db::DB> db,
                                std::shared_ptr<eventbus::EventBus> bus,
                                std::chrono::nanoseconds interval) {
  if (interval <= std::chrono::nanoseconds::zero()) interval = kDefaultDemoResetInterval;
  return std::jthread([root = std::move(root), db = std::move(db), bus = std::move(bus),
                       interval](std::stop_token own) {
    // Either token ends the loop: the root one at shutdown, the thread's own when it is dropped.
    std::stop_source stop;
    std::stop_callback on_root(root, [&] { stop.request_stop(); });
    std::stop_callback on_own(own, [&] { stop.request_stop(); });
    std::mutex mu;
    std::condition_variable_any cv;
    using Clock = std::chrono::steady_clock;
    const auto step = std::chrono::duration_cast<Clock::duration>(interval);
    auto next = Clock::now() + step;
    while (true) {
      {
        std::unique_lock lock(mu);
        // Nothing notifies the variable: the wait ends at the deadline or on a stop request.
        cv.wait_until(lock, stop.get_token(), next, [] { return false; });
        if (stop.stop_requested()) return;
      }
      if (auto st = ResetDemo(db); !st) {
        log::Error("demo: reset failed", {{"error", st.error().message}});
      } else {
        bus->Publish(eventbus::Event{.Type = "demo.reset"});
        log::Info("demo: reset complete");
      }
      // Like a ticker that holds one pending tick: when intervals passed during the reset, the
      // next reset follows at once and the later ones keep their original rhythm.
      next += step;
      const auto now = Clock::now();
      if (next < now) next += ((now - next) / step) * step;
    }
  });
}

}  // namespace kamvoral::sample
