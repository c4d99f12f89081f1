// The appointments page: every reminder of the viewer's vehicles in one list, soonest first,
// each row linking to its vehicle. Rendered inside <main id="app"> when the viewer has at least
// one vehicle, and again whenever the live channel refreshes the main content.
#pragma once

#include <vector>

#include "features/tco/analysis.h"
#include "features/tco/pages/reminders.h"
#include "internal/base/result.h"
#include "internal/html/writer.h"
#include "internal/http/context.h"
#include "internal/model/date.h"

namespace kamvoral::tco::pages {

// The reminders are built while rendering, with the context's language, horizon and switched-off
// kinds; the overload without `now` reads the clock.
Status TermineSection(html::Writer& w, const http::Context& ctx, const std::vector<CarAnalysis>& cars,
                      model::Time now);
Status TermineSection(html::Writer& w, const http::Context& ctx, const std::vector<CarAnalysis>& cars);

// One reminder as a link to its vehicle: icon chip, label with the vehicle's name, detail and the
// status pill. The appointments list and the cockpit's activity panel share it.
void reminderRow(html::Writer& w, const http::Context& ctx, const Reminder& r);

}  // namespace kamvoral::tco::pages
