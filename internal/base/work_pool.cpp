#include "internal/base/work_pool.h"

#include <system_error>
#include <thread>

namespace kamvoral::work {
namespace {

thread_local Pool* current_pool = nullptr;  // the pool whose thread this is
thread_local int blocking_depth = 0;
thread_local bool serving_connections = false;
thread_local bool in_bulk = false;

}  // namespace

Pool::Pool(int runnable, int max_threads)
    : runnable_(runnable < 1 ? 1 : runnable), max_threads_(max_threads < runnable_ ? runnable_ : max_threads) {
  std::lock_guard lock(mu_);
  for (int i = 0; i < runnable_; i++) Start();
}

Pool::~Pool() {
  std::unique_lock lock(mu_);
  stopping_ = true;
  work_cv_.notify_all();
  ended_cv_.wait(lock, [&] { return threads_ == 0; });
}

void Pool::Post(std::function<void()> job) {
  std::lock_guard lock(mu_);
  jobs_.push_back(std::move(job));
  if (idle_ > 0) work_cv_.notify_one();
  SpareIfNeeded();
}

Pool::Counts Pool::Now() const {
  std::lock_guard lock(mu_);
  return {.threads = threads_, .blocked = blocked_, .idle = idle_, .queued = jobs_.size()};
}

void Pool::Start() {
  threads_++;
  starting_++;
  try {
    std::thread([this] { Loop(); }).detach();
  } catch (const std::system_error&) {
    threads_--;  // out of threads: the jobs wait for the ones there are
    starting_--;
  }
}

void Pool::SpareIfNeeded() {
  if (stopping_) return;
  // A thread that is starting takes the next job as an idle one would.
  const bool waiting_job = jobs_.size() > static_cast<size_t>(idle_ + starting_);
  if (waiting_job && threads_ - blocked_ < runnable_ && threads_ < max_threads_) Start();
}

void Pool::EnterBlocking() {
  std::lock_guard lock(mu_);
  blocked_++;
  SpareIfNeeded();
}

void Pool::LeaveBlocking() {
  std::lock_guard lock(mu_);
  blocked_--;
  // An idle spare is one too many now: woken, it ends.
  if (threads_ - blocked_ > runnable_ && idle_ > 0) work_cv_.notify_one();
}

void Pool::Loop() {
  current_pool = this;
  std::unique_lock lock(mu_);
  starting_--;
  for (;;) {
    // More threads are outside a wait than the pool keeps: a wait that a spare stood in for
    // has ended, and this thread is the spare now.
    if (!stopping_ && threads_ - blocked_ > runnable_) break;
    if (jobs_.empty()) {
      if (stopping_) break;
      idle_++;
      work_cv_.wait(lock);
      idle_--;
      continue;
    }
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    job = nullptr;  // what it holds goes before the lock is taken again
    lock.lock();
  }
  threads_--;
  if (!jobs_.empty()) work_cv_.notify_one();
  ended_cv_.notify_all();
}

namespace {
constexpr int kRunnable = 8;
constexpr int kMaxThreads = 32;
}  // namespace

Pool& Reads() {
  static Pool* pool = new Pool(kRunnable, kMaxThreads);  // never ended: jobs may run until the process goes
  return *pool;
}

Pool& Writes() {
  static Pool* pool = new Pool(kRunnable, kMaxThreads);
  return *pool;
}

Bulk::Bulk(bool on) : was_(in_bulk) { in_bulk = in_bulk || on; }
Bulk::~Bulk() { in_bulk = was_; }
bool InBulk() { return in_bulk; }

ServingConnections::ServingConnections() { serving_connections = true; }
ServingConnections::~ServingConnections() { serving_connections = false; }
bool ServesConnections() { return serving_connections; }

Blocking::Blocking() : pool_(nullptr) {
  if (!current_pool) return;
  if (blocking_depth++ == 0) {
    pool_ = current_pool;
    pool_->EnterBlocking();
  }
}

Blocking::~Blocking() {
  if (!current_pool) return;
  blocking_depth--;
  if (pool_) pool_->LeaveBlocking();
}

}  // namespace kamvoral::work
