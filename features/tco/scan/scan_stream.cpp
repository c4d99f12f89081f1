#include "features/tco/scan/scan_stream.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "features/tco/components/ocr_preview.h"
#include "internal/base/log.h"
#include "internal/html/writer.h"
#include "internal/http/datastar.h"
#include "internal/http/stream.h"

namespace kamvoral::tco::scan {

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
  state_->cv.wait_for(lock, std::chrono::seconds(2), [this] { return state_->pending.empty() || state_->gone; });
}

bool ScanSink::Gone() const {
  std::lock_guard lock(state_->mu);
  return state_->gone;
}

namespace {

// Moves the work's events onto the connection at every tick; the work itself never touches the
// stream, which ends with the connection.
class ScanStreamHandler final : public http::StreamHandler {
 public:
  explicit ScanStreamHandler(std::function<void(ScanSink&)> work)
      : state_(std::make_shared<ScanSink::State>()), work_(std::move(work)) {}

  void OnOpen(http::EventStream& stream) override {
    std::thread([state = state_, work = std::move(work_)]() mutable {
      ScanSink sink(state);
      try {
        work(sink);
      } catch (const std::exception& e) {
        log::Error("ocr: scan failed", {{"error", e.what()}});
      }
      std::lock_guard lock(state->mu);
      state->done = true;
    }).detach();
    OnTick(stream);
  }

  void OnTick(http::EventStream& stream) override {
    std::string out;
    bool done = false;
    {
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

void StartScanStream(http::Response& res, std::function<void(ScanSink&)> work) {
  http::StartEventStream(res, std::make_shared<ScanStreamHandler>(std::move(work)));
}

}  // namespace kamvoral::tco::scan
