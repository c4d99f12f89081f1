// The plausibility check of a vehicle's service booklet: how many visits, which came much later
// than scheduled, where the odometer went backwards and where long stretches lie between visits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/model/date.h"
#include "internal/model/records.h"

namespace kamvoral::model {

// A visit is late more than this many km after its scheduled odometer.
inline constexpr std::int64_t kBookletLateKm = 10000;
// Consecutive visits further apart than this (km or years) leave a gap.
inline constexpr std::int64_t kBookletGapKm = 40000;
inline constexpr double kBookletGapYears = 3;

// A suspicious stretch between two consecutive visits with odometer readings.
struct BookletGap {
  Date FromDate;
  Date ToDate;
  std::int64_t FromKm = 0;
  std::int64_t ToKm = 0;
  double Years = 0;  // years of 365.25 days
  std::int64_t Km = 0;  // ToKm − FromKm
};

struct BookletAudit {
  int Count = 0;
  Date FirstDate;
  Date LastDate;
  std::int64_t FirstKm = 0;  // of the earliest and latest record with a reading; 0 when none has
  std::int64_t LastKm = 0;
  std::vector<BookletGap> Gaps;
  std::vector<std::string> Flags;  // one German sentence each
  int LateCount = 0;
  bool Complete = false;  // at least two records, no gaps and no flags
};

// The audit of the records in date order (same dates keep their order); absent for none.
std::optional<BookletAudit> AuditBooklet(const std::vector<ServiceRecord>& records);

}  // namespace kamvoral::model
