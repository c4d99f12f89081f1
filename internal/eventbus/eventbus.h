// The in-process event bus between the request handlers that change data or ask for a dialog
// and the live channels of the open browser tabs. A handler publishes an Event and answers at
// once; each tab's stream holds one subscription and drains its channel on its next tick.
//
// Two kinds of event, told apart by the type alone (Event::IsUIEvent): a dialog event ("ui."…)
// goes only to the tab named by SourceTabID unless Broadcast is set; every other event reports a
// change of data and goes to every tab. A data event published while nobody listens is held for
// 3 s and handed to the next subscriber only; a dialog event is then dropped.
//
//   std::stop_source until;                       // the stream requests stop when it ends
//   auto ch = bus.Subscribe(until.get_token(), tab_id);
//   ... each tick: while (auto e = ch->TryReceive()) Handle(*e);
//   ... on close: until.request_stop();            // the bus removes and closes the channel
//
// No operation fails or blocks on a subscriber: a full channel loses the event (logged WARN).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <vector>

#include "internal/eventbus/channel.h"
#include "internal/model/records.h"

namespace kamvoral::eventbus {

using model::Event;

class EventBus {
 public:
  using Clock = std::chrono::steady_clock;
  // Reads the time; tests pass a clock of their own.
  using Now = std::function<Clock::time_point()>;

  static constexpr size_t kChannelCapacity = 64;
  static constexpr std::chrono::seconds kPendingLifetime{3};

  explicit EventBus(Now now = nullptr);
  // Closes the channels still subscribed.
  ~EventBus();
  EventBus(const EventBus&) = delete;
  EventBus& operator=(const EventBus&) = delete;

  // Hands the event to the current subscribers without waiting (a full channel drops it), or,
  // with no subscriber, keeps a data event for the next one for 3 s and drops a dialog event.
  void Publish(const Event& e);

  // A new channel of 64 events for the tab. The subscription lasts until stop is requested on
  // `until`; then the bus removes it and closes the channel, and the reader takes the events
  // still queued before it sees the channel closed. A token that can never be stopped keeps the
  // subscription for the life of the bus; one already stopped gives a channel that is closed at
  // once (after the buffered events it was handed). The first subscriber after a quiet spell
  // receives the buffered data events that have not expired.
  std::shared_ptr<Channel> Subscribe(std::stop_token until, std::string tab_id);

  // Takes back events that a subscriber took off its channel but could not deliver (its stream
  // ended): data events wait 3 s for the next subscriber, dialog events are dropped.
  void Reschedule(std::vector<Event> events);

  // Current numbers of subscriptions and of buffered events (expired ones included until they
  // are pruned).
  size_t Subscribers() const;
  size_t Pending() const;

 private:
  struct Unsubscribe {
    EventBus* bus;
    std::string id;
    void operator()() const { bus->Remove(std::string(id)); }
  };
  struct Subscriber {
    std::shared_ptr<Channel> ch;
    std::string tab_id;
    std::unique_ptr<std::stop_callback<Unsubscribe>> on_stop;
  };
  struct PendingEvent {
    Event event;
    Clock::time_point expires_at;
  };

  // Removes the subscription and closes its channel; run when its token is stopped. Takes the id
  // by value: the call may destroy the callback that holds it.
  void Remove(std::string id);
  // Drops buffered events whose time is up; mu_ must be held.
  void PruneLocked(Clock::time_point now);

  Now now_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, Subscriber> subscribers_;
  std::vector<PendingEvent> pending_;
};

}  // namespace kamvoral::eventbus
