// A bounded, closable queue of events between one writer side and one reader: the event bus
// puts events in without ever waiting, the tab's stream takes them out on its tick. After Close
// the reader still takes the events already queued and then learns that the channel is closed.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <list>

#include "internal/model/records.h"

namespace kamvoral::eventbus {

class Channel {
 public:
  // A capacity of 0 counts as 1. Room is taken only for the events queued: an idle tab's
  // channel costs a few bytes, not 64 events.
  explicit Channel(size_t capacity) : capacity_(capacity > 0 ? capacity : 1) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Queues the event unless the channel is full or closed; never waits. False when refused.
  bool TrySend(model::Event e) {
    std::lock_guard lock(mu_);
    if (closed_ || queue_.size() == capacity_) return false;
    queue_.push_back(std::move(e));
    if (notify_) notify_();
    return true;
  }

  // After Close no event is accepted any more; a second Close does nothing.
  void Close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    if (notify_) notify_();
  }

  // Called after each accepted event and on Close, on the sender's thread with the channel's
  // lock held: it must not use the channel. A reader that sleeps between events sets it; once
  // SetNotify(nullptr) returns, no call is running or will start.
  void SetNotify(std::function<void()> notify) {
    std::lock_guard lock(mu_);
    notify_ = std::move(notify);
  }

  enum class Recv { Value, Empty, Closed };

  // Takes the oldest event into out (Value), or reports that none is queued right now (Empty) or
  // that none ever will be (Closed: closed and drained). Never waits.
  Recv TryReceive(model::Event& out) {
    std::lock_guard lock(mu_);
    if (queue_.empty()) return closed_ ? Recv::Closed : Recv::Empty;
    out = std::move(queue_.front());
    queue_.pop_front();
    return Recv::Value;
  }

  // The oldest queued event, if any (closed or not).
  std::optional<model::Event> TryReceive() {
    model::Event e;
    if (TryReceive(e) != Recv::Value) return std::nullopt;
    return e;
  }

  // Closed and nothing left to take.
  bool Done() const {
    std::lock_guard lock(mu_);
    return closed_ && queue_.empty();
  }
  bool Closed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }
  size_t Size() const {
    std::lock_guard lock(mu_);
    return queue_.size();
  }
  size_t Capacity() const { return capacity_; }

 private:
  mutable std::mutex mu_;
  size_t capacity_;
  std::list<model::Event> queue_;
  bool closed_ = false;
  std::function<void()> notify_;
};

}  // namespace kamvoral::eventbus
