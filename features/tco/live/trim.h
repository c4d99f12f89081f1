// Gives the memory of ended live streams back to the system. The allocator keeps what a burst
// of ended streams freed (hundreds of tabs that went at once) in its arenas; a moment after the
// last stream of such a burst ended, the free pages are returned, on a thread of its own.
#pragma once

#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

namespace kamvoral::tco {

class StreamMemory {
 public:
  StreamMemory();
  ~StreamMemory();
  StreamMemory(const StreamMemory&) = delete;
  StreamMemory& operator=(const StreamMemory&) = delete;

  // A live stream ended; safe from any thread.
  void Ended();

 private:
  void Run(std::stop_token stop);

  std::mutex mu_;
  std::condition_variable_any cv_;
  int ended_ = 0;  // streams ended since the last return
  std::jthread worker_;
};

}  // namespace kamvoral::tco
