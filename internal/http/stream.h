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
//
// A handler whose OffIO() is true has OnOpen, OnTick, Encode and Finish called on the process's
// reading threads (work::Reads) instead, one after another as ever, while the connection's
// thread serves its other connections: for handlers that read the database or render a page.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace kamvoral::http {

// The most bytes of a flush that one call of StreamHandler::Encode is given: what an encoding
// stream holds of a long render besides the render itself.
inline constexpr std::size_t kEncodeSlice = 256 * 1024;

// Made by the server as a shared object: a handler that hands work to other threads keeps a
// weak_from_this() for them, which expires with the stream.
class EventStream : public std::enable_shared_from_this<EventStream> {
 public:
  // Queues bytes for the next flush; nothing once the stream is gone. Safe from any thread
  // (worker threads post progress here). It does not wake a sleeping stream; call Wake for that.
  void Write(std::string_view data);
  // Queues an event that stands for all of what it shows (a tab's whole main content), to go
  // out after the bytes that Write queued up to the flush. It replaces one that has not gone
  // out yet, so a client that reads slowly holds at most one, never a queue of them; one whose
  // version is not above the last given is dropped (renders made on several threads can come
  // in any order). The event is shared, not copied: tabs sent the same render hold one.
  // Dropped once the stream is gone. Safe from any thread; it does not wake the stream.
  void WriteLatest(std::uint64_t version, std::shared_ptr<const std::string> event);
  // Asks a stream of a TickOnWake handler for one tick soon. Safe from any thread, at any time;
  // a wake before the stream went to sleep is not lost.
  void Wake();
  // Ends the response after the queued bytes have been flushed.
  void Close();
  bool Gone() const { return gone_.load(std::memory_order_acquire); }
  bool Closing() const { return closing_.load(std::memory_order_acquire); }

  // Server side: takes the queued bytes, and the latest event.
  std::string TakePending();
  std::shared_ptr<const std::string> TakeLatest();
  // Server side: the stream ended; what is queued goes.
  void MarkGone();
  bool HasPending();
  // Server side: what Wake calls (empty to detach), and whether a wake came since the last take.
  void SetWaker(std::function<void()> waker);
  bool TakeWoken() { return woken_.exchange(false, std::memory_order_acq_rel); }

 private:
  std::mutex mu_;
  std::function<void()> waker_;
  std::atomic<bool> woken_{false};
  std::string pending_;
  std::shared_ptr<const std::string> latest_;
  std::uint64_t latest_version_ = 0;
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
  // True: OnOpen, OnTick, Encode and Finish run on the reading threads (see above).
  virtual bool OffIO() const { return false; }
  // Turns the bytes of a flush into what goes on the wire (a compressor flushes them through); a
  // long flush comes in slices of up to kEncodeSlice bytes, each its own call. The identity by
  // default.
  virtual std::string Encode(std::string data) { return data; }
  // False when Encode is the identity: the server then writes the bytes as they are, uncopied.
  virtual bool Encodes() const { return false; }
  // The bytes that end the encoded body (a compressor's last block), written before the end of
  // a stream that the server closes; nothing by default.
  virtual std::string Finish() { return {}; }
};

}  // namespace kamvoral::http
