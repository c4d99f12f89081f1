#include "internal/model/booklet.h"

#include <algorithm>

#include <fmt/format.h>

#include "internal/base/saturate.h"

namespace kamvoral::model {

namespace {

// Walks the records in date order, keeping the previous record with an odometer reading.
class Walk {
 public:
  explicit Walk(std::size_t count) { audit_.Count = static_cast<int>(count); }

  void Visit(const ServiceRecord& r) {
    if (r.LateKm() > 0) ++audit_.LateCount;
    if (!r.PerformedKm) return;  // no reading: never the previous record

    const std::int64_t km = *r.PerformedKm;
    if (prev_ == nullptr) audit_.FirstKm = km;
    audit_.LastKm = km;

    if (prev_ != nullptr) {
      const std::int64_t p = *prev_->PerformedKm;
      if (km < p) {
        audit_.Flags.push_back(fmt::format("Kilometerstand {} km ({}) liegt unter {} km ({})", km,
                                           FormatDateDE(r.Date), p, FormatDateDE(prev_->Date)));
      } else {
        double years = DaysBetween(Time(prev_->Date), Time(r.Date)) / kDaysPerYear;
        const std::int64_t driven = num::SatSub(km, p);
        if (driven > kBookletGapKm || years > kBookletGapYears) {
          audit_.Gaps.push_back({prev_->Date, r.Date, p, km, years, driven});
        }
      }
    }
    prev_ = &r;
  }

  BookletAudit Finish(Date first, Date last) {
    audit_.FirstDate = first;
    audit_.LastDate = last;
    audit_.Complete = audit_.Count >= 2 && audit_.Gaps.empty() && audit_.Flags.empty();
    return std::move(audit_);
  }

 private:
  BookletAudit audit_;
  const ServiceRecord* prev_ = nullptr;
};

}  // namespace

std::optional<BookletAudit> AuditBooklet(const std::vector<ServiceRecord>& records) {
  if (records.empty()) return std::nullopt;

  // Booklets are read in date order, so the walk usually runs straight over the input; at the
  // first record out of order it starts over on pointers sorted by date (stable).
  {
    Walk walk(records.size());
    bool ordered = true;
    for (std::size_t i = 0; i < records.size(); ++i) {
      if (i > 0 && records[i].Date < records[i - 1].Date) {
        ordered = false;
        break;
      }
      walk.Visit(records[i]);
    }
    if (ordered) return walk.Finish(records.front().Date, records.back().Date);
  }

  std::vector<const ServiceRecord*> sorted;
  sorted.reserve(records.size());
  for (const auto& r : records) sorted.push_back(&r);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const ServiceRecord* a, const ServiceRecord* b) { return a->Date < b->Date; });
  Walk walk(records.size());
  for (const ServiceRecord* r : sorted) walk.Visit(*r);
  return walk.Finish(sorted.front()->Date, sorted.back()->Date);
}

}  // namespace kamvoral::model
