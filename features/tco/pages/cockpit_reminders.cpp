#include "features/tco/pages/cockpit_reminders.h"

#include "internal/i18n/localizer.h"

namespace kamvoral::tco::pages {

// The reminders themselves are computed by their own module; until it is part of the build the
// cockpit shows none.
std::vector<CockpitReminder> cockpitReminders(const http::Context&, const std::vector<CarAnalysis>&) {
  return {};
}

std::string reminderIconChipClass(std::string_view status) {
  if (status == "overdue") return "icon-chip--repair";
  if (status == "soon") return "icon-chip--service";
  return "icon-chip--accent";
}

std::string reminderStatusClass(std::string_view status) {
  return "reminder-status reminder-status--" + std::string(status);
}

std::string reminderStatusLabel(const http::Context& ctx, std::string_view status) {
  return i18n::T(ctx, "reminder.status." + std::string(status));
}

}  // namespace kamvoral::tco::pages
