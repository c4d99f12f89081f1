#include "internal/model/booklet.h"

#include <algorithm>

#include <fmt/format.h>

namespace kamvoral::model {

std::optional<BookletAudit> AuditBooklet(const std::vector<ServiceRecord>& records) {
  if (records.empty()) return std::nullopt;

  // Order pointers rather than copies; booklets arrive sorted by date, so usually no sort runs.
  std::vector<const ServiceRecord*> sorted;
  sorted.reserve(records.size());
  for (const auto& r : records) sorted.push_back(&r);
  auto earlier = [](const ServiceRecord* a, const ServiceRecord* b) { return a->Date < b->Date; };
  if (!std::is_sorted(sorted.begin(), sorted.end(), earlier)) std::stable_sort(sorted.begin(), sorted.end(), earlier);

  BookletAudit audit;
  audit.Count = static_cast<int>(sorted.size());
  audit.FirstDate = sorted.front()->Date;
  audit.LastDate = sorted.back()->Date;

  const ServiceRecord* prev = nullptr;  // the previous record with an odometer reading
  for (const ServiceRecord* r : sorted) {
    if (r->LateKm() > 0) ++audit.LateCount;
    if (!r->PerformedKm) continue;

    const std::int64_t km = *r->PerformedKm;
    if (prev == nullptr) audit.FirstKm = km;
    audit.LastKm = km;

    if (prev != nullptr) {
      const std::int64_t p = *prev->PerformedKm;
      if (km < p) {
        audit.Flags.push_back(fmt::format("Kilometerstand {} km ({}) liegt unter {} km ({})", km,
                                          FormatDateDE(r->Date), p, FormatDateDE(prev->Date)));
      } else {
        double years = DaysBetween(Time(prev->Date), Time(r->Date)) / kDaysPerYear;
        if (km - p > kBookletGapKm || years > kBookletGapYears) {
          audit.Gaps.push_back({prev->Date, r->Date, p, km, years, km - p});
        }
      }
    }
    prev = r;
  }

  audit.Complete = audit.Count >= 2 && audit.Gaps.empty() && audit.Flags.empty();
  return audit;
}

}  // namespace kamvoral::model
