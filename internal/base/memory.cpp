#include "internal/base/memory.h"

#include <malloc.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace kamvoral::memory {
namespace {

// A burst is over when nothing more was let go for this long.
constexpr auto kQuiet = std::chrono::milliseconds(500);

class Returner {
 public:
  Returner() { std::thread([this] { Run(); }).detach(); }

  void ReturnLargeBlocks() {
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 20);
}

void LetGo(size_t bytes) {
    {
      std::lock_guard lock(mu_);
      freed_ += bytes;
      if (freed_ < kWorthReturning) return;
    }
    cv_.notify_one();
  }

 private:
  void Run() {
    std::unique_lock lock(mu_);
    for (;;) {
      cv_.wait(lock, [this] { return freed_ >= kWorthReturning; });
      for (size_t seen = freed_;;) {
        cv_.wait_for(lock, kQuiet, [&] { return freed_ != seen; });
        if (freed_ == seen) break;
        seen = freed_;
      }
      freed_ = 0;
      lock.unlock();
      malloc_trim(0);
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  size_t freed_ = 0;  // let go since the last return
};

}  // namespace

void ReturnLargeBlocks() {
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 20);
}

void LetGo(size_t bytes) {
  static Returner* returner = new Returner;  // lives as long as the process
  returner->LetGo(bytes);
}

}  // namespace kamvoral::memory
