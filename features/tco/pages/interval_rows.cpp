/*
 * Turns each effective interval of a vehicle into a row of display text. The last service found
 * for the interval feeds serviceHorizon, whose detail and days left become the row's detail and
 * status. Driving rate and style factor are worked out once per vehicle and shared by its rows.
 */
#include "features/tco/pages/interval_rows.h"

#include <utility>

#include "features/tco/pages/reminders.h"
#include "internal/i18n/format.h"
#include "internal/i18n/labels.h"

namespace kamvoral::tco::pages {
namespace {

constexpr std::string_view kDash = "\u2014";

// `none` replaces the text only when there are no parts; a single part comes out without a
// separator.
std::string join(const std::vector<std::string>& parts, std::string_view none) {
  if (parts.empty()) return std::string(none);
  std::string out = parts[0];
  for (size_t i = 1; i < parts.size(); ++i) out += " · " + parts[i];
  return out;
}

}  // namespace

// A period of zero or less counts as not set and is left out, so 0 km and 24 months gives "24
// Mt.".
std::string everyText(const http::Context& ctx, std::int64_t km, int months) {
  std::vector<std::string> parts;
  if (km > 0) parts.push_back(i18n::FormatterFromCtx(ctx).Int(km) + " km");
  if (months > 0) parts.push_back(std::to_string(months) + " Mt.");  // German in every language
  return join(parts, kDash);
}

// The flags decide, not the values, so a service known to be at 0 km is still shown.
std::string lastDoneText(const http::Context& ctx, std::int64_t km, bool km_known, model::Date date,
                         bool date_known) {
  i18n::Formatter f = i18n::FormatterFromCtx(ctx);
  std::vector<std::string> parts;
  if (km_known) parts.push_back(f.Int(km) + " km");
  if (date_known) parts.push_back(f.Date(date));
  return join(parts, "nicht erfasst");  // German in every language
}

std::vector<IntervalRow> CarIntervalRows(const http::Context& ctx, const CarAnalysis& a, model::Time now) {
  const double rate = kmPerDay(a);
  const double factor = drivingStyleFactor(a.Car.DrivingStyle);
  std::vector<IntervalRow> rows;
  for (const effInterval& iv : effectiveIntervals(a)) {
    IntervalRow row;
    row.ID = iv.id;
    row.Item = iv.item;
    row.Label = i18n::ServiceItemLabel(ctx, iv.item);
    row.EveryText = everyText(ctx, iv.everyKm, iv.everyMonths);
    row.Stored = !iv.id.empty();
    // These defaults stay when no last service is known, or when serviceHorizon returns nothing,
    // as for an interval without a period.
    row.Detail = kDash;
    row.Status = reminder_status::kUnknown;
    LastDone last = intervalLastDone(iv, a);
    row.LastDoneText = lastDoneText(ctx, last.km, last.kmKnown, last.date, last.dateKnown);
    if (last.kmKnown || last.dateKnown) {
      // Only the calculation uses the period scaled by driving style; EveryText keeps the plain
      // one. With a factor of 1.3, 15'000 km is shown but 19'500 km is counted.
      if (auto h = serviceHorizon(ctx, effectiveKmPeriod(iv.everyKm, factor), iv.everyMonths, last, rate, a.KmEnd, now)) {
        row.Detail = std::move(h->detail);
        row.Status = reminderStatus(ctx, h->days);
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// Uses the current time; pass `now` explicitly where rows must match other results computed for
// the same moment.
std::vector<IntervalRow> CarIntervalRows(const http::Context& ctx, const CarAnalysis& a) {
  return CarIntervalRows(ctx, a, model::Now());
}

}  // namespace kamvoral::tco::pages
