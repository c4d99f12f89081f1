// The periodic vehicle inspection (MFK): when a vehicle is next due, and the badge that shows
// it. Swiss vehicles are called in at intervals that depend on their kind and age; a convocation
// or a due date the user entered wins over the computed cadence. Pure computations over the
// vehicle and an instant "now"; the overloads without one read the clock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "internal/html/writer.h"
#include "internal/http/context.h"
#include "internal/model/date.h"
#include "internal/model/records.h"

namespace kamvoral::tco::pages {

// The badge's "soon" window in days. Fixed: it does not follow the reminder horizon.
inline constexpr std::int64_t kMFKSoonDays = 90;

inline constexpr std::string_view kMFKClassOverdue = "car-status-mfk-overdue";
inline constexpr std::string_view kMFKClassSoon = "car-status-mfk-soon";
inline constexpr std::string_view kMFKClassOK = "car-status-mfk-ok";

// Whole days from now to the due instant: the hours between them divided by 24, truncated
// toward zero, so a due instant less than a day past still counts 0.
std::int64_t DaysUntil(model::Time now, model::Time due);

// The same date `years` calendar years later; 29 February becomes 1 March in a common year.
model::Date AddYears(model::Date d, int years);
// The same day `months` calendar months later; a day the month lacks runs on into the next
// (31 January plus one month is 3 March, 2 March in a leap year).
model::Date AddMonths(model::Date d, int months);

// The next inspection after one on `last`: a truck after 1 year, a historical vehicle after 6,
// a vehicle younger than 7 years (by the calendar year of the inspection) after 3, else after 2.
model::Date mfkComputeNextDue(model::Date last, const model::Car& car);

// The due date: the convocation, else the entered next due date, else the cadence after the
// last inspection, else an estimate from the model year (1 January of the model year plus 5,
// a truck plus 1); none without a model year.
std::optional<model::Date> mfkEffectiveDue(const model::Car& car);

// At least one of the three inspection dates is stored.
bool MFKBadgeVisible(const model::Car& car);

// The badge text in the context's language; empty without a due date.
std::string MFKBadgeLabel(const http::Context& ctx, const model::Car& car, model::Time now);
std::string MFKBadgeLabel(const http::Context& ctx, const model::Car& car);

// car-status-mfk-overdue (past due), -soon (up to 90 days) or -ok (later, or no due date).
std::string_view MFKBadgeClass(const model::Car& car, model::Time now);
std::string_view MFKBadgeClass(const model::Car& car);

// <span class="CLASS">LABEL</span>, whether or not the badge is visible: the caller decides
// (a sold vehicle shows none).
void MFKBadge(html::Writer& w, const http::Context& ctx, const model::Car& car, model::Time now);

}  // namespace kamvoral::tco::pages
