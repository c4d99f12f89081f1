/*
 * Works out when a vehicle's inspection is due and turns that into a badge. One function picks the
 * due date from the stored dates or the model year; label and class both start from it and count
 * the days left in the same way. They must keep the same limits, or the text and the colour of a
 * badge would contradict each other.
 */
#include "features/tco/pages/inspection.h"

#include <cmath>

#include "internal/i18n/format.h"
#include "internal/i18n/localizer.h"
#include "internal/model/vocab.h"

namespace kamvoral::tco::pages {

std::int64_t DaysUntil(model::Time now, model::Time due) {
  // With a due date at 00:00 and now at 10:00 that day, -10 / 24 truncates to 0, so the vehicle is
  // not overdue on its due day; rounding down would give -1.
  return static_cast<std::int64_t>(std::trunc(model::HoursBetween(now, due) / model::kHoursPerDay));
}

model::Date AddYears(model::Date d, int years) {
  return model::Date::FromCivil(d.Year() + years, d.Month(), d.Day());
}

model::Date AddMonths(model::Date d, int months) {
  // The sum may exceed 12: November plus 3 is passed on as month 14, and FromCivil has to carry it
  // into February of the next year.
  return model::Date::FromCivil(d.Year(), d.Month() + months, d.Day());
}

model::Date mfkComputeNextDue(model::Date last, const model::Car& car) {
  // The truck test comes first, so a historical truck is still due every year.
  if (car.VehicleClass() == model::vehicle_group::kTruck) return AddYears(last, 1);
  if (car.IsHistorical) return AddYears(last, 6);
  // For model year 2018, an inspection in 2024 counts as age 6 and leads to 2027; one in 2025
  // counts as 7 and also leads to 2027.
  if (last.Year() - car.ModelYear < 7) return AddYears(last, 3);
  return AddYears(last, 2);
}

std::optional<model::Date> mfkEffectiveDue(const model::Car& car) {
  if (car.MFKConvocationDate) return *car.MFKConvocationDate;
  if (car.MFKNextDue) return *car.MFKNextDue;
  if (car.MFKLastDate) return mfkComputeNextDue(*car.MFKLastDate, car);
  // Zero or less stands for an unknown model year, from which no estimate can be made.
  if (car.ModelYear <= 0) return std::nullopt;
  int plus = car.VehicleClass() == model::vehicle_group::kTruck ? 1 : 5;
  return model::Date::FromCivil(car.ModelYear + plus, 1, 1);
}

// A due date estimated from the model year alone does not count here, so a label can exist for a
// badge that should stay hidden.
bool MFKBadgeVisible(const model::Car& car) {
  return car.MFKLastDate || car.MFKNextDue || car.MFKConvocationDate;
}

std::string MFKBadgeLabel(const http::Context& ctx, const model::Car& car, model::Time now) {
  auto due = mfkEffectiveDue(car);
  if (!due) return {};
  std::int64_t days = DaysUntil(now, *due);
  std::string date = i18n::FormatterFromCtx(ctx).Date(*due);
  // A convocation skips the 90-day window: any date not yet past shows the days left, even 200.
  if (car.MFKConvocationDate) {
    if (days < 0) return i18n::Tf(ctx, "mfk.convocation_overdue", {{"Date", date}});
    return i18n::Tf(ctx, "mfk.convocation_due", {{"Date", date}, {"Days", days}}, days);
  }
  if (days < 0) return i18n::Tf(ctx, "mfk.overdue", {{"Date", date}});
  // Exactly 90 days still reads as due soon and 91 as fine, the same limit as in the class.
  if (days > kMFKSoonDays) return i18n::Tf(ctx, "mfk.ok_until", {{"Date", date}});
  return i18n::Tf(ctx, "mfk.due_soon", {{"Date", date}});
}

std::string MFKBadgeLabel(const http::Context& ctx, const model::Car& car) {
  return MFKBadgeLabel(ctx, car, model::Now());
}

std::string_view MFKBadgeClass(const model::Car& car, model::Time now) {
  auto due = mfkEffectiveDue(car);
  if (!due) return kMFKClassOK;
  std::int64_t days = DaysUntil(now, *due);
  if (days < 0) return kMFKClassOverdue;
  if (days <= kMFKSoonDays) return kMFKClassSoon;
  return kMFKClassOK;
}

std::string_view MFKBadgeClass(const model::Car& car) { return MFKBadgeClass(car, model::Now()); }

void MFKBadge(html::Writer& w, const http::Context& ctx, const model::Car& car, model::Time now) {
  // Both calls get the same instant, so class and label can't fall on different sides of a limit.
  w << "<span class=\"" << html::Attr(MFKBadgeClass(car, now)) << "\">" << MFKBadgeLabel(ctx, car, now)
    << "</span>";
}

}  // namespace kamvoral::tco::pages
