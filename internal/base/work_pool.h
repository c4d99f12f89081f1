// Threads for work handed off by others (the server's heavy handlers), which keep a number of
// them runnable. A job that waits at a gate (a share of the decode memory, a turn at the PDF
// reader) marks its wait with work::Blocking: while it waits, the pool may start a spare thread
// for the jobs queued behind it, so that a queue of waiting decodes does not hold up a journal
// entry's save. Threads in all stay within a bound; a spare thread ends once the waits it stood
// in for are over.
//
//   static work::Pool pool(/*runnable=*/8, /*max_threads=*/40);
//   pool.Post([] { ... });
//
//   // inside a job (anywhere else it marks nothing):
//   work::Blocking waiting;
//   cv.wait_for(lock, wait, ready);
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace kamvoral::work {

class Pool {
 public:
  // Starts `runnable` threads; spares come and go beside them up to max_threads in all.
  Pool(int runnable, int max_threads);
  // Runs the jobs still queued, then ends every thread.
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Queues a job; the next thread that is free runs it.
  void Post(std::function<void()> job);

  struct Counts {
    int threads = 0;  // alive
    int blocked = 0;  // inside a Blocking mark
    int idle = 0;     // waiting for a job
    size_t queued = 0;
  };
  Counts Now() const;

 private:
  friend class Blocking;
  void Loop();
  void EnterBlocking();
  void LeaveBlocking();
  // Starts a spare when a queued job has no free thread to go to and fewer than `runnable`
  // threads are outside a wait; called with mu_ held.
  void SpareIfNeeded();
  void Start();  // with mu_ held

  const int runnable_;
  const int max_threads_;
  mutable std::mutex mu_;
  std::condition_variable work_cv_;
  std::condition_variable ended_cv_;
  std::deque<std::function<void()>> jobs_;
  int threads_ = 0;
  int blocked_ = 0;
  int idle_ = 0;
  int starting_ = 0;  // started, not yet looking for a job
  bool stopping_ = false;
};

// The process's threads for work handed off by the I/O threads of the server, two pools that
// live as long as the process, so that no read waits in line behind writes:
// - Reads(): work that only reads the database (a page built anew, a download, a live tab's
//   renders and their compression);
// - Writes(): requests that may write (every method but GET and HEAD), whose waits for the
//   write lock (and for a share of the decode memory, a turn at the PDF reader) are marked
//   Blocking, so that a queue of waiting writes holds up no other write behind it.
// Each keeps 8 threads runnable and has 32 at most: the decode and PDF gates let 16 wait.
Pool& Reads();
Pool& Writes();

// Marks the calling thread as waiting, not working, for the life of the mark, when the thread
// belongs to a Pool; nested marks count once. Put it around a wait for a gate, not around work.
class Blocking {
 public:
  Blocking();
  ~Blocking();
  Blocking(const Blocking&) = delete;
  Blocking& operator=(const Blocking&) = delete;

 private:
  Pool* pool_;
};

// Marks the calling thread, for the life of the mark, as one that serves connections (an I/O
// thread of the server): nothing it runs may wait for the database or render a page, which
// would hold up every connection of the thread. The database's lock looks at it.
class ServingConnections {
 public:
  ServingConnections();
  ~ServingConnections();
  ServingConnections(const ServingConnections&) = delete;
  ServingConnections& operator=(const ServingConnections&) = delete;
};
bool ServesConnections();

// Marks the calling thread's work, for the life of the mark, as a bulk write (a large body: an
// import of thousands of rows, a batch, a long text): at the database's write lock it lets the
// small writes that wait go first, so that a settings save does not wait behind six imports.
class Bulk {
 public:
  explicit Bulk(bool on = true);
  ~Bulk();
  Bulk(const Bulk&) = delete;
  Bulk& operator=(const Bulk&) = delete;

 private:
  bool was_;
};
bool InBulk();

// How a wait at a gate ended: its turn came, it timed out, or it did not wait because the gate
// had as many waiting as it lets wait.
enum class Turn { kReady, kTimedOut, kFull };

// The wait of a gate that lets at most max_waiting wait for their turn: ready() at once, else,
// unless max_waiting wait already, a wait of at most `wait` for ready() under a Blocking mark.
// `waiting` counts those waiting at the gate; it and ready() are guarded by `lock`, which is held.
template <class Ready>
Turn WaitAtGate(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, int& waiting, int max_waiting,
                std::chrono::milliseconds wait, Ready ready) {
  if (ready()) return Turn::kReady;
  if (waiting >= max_waiting) return Turn::kFull;
  waiting++;
  bool came;
  {
    Blocking waits;
    came = cv.wait_for(lock, wait, ready);
  }
  waiting--;
  return came ? Turn::kReady : Turn::kTimedOut;
}

}  // namespace kamvoral::work
