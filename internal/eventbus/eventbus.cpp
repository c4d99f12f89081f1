#include "internal/eventbus/eventbus.h"

#include <algorithm>
#include <utility>

#include "internal/base/log.h"
#include "internal/base/ulid.h"

namespace kamvoral::eventbus {

EventBus::EventBus(Now now) : now_(now ? std::move(now) : Now([] { return Clock::now(); })) {}

EventBus::~EventBus() {
  std::unordered_map<std::string, Subscriber> subs;
  {
    std::lock_guard lock(mu_);
    subs.swap(subscribers_);
  }
  for (auto& [id, sub] : subs) sub.ch->Close();
  // The stop callbacks are dropped without the lock held: one that is running right now on
  // another thread finds nothing left to remove, and dropping it waits for that run to end.
  subs.clear();
}

void EventBus::Publish(const Event& e) {
  std::lock_guard lock(mu_);
  const bool dialog = e.IsUIEvent();
  if (!subscribers_.empty()) {
    for (auto& [id, sub] : subscribers_) {
      if (dialog && !e.Broadcast && sub.tab_id != e.SourceTabID) continue;
      if (sub.ch->TrySend(e)) {
        log::Debug("eventbus: event delivered", {{"type", e.Type}, {"subscriber", id}});
      } else {
        log::Warn("eventbus: subscriber channel full, event dropped",
                  {{"type", e.Type}, {"subscriber", id}});
      }
    }
    return;
  }
  if (dialog) {
    log::Debug("eventbus: no subscribers, dropping ui event", {{"type", e.Type}});
    return;
  }
  const auto now = now_();
  PruneLocked(now);
  log::Warn("eventbus: no subscribers, buffering event", {{"type", e.Type}, {"carID", e.CarID}});
  pending_.push_back(PendingEvent{e, now + kPendingLifetime});
}

std::shared_ptr<Channel> EventBus::Subscribe(std::stop_token until, std::string tab_id) {
  auto ch = std::make_shared<Channel>(kChannelCapacity);
  std::string id = NewULID();
  {
    std::lock_guard lock(mu_);
    subscribers_.emplace(id, Subscriber{ch, std::move(tab_id), nullptr});
    const auto now = now_();
    int replayed = 0;
    for (auto& p : pending_) {
      if (p.expires_at > now) {
        if (ch->TrySend(p.event)) {
          log::Debug("eventbus: replaying buffered event", {{"type", p.event.Type}});
          ++replayed;
        } else {
          log::Warn("eventbus: replay dropped, channel full", {{"type", p.event.Type}});
        }
      } else {
        log::Debug("eventbus: discarding expired pending event", {{"type", p.event.Type}});
      }
    }
    // Only the first subscriber to arrive receives what was buffered.
    pending_.clear();
    if (replayed > 0) {
      log::Info("eventbus: replayed buffered events to new subscriber", {{"count", replayed}});
    }
  }
  if (until.stop_possible()) {
    // Registered outside the lock: a token that is already stopped runs the removal right here.
    auto cb = std::make_unique<std::stop_callback<Unsubscribe>>(until, Unsubscribe{this, id});
    std::unique_lock lock(mu_);
    auto it = subscribers_.find(id);
    if (it != subscribers_.end()) {
      it->second.on_stop = std::move(cb);
    } else {
      lock.unlock();  // already removed; the callback has run and is dropped without the lock
      cb.reset();
    }
  }
  return ch;
}

void EventBus::Remove(std::string id) {
  std::unique_ptr<std::stop_callback<Unsubscribe>> cb;
  {
    std::lock_guard lock(mu_);
    auto it = subscribers_.find(id);
    if (it == subscribers_.end()) return;
    it->second.ch->Close();
    cb = std::move(it->second.on_stop);
    subscribers_.erase(it);
  }
  // cb is dropped here, without the lock. When Remove runs as that very callback, dropping it
  // does not wait for itself, and nothing of the callback is touched afterwards.
}

void EventBus::Reschedule(std::vector<Event> events) {
  if (events.empty()) return;
  std::lock_guard lock(mu_);
  const auto now = now_();
  PruneLocked(now);
  const auto expires = now + kPendingLifetime;
  for (auto& e : events) {
    if (e.IsUIEvent()) {
      log::Debug("eventbus: dropping ui event from reschedule", {{"type", e.Type}});
      continue;
    }
    log::Info("eventbus: rescheduling in-flight event for next subscriber", {{"type", e.Type}});
    pending_.push_back(PendingEvent{std::move(e), expires});
  }
}

void EventBus::PruneLocked(Clock::time_point now) {
  auto expired = [&](const PendingEvent& p) {
    if (p.expires_at > now) return false;
    log::Debug("eventbus: discarding expired pending event", {{"type", p.event.Type}});
    return true;
  };
  pending_.erase(std::remove_if(pending_.begin(), pending_.end(), expired), pending_.end());
}

size_t EventBus::Subscribers() const {
  std::lock_guard lock(mu_);
  return subscribers_.size();
}

size_t EventBus::Pending() const {
  std::lock_guard lock(mu_);
  return pending_.size();
}

}  // namespace kamvoral::eventbus
