/*
 * Runs the work of a scan on a thread of its own and relays the events it sends to an HTTP event
 * stream. StartScanStream wraps the work in a handler whose OnOpen starts the thread; the work
 * appends to a buffer through ScanSink, OnTick moves that buffer to the stream, and the stream
 * closes after the last events are written. The two sides share only ScanSink::State, under its
 * mutex. A process-wide registry holds the threads, so a shutdown can refuse new scans and wait
 * for the running ones.
 */
#include "features/tco/scan/scan_stream.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "features/tco/components/ocr_preview.h"
#include "internal/base/log.h"
#include "internal/base/work.h"
#include "internal/html/writer.h"
#include "internal/http/datastar.h"
#include "internal/http/stream.h"

namespace kamvoral::tco::scan {

// Held by shared_ptr from both the handler and the work's sink, so it stays valid whichever side
// ends first. mu guards all the other members.
struct ScanSink::State {
  std::mutex mu;
  std::condition_variable cv;
  std::string pending;
  bool done = false;  // the work has returned
  bool gone = false;  // the stream has ended
};

void ScanSink::Send(std::string event) {
  std::lock_guard lock(state_->mu);
  if (!state_->gone) state_->pending += event;
}

void ScanSink::Flush() {
  std::unique_lock lock(state_->mu);
  // OnTick empties pending and then notifies, which ends this wait. The result is ignored: after
  // two seconds the work simply goes on, with its events still queued.
  state_->cv.wait_for(lock, std::chrono::seconds(2), [this] { return state_->pending.empty() || state_->gone; });
}

bool ScanSink::Gone() const {
  std::lock_guard lock(state_->mu);
  return state_->gone;
}

namespace {

// The threads of running scans. Each is joined once its work has returned (when the next scan
// starts, or by StopScans), so the shutdown can wait for them before the database closes.
class ScanThreads {
 public:
  // Starts fn on a thread of its own; false when the program is stopping.
  bool Start(std::function<void()> fn) {
    std::vector<std::thread> done = TakeDone();
    // A thread listed as done has at most its notify left to run, so these joins are short; mu_ is
    // not held meanwhile.
    for (std::thread& t : done) t.join();
    std::lock_guard lock(mu_);
    if (stopping_) return false;
    const uint64_t id = next_++;
    // mu_ is held while the thread is created and stored. A very short fn therefore cannot report
    // its id before the map has the entry; TakeDoneLocked would drop such an id and the thread
    // would not be joined.
    threads_.emplace(id, std::thread([this, id, fn = std::move(fn)] {
      fn();
      {
        std::lock_guard lock(mu_);
        done_.push_back(id);
      }
      cv_.notify_all();
    }));
    return true;
  }

  bool Stop(std::chrono::milliseconds grace) {
    std::unique_lock lock(mu_);
    stopping_ = true;
    // A thread reports its id once, at its end: with three threads and two ids the wait goes on
    // until the third reports or grace runs out. stopping_ was set under the same lock, so Start
    // adds none in between.
    const bool all = cv_.wait_for(lock, grace, [&] { return done_.size() == threads_.size(); });
    std::vector<std::thread> done = TakeDoneLocked();
    for (auto& [id, t] : threads_) {
      log::Warn("ocr: scan still running at shutdown, left to end with the process");
      // Destroying a joinable std::thread calls std::terminate, so what still runs must be
      // detached before the map is cleared.
      t.detach();
    }
    threads_.clear();
    lock.unlock();
    for (std::thread& t : done) t.join();
    return all;
  }

  bool WaitIdle(std::chrono::milliseconds wait) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, wait, [&] { return done_.size() == threads_.size(); });
  }

  void Reset() {
    std::lock_guard lock(mu_);
    stopping_ = false;
  }

