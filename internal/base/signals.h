// SIGINT and SIGTERM, taken by one thread through sigwait instead of by handlers, so what they
// stop runs as ordinary code.
#pragma once

#include <functional>
#include <thread>

namespace kamvoral::signals {

// Blocks SIGINT, SIGTERM and SIGUSR1 on the calling thread; every thread it starts afterwards
// inherits the mask. Call it first in main, before any thread exists.
void BlockStopSignals();

// One thread that waits for SIGINT or SIGTERM and calls on_stop once, on that thread, with the
// signal taken; it ends then, or at End. Needs BlockStopSignals first.
class StopWatch {
 public:
  explicit StopWatch(std::function<void(int signal)> on_stop);
  ~StopWatch() { End(); }
  StopWatch(const StopWatch&) = delete;
  StopWatch& operator=(const StopWatch&) = delete;

  // Stops waiting and joins the thread: an on_stop already begun has ended when it returns, and
  // none begins after. A second call does nothing.
  void End();

 private:
  std::jthread thread_;
};

}  // namespace kamvoral::signals
