/*
 * Checks which tabs receive an event, how long data events wait for a subscriber, and how
 * subscriptions end. The fixture tests run on one thread with a clock moved by hand: Publish fills
 * the channels before it returns, so a test publishes, shifts the time where needed, drains a
 * channel and compares, without sleeping. Several tests also match log text, so rewording a
 * message in the bus breaks them. The last two tests build their own bus on the real clock, one
 * for destruction and one for many threads.
 */
#include "internal/eventbus/eventbus.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/base/log_capture.h"
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <set>
#include <thread>

#include "internal/base/log.h"

namespace kamvoral::eventbus {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Log lines written while it lives, at DEBUG and above.
struct LogCapture : log::LogCapture {
  // Debug level is needed because several expected lines, such as those about expired events and
  // dropped ui events, are logged at DEBUG.
  LogCapture() : log::LogCapture(log::Level::Debug) {}
};

// A clock that moves only when told to.
struct FakeClock {
  EventBus::Clock::time_point t{};
  EventBus::Now Fn() {
    // The function reads t through this pointer, so later changes to t are seen by the bus, and
    // the FakeClock must stay in place and outlive it.
    return [this] { return t; };
  }
};

// Ends on an empty channel as well as on a closed one, so an empty result alone does not tell
// whether the subscription is over.
std::vector<std::string> Drain(Channel& ch) {
  std::vector<std::string> types;
  while (auto e = ch.TryReceive()) types.push_back(e->Type);
  return types;
}

class BusTest : public ::testing::Test {
 protected:
  FakeClock clock;
  // Declared after clock so that it is destroyed first; the bus calls into clock whenever it needs
  // the time.
  EventBus bus{clock.Fn()};
  std::stop_source a_stop, b_stop;
};

TEST_F(BusTest, DialogEventsReachTheirTabDataEventsReachAll) {
  auto a = bus.Subscribe(a_stop.get_token(), "A");
  auto b = bus.Subscribe(b_stop.get_token(), "B");
  struct Case {
    Event event;
    bool to_a, to_b;
  } cases[] = {
      {{.Type = "ui.entry.new", .SourceTabID = "A"}, true, false},
      {{.Type = "ui.entry.new", .SourceTabID = "A", .Broadcast = true}, true, true},
      {{.Type = "entry.added", .SourceTabID = "A"}, true, true},
      {{.Type = "ui.entry.new", .SourceTabID = "C"}, false, false},
      {{.Type = "ui.entry.new"}, false, false},
      // Not dialog types: "ui" alone and "ui" without the point report data changes.
      {{.Type = "ui", .SourceTabID = "C"}, true, true},
      {{.Type = "uiupdate", .SourceTabID = "C"}, true, true},
  };
  for (const auto& c : cases) {
    bus.Publish(c.event);
    // Both channels are emptied in every round, so the sizes below count this case's event alone.
    auto got_a = Drain(*a), got_b = Drain(*b);
    SCOPED_TRACE(c.event.Type + " from " + c.event.SourceTabID);
    EXPECT_EQ(got_a.size(), c.to_a ? 1u : 0u);
    EXPECT_EQ(got_b.size(), c.to_b ? 1u : 0u);
  }
  // A dialog event nobody took is not kept for later.
  EXPECT_EQ(bus.Pending(), 0u);
}

TEST_F(BusTest, AnEmptyTabIdMatchesAnEmptySource) {
  auto none = bus.Subscribe(a_stop.get_token(), "");
  auto a = bus.Subscribe(b_stop.get_token(), "A");
  bus.Publish({.Type = "ui.car.new"});
  EXPECT_THAT(Drain(*none), ElementsAre("ui.car.new"));
  EXPECT_THAT(Drain(*a), IsEmpty());
}

TEST_F(BusTest, DataEventWaitsThreeSecondsForTheFirstSubscriberOnly) {
  LogCapture logs;
  bus.Publish({.Type = "entry.added", .CarID = "car1"});
  EXPECT_THAT(logs.Text(),
              HasSubstr("level=WARN msg=\"eventbus: no subscribers, buffering event\" "
                        "type=entry.added carID=car1"));
  // The event expires 3 s after publishing, so at 2 s it is still replayed. The first Subscribe
  // then clears the buffer, which leaves nothing for the second.
  clock.t += 2s;
  auto first = bus.Subscribe(a_stop.get_token(), "A");
  auto second = bus.Subscribe(b_stop.get_token(), "B");
  EXPECT_THAT(Drain(*first), ElementsAre("entry.added"));
  EXPECT_THAT(Drain(*second), IsEmpty());
  EXPECT_THAT(logs.Text(),
              HasSubstr("msg=\"eventbus: replaying buffered event\" type=entry.added"));
  EXPECT_THAT(logs.Text(),
              HasSubstr("level=INFO msg=\"eventbus: replayed buffered events to new subscriber\" "
                        "count=1"));
}

TEST_F(BusTest, BufferedEventExpiresAfterThreeSeconds) {
  LogCapture logs;
  bus.Publish({.Type = "entry.added"});
  // Nothing prunes the buffer while the clock moves; it is Subscribe that finds the deadline of 3
  // s behind the current 4 s and discards the event.
  clock.t += 4s;
  auto late = bus.Subscribe(a_stop.get_token(), "A");
  EXPECT_THAT(Drain(*late), IsEmpty());
  EXPECT_EQ(bus.Pending(), 0u);
  EXPECT_THAT(logs.Text(),
              HasSubstr("level=DEBUG msg=\"eventbus: discarding expired pending event\" "
                        "type=entry.added"));
  EXPECT_THAT(logs.Text(), Not(HasSubstr("replayed buffered events")));
}

TEST_F(BusTest, DialogEventWithoutSubscribersIsDropped) {
  LogCapture logs;
  // Broadcast widens delivery among present subscribers only; with none, the event is dropped like
  // any other dialog event.
  bus.Publish({.Type = "ui.car.edit", .SourceTabID = "A", .Broadcast = true});
  EXPECT_EQ(bus.Pending(), 0u);
  EXPECT_THAT(logs.Text(),
              HasSubstr("level=DEBUG msg=\"eventbus: no subscribers, dropping ui event\" "
                        "type=ui.car.edit"));
  auto a = bus.Subscribe(a_stop.get_token(), "A");
  EXPECT_THAT(Drain(*a), IsEmpty());
}

TEST_F(BusTest, FullChannelDropsWithWarningAndKeepsOrder) {
  auto a = bus.Subscribe(a_stop.get_token(), "A");
  // Fills the channel exactly to kChannelCapacity with ids 0 to 63, so the event with id 64 is the
  // first one refused.
  for (int i = 0; i < 64; ++i) bus.Publish({.Type = "entry.added", .EntryID = std::to_string(i)});
  LogCapture logs;
  bus.Publish({.Type = "entry.added", .EntryID = "64"});
  EXPECT_THAT(logs.Text(),
              HasSubstr("level=WARN msg=\"eventbus: subscriber channel full, event dropped\" "
                        "type=entry.added subscriber="));
  EXPECT_EQ(bus.Pending(), 0u);  // lost for this subscriber, not buffered
  for (int i = 0; i < 64; ++i) {
    auto e = a->TryReceive();
    ASSERT_TRUE(e.has_value()) << i;
    EXPECT_EQ(e->EntryID, std::to_string(i));
  }
  EXPECT_FALSE(a->TryReceive().has_value());
  // Room again: the next event fits.
  bus.Publish({.Type = "car.updated"});
  EXPECT_THAT(Drain(*a), ElementsAre("car.updated"));
}

TEST_F(BusTest, EndOfSubscriptionClosesAfterQueuedEvents) {
  auto a = bus.Subscribe(a_stop.get_token(), "A");
  bus.Publish({.Type = "entry.added"});
  bus.Publish({.Type = "entry.deleted"});
  // The stop callback runs inside request_stop on this thread, so the subscription is already
  // removed and the channel closed when the next line looks.
  a_stop.request_stop();
  EXPECT_EQ(bus.Subscribers(), 0u);
  EXPECT_TRUE(a->Closed());
  Event e;
  EXPECT_EQ(a->TryReceive(e), Channel::Recv::Value);
  EXPECT_EQ(e.Type, "entry.added");
  EXPECT_EQ(a->TryReceive(e), Channel::Recv::Value);
  EXPECT_EQ(e.Type, "entry.deleted");
  EXPECT_EQ(a->TryReceive(e), Channel::Recv::Closed);
  // With nobody left, data events are buffered again.
  bus.Publish({.Type = "car.updated"});
  EXPECT_EQ(bus.Pending(), 1u);
}

TEST_F(BusTest, SubscribingWithAStoppedTokenGivesAClosedChannel) {
  bus.Publish({.Type = "entry.added"});
  a_stop.request_stop();
  // Subscribe replays the buffer before it registers the stop callback. With a stopped token that
  // callback runs during registration and closes the channel, but the replayed event stays queued.
  auto a = bus.Subscribe(a_stop.get_token(), "A");
  EXPECT_EQ(bus.Subscribers(), 0u);
  EXPECT_THAT(Drain(*a), ElementsAre("entry.added"));
  EXPECT_TRUE(a->Done());
}

TEST_F(BusTest, RescheduleKeepsOnlyDataEvents) {
  LogCapture logs;
  // An empty list returns early and logs nothing.
  bus.Reschedule({});
  bus.Reschedule({{.Type = "ui.entry.edit"}, {.Type = "entry.updated"}});
  EXPECT_EQ(bus.Pending(), 1u);
  EXPECT_THAT(logs.Text(), HasSubstr("level=DEBUG msg=\"eventbus: dropping ui event from "
                                     "reschedule\" type=ui.entry.edit"));
  EXPECT_THAT(logs.Text(), HasSubstr("level=INFO msg=\"eventbus: rescheduling in-flight event "
                                     "for next subscriber\" type=entry.updated"));
  clock.t += 2900ms;
  auto a = bus.Subscribe(a_stop.get_token(), "A");
  EXPECT_THAT(Drain(*a), ElementsAre("entry.updated"));
}

TEST_F(BusTest, ExpiredEventsArePrunedWithoutASubscriber) {
  // Publish prunes before it adds, and an event expires at exactly 3 s. The last publish, at 99 s,
  // therefore leaves the events of 97, 98 and 99 s.
  for (int i = 0; i < 100; ++i) {
    bus.Publish({.Type = "entry.added"});
    clock.t += 1s;
  }
  // Only the events of the last 3 s are still held.
  EXPECT_LE(bus.Pending(), 3u);
  bus.Reschedule({{.Type = "entry.updated"}});
  clock.t += 10s;
  // Ten seconds on, this call prunes everything older, including the event rescheduled just
  // before, and leaves only its own.
  bus.Reschedule({{.Type = "entry.updated"}});
  EXPECT_EQ(bus.Pending(), 1u);
}

TEST(BusLifetime, DestroyingTheBusClosesOpenChannels) {
  std::stop_source stop;
  std::shared_ptr<Channel> ch;
  {
    EventBus bus;
    ch = bus.Subscribe(stop.get_token(), "A");
  }
  EXPECT_TRUE(ch->Done());
  stop.request_stop();  // the bus is gone; its callback was removed with it
}

// Publishers, subscribers coming and going and reschedules on many threads at once: every
// subscription ends closed, nothing deadlocks, and no event reaches a tab that did not ask.
TEST(BusConcurrency, SubscribersComeAndGoWhilePublishing) {
  // The bus logs each delivery and each drop, so the output of these busy loops is sent away from
  // the test's own.
  std::FILE* devnull = std::fopen("/dev/null", "w");
  log::SetOutputFd(fileno(devnull));
  EventBus bus;
  std::atomic<bool> done{false};
  std::vector<std::jthread> publishers;
  for (int p = 0; p < 4; ++p) {
    publishers.emplace_back([&, p] {
      int n = 0;
      while (!done.load()) {
        // Even values of n give a dialog event for this publisher's tab, odd ones a data event for
        // every tab.
        bus.Publish({.Type = (n++ % 2) ? "entry.added" : "ui.entry.new",
                     .SourceTabID = "tab" + std::to_string(p)});
        if (n % 50 == 0) bus.Reschedule({{.Type = "entry.updated"}, {.Type = "ui.x"}});
        std::this_thread::yield();
      }
    });
  }
  std::vector<std::jthread> tabs;
  std::atomic<int> wrong_tab{0};
  for (int t = 0; t < 4; ++t) {
    tabs.emplace_back([&, t] {
      const std::string tab = "tab" + std::to_string(t);
      for (int round = 0; round < 100; ++round) {
        std::stop_source stop;
        auto ch = bus.Subscribe(stop.get_token(), tab);
        for (int i = 0; i < 5; ++i) {
          while (auto e = ch->TryReceive()) {
            // Only dialog events are judged, since data events rightly reach all tabs. The counter
            // is atomic because four threads may raise it.
            if (e->IsUIEvent() && e->SourceTabID != tab) wrong_tab++;
          }
        }
        // Stop from this thread or from another one, as a stream's close would.
        if (round % 2) {
          stop.request_stop();
        } else {
          // The callback runs on the helper thread; join waits for it, so the channel is closed
          // before the drain below.
          std::jthread([&] { stop.request_stop(); }).join();
        }
        // A closed channel accepts nothing more, so this loop ends even though the publishers are
        // still running.
        while (ch->TryReceive()) {
        }
        EXPECT_TRUE(ch->Done());
      }
    });
  }
  // Clearing a vector of jthreads joins them. The tabs go first so that publishing lasts as long
  // as they do; done must be set before the publishers are joined, because their loop watches only
  // that flag.
  tabs.clear();
  done = true;
  publishers.clear();
  // Logging is pointed back to descriptor 1 before the file is closed, so no log line goes to a
  // closed descriptor.
  log::SetOutputFd(1);
  std::fclose(devnull);
  EXPECT_EQ(wrong_tab.load(), 0);
  EXPECT_EQ(bus.Subscribers(), 0u);
}

}  // namespace
}  // namespace kamvoral::eventbus
