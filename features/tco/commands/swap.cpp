// A change of wheel sets, recorded as a workshop entry tagged seasonal_swap.
#include <cstdint>
#include <optional>
#include <string>

#include "features/tco/commands/commands.h"
#include "features/tco/commands/records.h"
#include "features/tco/commands/journal.h"
#include "internal/base/strings.h"
#include "internal/base/ulid.h"
#include "internal/model/catalog.h"
#include "internal/model/date.h"

namespace kamvoral::tco {

namespace {

// km and amount are optional because the dialog sends an emptied number field as "". The other
// fields stay empty strings when absent, and AddSwap decides which of them it can do without.
struct SwapRequest {
  std::string date;
  std::optional<std::int64_t> km;
  std::string swap_mounted;
  std::optional<double> amount;
  std::string description;
};

void DecodeFields(json::Object& o, SwapRequest& r) {
  o.Field("date", r.date)
      .Field("km", r.km)
      .Field("swap_mounted", r.swap_mounted)
      .Field("amount", r.amount)
      .Field("description", r.description);
}

}  // namespace

void Commands::AddSwap(http::Request& req, http::Response& res) {
  const std::string car_id = req.Param("id");
  if (!requireCarAccess(res, req, car_id, accessEdit).second) return;
  SwapRequest in;
  if (!readSignalRecord(req, res, in)) return;
  // The wheel set is the one text that must be given. Trimming comes first, so a field of blanks
  // is refused like an empty one.
  const std::string mounted(str::TrimSpace(in.swap_mounted));
  if (mounted.empty()) return refuse(res, 400, "Ein montierter Radsatz ist erforderlich");
  auto day = model::ParseEnteredDate(in.date);
  if (!day) return refuse(res, 400, kInvalidDate);
  std::string description(str::TrimSpace(in.description));
  if (description.empty()) description = "Räderwechsel";
  TickedSet ticked;
  // The entry is marked as a swap by this single ticked item. The mounted set travels beside it in
  // the tags and gets no column of its own.
  ticked.keys[std::string(model::item::kSeasonalSwap)] = true;
  const auto tags = buildServiceTags(ticked, "", "", "", mounted, 0);
  const std::string id = NewULID();
  // The date is written back from the parsed day, so the column holds one format whatever form was
  // entered. A missing amount or km is stored as 0, not as NULL.
  auto r = db_->Exec(
      "INSERT INTO entries (id, car_id, date, description, amount, km, category, service_items_json) "
      "VALUES (?, ?, ?, ?, ?, ?, 'werkstatt', ?)",
      {id, car_id, model::FormatDate(*day), description, in.amount.value_or(0), in.km.value_or(0), tags});
  if (!r) return failed(res, "failed to add tyre swap", r.error(), "carID", car_id);
  publishNoContent(res, {.Type = "entry.added", .CarID = car_id, .EntryID = id});
}

}  // namespace kamvoral::tco
