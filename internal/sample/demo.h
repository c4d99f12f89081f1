// The demo reset loop of a public demonstration server: the data go back to the sample state
// every interval, and every open tab is told to show the fresh data.
#pragma once

#include <chrono>
#include <memory>
#include <stop_token>
#include <thread>

#include "internal/db/db.h"
#include "internal/eventbus/eventbus.h"

namespace kamvoral::sample {

// The interval used when the configured one is zero or negative.
inline constexpr std::chrono::hours kDefaultDemoResetInterval{1};

// Starts the loop on a thread of its own. The first reset comes one interval after the start
// (the reset at start-up is the caller's); each successful one publishes the data event
// "demo.reset" and logs INFO "demo: reset complete", a failed one logs ERROR "demo: reset failed"
// and waits for the next interval. Intervals that fall due during a reset are not made up,
// beyond one reset right after it. The loop ends when stop is requested on `root` or on the
// returned thread (whose destructor requests stop and joins).
std::jthread StartDemoResetLoop(std::stop_token root, std::shared_ptr<db::DB> db,
                                std::shared_ptr<eventbus::EventBus> bus,
                                std::chrono::nanoseconds interval);

}  // namespace kamvoral::sample
