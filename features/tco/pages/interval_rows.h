// The service intervals of one vehicle as display rows: what, how often, when last done and how
// far from due. The rows follow the service reminders' rules exactly, so a row and its reminder
// agree on days, detail and status; unlike the reminders they cover every effective interval,
// also those whose due date cannot be computed, on sold vehicles and trailers alike.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "features/tco/analysis.h"
#include "internal/http/context.h"
#include "internal/model/date.h"

namespace kamvoral::tco::pages {

struct IntervalRow {
  std::string ID;  // empty for a starter interval
  std::string Item;
  std::string Label;
  std::string EveryText;
  std::string LastDoneText;
  std::string Detail;  // "—" when the due date cannot be computed
  std::string Status;  // overdue, soon, ok, or unknown
  bool Stored = false;
};

// One row per interval of effectiveIntervals, in that order; the context gives the language and
// the horizon. Never fails.
std::vector<IntervalRow> CarIntervalRows(const http::Context& ctx, const CarAnalysis& a, model::Time now);
std::vector<IntervalRow> CarIntervalRows(const http::Context& ctx, const CarAnalysis& a);

// "15'000 km · 12 Mt.", or "—" without a period.
std::string everyText(const http::Context& ctx, std::int64_t km, int months);
// "98'000 km · 01.03.2024", or "nicht erfasst" when neither is known.
std::string lastDoneText(const http::Context& ctx, std::int64_t km, bool km_known, model::Date date,
                         bool date_known);

}  // namespace kamvoral::tco::pages
