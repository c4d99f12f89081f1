// Event-stream responses (text/event-stream). The server writes the response head, then calls
// OnOpen once and OnTick at the handler's interval on the connection's own thread; every call is
// followed by a flush of what was written. The write deadline is lifted for streams. When the
// client goes away or the server stops, Gone() turns true and OnClose runs once.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace kamvoral::http {

class EventStream {
 public:
  // Queues bytes for the next flush. Safe from any thread (worker threads post progress here).
  void Write(std::string_view data);
  // Ends the response after the queued bytes have been flushed.
  void Close();
  bool Gone() const { return gone_.load(std::memory_order_acquire); }
  bool Closing() const { return closing_.load(std::memory_order_acquire); }

  // Server side: takes the queued bytes.
  std::string TakePending();
  void MarkGone() { gone_.store(true, std::memory_order_release); }
  bool HasPending();

 private:
  std::mutex mu_;
  std::string pending_;
  std::atomic<bool> gone_{false};
  std::atomic<bool> closing_{false};
};

class StreamHandler {
 public:
  virtual ~StreamHandler() = default;
  virtual void OnOpen(EventStream&) {}
  virtual void OnTick(EventStream&) {}
  virtual void OnClose() {}
  // How often OnTick runs; queued bytes from other threads are flushed at the same pace.
  virtual std::chrono::milliseconds TickInterval() const { return std::chrono::milliseconds(33); }
};

}  // namespace kamvoral::http
