/*
 * Writes the reminder list: a head with a badge for the open ones, then either a hint or one
 * linked row per reminder. BuildReminders decides which rows there are and in what order; the code
 * here keeps that order and only counts and formats. Both overloads give the same markup, one for
 * a time passed in and one for the present.
 */
#include "features/tco/pages/termine.h"

#include <algorithm>
#include <string>

#include "features/tco/pages/reminders.h"
#include "internal/base/strings.h"
#include "internal/i18n/localizer.h"
#include "internal/ui/icons.h"

namespace kamvoral::tco::pages {

Status TermineSection(html::Writer& w, const http::Context& ctx, const std::vector<CarAnalysis>& cars,
                      model::Time now) {
  const std::vector<Reminder> reminders = BuildReminders(ctx, cars, now);
  // Whatever is not kOK is open, so overdue reminders count along with those due soon.
  const auto open = std::count_if(reminders.begin(), reminders.end(),
                                  [](const Reminder& r) { return r.Status != reminder_status::kOK; });

  w << "<div class=\"termine\"><div class=\"section-head\"><p class=\"eyebrow\">"
    << i18n::T(ctx, "dashboard.reminders_eyebrow") << "</p>";
  if (open > 0) {
    w << "<span class=\"termine-open-badge\">" << i18n::Tf(ctx, "termine.open_count", {{"Open", open}})
      << "</span>";
  }
  w << "</div>";
  if (reminders.empty()) {
    // Closes just the outer div, as the head is already closed and the panel not yet opened.
    w << "<p class=\"section-hint\">" << i18n::T(ctx, "termine.empty_hint") << "</p></div>";
    return Ok();
  }
  w << "<div class=\"panel\"><div class=\"activity-list\">";
  for (const Reminder& r : reminders) reminderRow(w, ctx, r);
  w << "</div></div></div>";
  return Ok();
}

Status TermineSection(html::Writer& w, const http::Context& ctx, const std::vector<CarAnalysis>& cars) {
  return TermineSection(w, ctx, cars, model::Now());
}

void reminderRow(html::Writer& w, const http::Context& ctx, const Reminder& r) {
  // The id is encoded as a single path segment, so a slash inside it becomes %2F and does not
  // split the path.
  w << "<a class=\"activity-row\" href=\"" << html::URL("/fahrzeug/" + str::PercentEncode(r.CarID))
    << "\"><span class=\"icon-chip " << html::Attr(reminderIconChipClass(r.Status)) << "\">";
  ui::Icon(w, r.Icon);
  w << "</span><div class=\"activity-row__body\"><div class=\"activity-row__title\">" << r.Label
    << " <span class=\"activity-row__sub\">· " << r.CarName << "</span></div><div class=\"activity-row__meta\">"
    << r.Detail << "</div></div><span class=\"" << html::Attr(reminderStatusClass(r.Status)) << "\">"
    << reminderStatusLabel(ctx, r.Status) << "</span></a>";
}

}  // namespace kamvoral::tco::pages