 private:
  std::vector<std::thread> TakeDone() {
    std::lock_guard lock(mu_);
    return TakeDoneLocked();
  }
  std::vector<std::thread> TakeDoneLocked() {
    std::vector<std::thread> out;
    for (uint64_t id : done_) {
      auto it = threads_.find(id);
      // A thread that Stop detached may still report its id later, when the map no longer has it.
      if (it == threads_.end()) continue;
      out.push_back(std::move(it->second));
      threads_.erase(it);
    }
    done_.clear();
    return out;
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::map<uint64_t, std::thread> threads_;
  std::vector<uint64_t> done_;
  uint64_t next_ = 0;
  bool stopping_ = false;
};

ScanThreads& Threads() {
  static ScanThreads* threads = new ScanThreads;  // outlives every scan of the process
  return *threads;
}

// Moves the work's events onto the connection at every tick; the work itself never touches the
// stream, which ends with the connection.
class ScanStreamHandler final : public http::StreamHandler {
 public:
  explicit ScanStreamHandler(std::function<void(ScanSink&)> work)
      : state_(std::make_shared<ScanSink::State>()), work_(std::move(work)) {}

  void OnOpen(http::EventStream& stream) override {
    // The thread captures the state and the moved work, not this, so it does not depend on the
    // handler's lifetime.
    auto state = state_;
    const bool started = Threads().Start([state, work = std::move(work_)]() mutable {
      ScanSink sink(state);
      // An exception that left the thread's function would end the process. Caught here, it still
      // lets done be set below, so the stream closes.
      try {
        work(sink);
      } catch (const std::exception& e) {
        log::Error("ocr: scan failed", {{"error", e.what()}});
      }
      std::lock_guard lock(state->mu);
      state->done = true;
    });
    if (!started) {
      std::lock_guard lock(state->mu);
      state->done = true;  // the program is stopping: the stream ends without a dialog
    }
    OnTick(stream);
  }

  void OnTick(http::EventStream& stream) override {
    std::string out;
    bool done = false;
    {
      // Events and flag are taken under one lock. The work sends before done is set, so a true
      // flag means out holds its last events; read separately, an event could arrive in between
      // and be lost at Close.
      std::lock_guard lock(state_->mu);
      out.swap(state_->pending);
      done = state_->done;
    }
    state_->cv.notify_all();
    if (!out.empty()) stream.Write(out);
    if (done) stream.Close();
  }

  void OnClose() override {
    {
      std::lock_guard lock(state_->mu);
      // From here Send drops its events and a waiting Flush returns. The work is not interrupted;
      // it can only ask Gone.
      state_->gone = true;
      state_->pending.clear();
    }
    state_->cv.notify_all();
  }

 private:
  std::shared_ptr<ScanSink::State> state_;
  std::function<void(ScanSink&)> work_;
};

}  // namespace

std::string PrependToBody(std::string_view html) {
  return http::PatchElementsEvent(html, {.selector = "body", .mode = http::PatchMode::kPrepend});
}

std::string ErrorModalEvent(const http::Context& ctx, std::string_view message, std::string_view log_message) {
  html::Writer w;
  if (auto st = components::OCRErrorModal(w, ctx, message); !st) {
    log::Warn(log_message, {{"error", st.error().message}});
    return "";
  }
  return PrependToBody(w.Str());
}

void sseError(http::Response& res, const http::Request& req, std::string_view message) {
  std::string event = ErrorModalEvent(req.ctx, message);
  std::vector<std::string> events;
  if (!event.empty()) events.push_back(std::move(event));
  http::AnswerWithEvents(res, std::move(events));
}

bool WaitScans(std::chrono::milliseconds wait) { return Threads().WaitIdle(wait); }

bool StopScans(std::chrono::milliseconds grace) { return Threads().Stop(grace); }

namespace testing {
void AllowScans() { Threads().Reset(); }
}  // namespace testing

void StartScanStream(http::Response& res, std::function<void(ScanSink&)> work) {
  http::StartEventStream(res, std::make_shared<ScanStreamHandler>(std::move(work)));
}

}  // namespace kamvoral::tco::scan
