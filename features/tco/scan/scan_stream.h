// The answers of the scan routes. A scan request is answered by one event stream that carries
// exactly one dialog prepended to body (the review, or the error dialog with a catalogue
// message), after the progress lines of a batch. The reading of documents takes up to minutes,
// so it runs on a thread of its own that hands its events to the stream; the connection never
// waits for the AI service, and a browser that leaves does not stop the scan.
//
//   if (!gate.Allowed()) return scan::sseError(res, req, scan::gateRefusalText(req.ctx, gate));
//   scan::StartScanStream(res, [=](scan::ScanSink& out) {
//     out.Send(scan::PrependToBody(html));
//   });
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "internal/http/context.h"
#include "internal/http/message.h"

namespace kamvoral::tco::scan {

// The event that prepends the rendered dialog to body.
std::string PrependToBody(std::string_view html);

// The event of the scan error dialog with the message (already in the user's language),
// prepended to body; "" when the dialog could not be rendered, which is logged at WARN with
// `log_message` and the error.
std::string ErrorModalEvent(const http::Context& ctx, std::string_view message,
                            std::string_view log_message = "ocr: failed to render error modal");

// Answers with an event stream that carries only the error dialog with the message.
void sseError(http::Response& res, const http::Request& req, std::string_view message);

// Where the work of a scan writes its events. Safe to use after the browser left: the events
// then go nowhere.
class ScanSink {
 public:
  struct State;
  explicit ScanSink(std::shared_ptr<State> state) : state_(std::move(state)) {}

  // Queues one event for the stream.
  void Send(std::string event);
  // Waits until what was sent so far has been handed to the connection (or the browser left),
  // at most two seconds: a progress line reaches the browser before the next slow step starts.
  void Flush();
  // The browser has left.
  bool Gone() const;

 private:
  std::shared_ptr<State> state_;
};

// Makes res an event stream whose events come from work, run once on a thread of its own; the
// stream ends when work has returned and its events were sent.
void StartScanStream(http::Response& res, std::function<void(ScanSink&)> work);

// Waits up to `wait` until no scan runs; true when none does.
bool WaitScans(std::chrono::milliseconds wait);

// Starts no further scan and waits up to grace for the running ones to return (their AI calls
// and PDF readers give up once work::RequestStop was called), joining their threads; a scan
// still running after that is left to end with the process. True when all had ended.
bool StopScans(std::chrono::milliseconds grace);

namespace testing {
// Lets scans start again after StopScans.
void AllowScans();
}  // namespace testing

}  // namespace kamvoral::tco::scan
