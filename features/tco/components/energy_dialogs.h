// The energy fill dialog (a fuel fill or an electricity charge as a journal entry) and the
// summary of a vehicle's energy costs above its fills.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "features/tco/analysis.h"
#include "internal/base/result.h"
#include "internal/html/writer.h"
#include "internal/http/context.h"
#include "internal/model/records.h"

namespace kamvoral::tco::components {

// The odometer history of the journal: [[t, km], …] with t the entry's day as Unix milliseconds
// (midnight UTC), sorted by t; "[]" without entries.
std::string odoPointsJSON(const std::vector<model::Entry>& entries);

// The form's signals: _srcPrice, amount, date, description, distance, km, quantity, source_id,
// type ("energy") and unit, plus, as null, every other key the entry commands read, so that a
// fill never takes a kind, lines, tags or a kept document left by another dialog.
std::string energyFillSignals(const http::Context& ctx, const model::Entry* entry, std::int64_t km_preset);

struct EnergyFillArgs {
  std::string_view car_id;
  const model::Entry* entry = nullptr;  // null for a new fill
  std::int64_t km_preset = 0;
  const std::vector<model::Entry>* entries = nullptr;  // the vehicle's journal; null for none
  const std::vector<model::ChargeSource>* sources = nullptr;  // the profile's charging sources
};

// <dialog id="energy-fill-modal" data-odo-points=…>: a new fill (logged with POST) or the fill
// being edited (saved with PUT, or deleted).
Status EnergyFillModal(html::Writer& w, const http::Context& ctx, const EnergyFillArgs& a);

// One paragraph per energy stream with a total above 0 (total, logged and estimated parts,
// measured consumption) and one for the charge mix; nothing when there is neither.
void EnergyFillSummary(html::Writer& w, const http::Context& ctx, const CarAnalysis& analysis);

}  // namespace kamvoral::tco::components
