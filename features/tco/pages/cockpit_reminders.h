// What the cockpit reads of the vehicles' due-date reminders: the open ones with their status,
// texts and days until due, soonest first.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "features/tco/analysis.h"
#include "internal/http/context.h"

namespace kamvoral::tco::pages {

struct CockpitReminder {
  std::string CarID;
  std::string CarName;
  std::string Icon;    // sprite name
  std::string Label;
  std::string Detail;
  std::string Status;  // overdue, soon or ok
  std::int64_t DueInDays = 0;
};

// Every reminder of the vehicles under the context's reminder preferences, days until due
// ascending.
std::vector<CockpitReminder> cockpitReminders(const http::Context& ctx, const std::vector<CarAnalysis>& cars);

// The icon-chip modifier, the status pill's class and its text for a reminder status.
std::string reminderIconChipClass(std::string_view status);
std::string reminderStatusClass(std::string_view status);
std::string reminderStatusLabel(const http::Context& ctx, std::string_view status);

}  // namespace kamvoral::tco::pages
