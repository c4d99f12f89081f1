// Event-stream responses (text/event-stream). The server writes the response head, then calls
// OnOpen once and OnTick at the handler's interval on the connection's own thread; every call is
// followed by a flush of what was written. The write deadline is lifted for streams. When the
// client goes away or the server stops, Gone() turns true and OnClose runs once. A client that
// takes nothing of what is written for ServerOptions::stream_stall_timeout (30 s) counts as
// gone: its connection is reset.
//
// A handler whose TickOnWake() is true is not ticked at a fixed pace: its stream sleeps (no timer
// fires, no thread is busy) until Wake() is called from any thread, then waits one TickInterval
// to gather what else arrives and runs OnTick once. An idle stream of that kind costs nothing.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace kamvoral::http {

class EventStream {
 public:
  // Queues bytes for the next flush. Safe from any thread (worker threads post progress here).
  // It does not wake a sleeping stream; call Wake for that.
  void Write(std::string_view data);
  // Asks a stream of a TickOnWake handler for one tick soon. Safe from any thread, at any time;
  // a wake before the stream went to sleep is not lost.
  void Wake();
  // Ends the response after the queued bytes have been flushed.
  void Close();
  bool Gone() const { return gone_.load(std::memory_order_acquire); }
  bool Closing() const { return closing_.load(std::memory_order_acquire); }

  // Server side: takes the queued bytes.
  std::string TakePending();
  void MarkGone() { gone_.store(true, std::memory_order_release); }
  bool HasPending();
  // Server side: what Wake calls (empty to detach), and whether a wake came since the last take.
  void SetWaker(std::function<void()> waker);
  bool TakeWoken() { return woken_.exchange(false, std::memory_order_acq_rel); }

 private:
  std::mutex mu_;
  std::function<void()> waker_;
  std::atomic<bool> woken_{false};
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
  // True: OnTick runs only after a Wake (see above), TickInterval after it.
  virtual bool TickOnWake() const { return false; }
  // Turns the bytes of one flush into what goes on the wire (a compressor flushes them through);
  // the identity by default. Runs on the connection's thread.
  virtual std::string Encode(std::string data) { return data; }
  // The bytes that end the encoded body (a compressor's last block), written before the end of
  // a stream that the server closes; nothing by default.
  virtual std::string Finish() { return {}; }
};

}  // namespace kamvoral::http
