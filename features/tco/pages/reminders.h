// Reminders: what falls due on the household's vehicles — the periodic inspection, the service
// intervals, the seasonal tyre swap, the age of the tyres and the recurring payments. Computed
// from the analyses on every call; nothing is stored. The appointments page, the cockpit, the
// vehicle page and the e-mail digest share them.
//
// The context supplies the language (i18n::WithLocalizer), the horizon that separates "soon"
// from "ok" and the kinds the user switched off (ai::WithReminderHorizon,
// ai::WithDisabledReminderKinds). A background job builds such a context itself:
//
//   http::Context ctx;
//   i18n::WithLocalizer(ctx, i18n::NewLocalizer("fr"));
//   ai::WithReminderHorizon(ctx, 14);
//   for (const Reminder& r : BuildReminders(ctx, analyses)) ...
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "features/tco/analysis.h"
#include "internal/http/context.h"
#include "internal/model/date.h"

namespace kamvoral::tco::pages {

// The kinds a user can switch off.
namespace reminder_kind {
inline constexpr std::string_view kMFK = "mfk";
inline constexpr std::string_view kService = "service";
inline constexpr std::string_view kPayment = "payment";
}  // namespace reminder_kind

namespace reminder_status {
inline constexpr std::string_view kOverdue = "overdue";
inline constexpr std::string_view kSoon = "soon";
inline constexpr std::string_view kOK = "ok";
inline constexpr std::string_view kUnknown = "unknown";  // interval rows whose due date is unknown
}  // namespace reminder_status

// One due item.
struct Reminder {
  std::string CarID;
  std::string CarName;  // the vehicle's DisplayName
  std::string Kind;     // mfk, service or payment
  std::string Icon;     // symbol of the icon sprite
  std::string Label;    // what falls due
  std::string Detail;   // when, or how far
  std::int64_t DueInDays = 0;  // negative when overdue
  std::string Status;          // overdue, soon or ok
};

// Every reminder of the vehicles that are not sold, whatever its status, soonest first (ties in
// the order vehicle by vehicle: inspection, intervals, swap, tyre age, payments). Never fails.
// `now` is read once for all rules; the overload without it reads the clock.
std::vector<Reminder> BuildReminders(const http::Context& ctx, const std::vector<CarAnalysis>& analyses,
                                     model::Time now);
std::vector<Reminder> BuildReminders(const http::Context& ctx, const std::vector<CarAnalysis>& analyses);

// overdue below 0 days, ok above the context's horizon (30 unless a horizon of 1 or more is
// stored), soon otherwise.
std::string_view reminderStatus(const http::Context& ctx, std::int64_t days);
// car-status-mfk-soon, car-status-mfk-overdue, else car-status-mfk-ok.
std::string_view reminderStatusClass(std::string_view status);
// reminder.status.soon / .overdue / .ok in the context's language.
std::string reminderStatusLabel(const http::Context& ctx, std::string_view status);
// The colour of a reminder's icon chip: icon-chip--service (soon), icon-chip--repair (overdue),
// else icon-chip--accent.
std::string_view reminderIconChipClass(std::string_view status);

// The service intervals as the reminders and the interval rows see them: the stored ones, or
// the starter intervals of the vehicle's drivetrain and group when none is stored.
struct effInterval {
  std::string id;  // empty for a starter interval
  std::string item;
  std::int64_t everyKm = 0;  // 0 = none
  int everyMonths = 0;       // 0 = none
  std::optional<std::int64_t> lastKm;
  std::optional<model::Date> lastDate;
};
std::vector<effInterval> effectiveIntervals(const CarAnalysis& a);

// When an interval was last done: the stored values when either is stored (the other half is
// not taken from the journal), else the mounted tyre set's kilometres for "tires", else the
// journal (tagged entries first, then keywords in the descriptions of operating entries).
struct LastDone {
  std::int64_t km = 0;
  bool kmKnown = false;
  model::Date date;
  bool dateKnown = false;
};
LastDone intervalLastDone(const effInterval& iv, const CarAnalysis& a);

// Km per day over the holding period (0 without days held), and the factor by which the
// driving style stretches a km period: 0.7 at style 0 (city) to 1.3 at style 1 (motorway).
double kmPerDay(const CarAnalysis& a);
double drivingStyleFactor(double style);
// The km period stretched by the factor and truncated; 0 for an interval without one.
std::int64_t effectiveKmPeriod(std::int64_t every_km, double factor);

// Days until an interval is due and the detail text, from the km left (at the rate) and the
// month due date, whichever comes first; nullopt when neither can be computed.
struct Horizon {
  std::int64_t days = 0;
  std::string detail;
};
std::optional<Horizon> serviceHorizon(const http::Context& ctx, std::int64_t effective_km, int months,
                                      const LastDone& last, double km_per_day, std::int64_t km_end,
                                      model::Time now);

// The next payment of a charge on or after now: the start date stepped on by its period
// (week, month, quarter, else year) at most 5000 times.
model::Date nextPaymentDue(model::Date start, std::string_view period, model::Time now);
// The first changeover (15 April, 15 October) strictly after the date.
model::Date nextSeasonalBoundary(model::Date d);

// The date with the days left or past, as the inspection, swap and payment reminders show it.
std::string formatDueDate(const http::Context& ctx, model::Date due, std::int64_t days);

}  // namespace kamvoral::tco::pages
