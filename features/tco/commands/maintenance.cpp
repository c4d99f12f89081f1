// The maintenance plan: service intervals, the starter set, and a service marked as done.
#include <cstdint>
#include <optional>
#include <string>

#include "features/tco/commands/commands.h"
#include "features/tco/commands/records.h"
#include "features/tco/commands/journal.h"
#include "internal/base/log.h"
#include "internal/base/strings.h"
#include "internal/base/ulid.h"
#include "internal/model/catalog.h"
#include "internal/model/date.h"

namespace kamvoral::tco {

namespace {

// One message answers two refusals in readInterval: an item that is not on the list, and a request
// in which neither distance nor months is positive.
constexpr std::string_view kIntervalRule = "Item und mindestens ein Intervall (km oder Monate) sind erforderlich";

// Both intervals start at 0, so a field left out counts as no interval. last_km is optional
// because a reading of 0 differs from none; for last_date the empty text means none.
struct IntervalRequest {
  std::string item;
  std::int64_t every_km = 0;
  std::int64_t every_months = 0;
  std::optional<std::int64_t> last_km;
  std::string last_date;
};

void DecodeFields(json::Object& o, IntervalRequest& r) {
  o.Field("item", r.item)
      .Field("every_km", r.every_km)
      .Field("every_months", r.every_months)
      .Field("last_km", r.last_km)
      .Field("last_date", r.last_date);
}

// A missing or null km or amount is accepted and becomes 0 in CompleteService. The date has no
// such default: left empty, it fails to parse and the request is refused.
struct CompletionRequest {
  std::string date;
  std::optional<std::int64_t> km;
  std::optional<double> amount;
  std::string description;
};

void DecodeFields(json::Object& o, CompletionRequest& r) {
  o.Field("date", r.date).Field("km", r.km).Field("amount", r.amount).Field("description", r.description);
}

// Reads and validates an interval; false when a refusal has been written.
bool readInterval(const http::Request& req, http::Response& res, IntervalRequest& in) {
  if (!readSignalRecord(req, res, in)) return false;
  bool known = false;
  // The comparison is exact, so "OIL" is refused. This list is narrower than the catalogue that
  // CompleteService consults: brake_pads_front can be marked as done but cannot have an interval.
  for (const std::string& key : model::ServiceItems()) known = known || key == in.item;
  // One positive value is enough, and the other is stored as sent: every_km -5 with every_months
  // 12 passes and the row keeps -5.
  if (!known || (in.every_km <= 0 && in.every_months <= 0)) {
    refuse(res, 400, kIntervalRule);
    return false;
  }
  // An empty date is allowed and later stored as NULL. A filled one is checked here but stored as
  // entered, not reformatted.
  if (!in.last_date.empty() && !model::ParseEnteredDate(in.last_date).has_value()) {
    refuse(res, 400, kInvalidDate);
    return false;
  }
  return true;
}

// Turns an empty text into NULL for the database, so that an interval without a last date has no
// value in that column.
std::optional<std::string> OptText(const std::string& s) {
  if (s.empty()) return std::nullopt;
  return s;
}

}  // namespace

void Commands::AddServiceInterval(http::Request& req, http::Response& res) {
  const std::string car_id = req.Param("id");
  // Access is settled before the body is read, so a profile without edit rights gets the same
  // answer whatever it sends. The check has already written the reply when it fails.
  if (!requireCarAccess(res, req, car_id, accessEdit).second) return;
  IntervalRequest in;
  if (!readInterval(req, res, in)) return;
  const std::string id = NewULID();
  auto r = db_->Exec(
      "INSERT INTO service_intervals (id, car_id, item, every_km, every_months, last_km, last_date) "
      "VALUES (?, ?, ?, ?, ?, ?, ?)",
      {id, car_id, in.item, in.every_km, in.every_months, in.last_km, OptText(in.last_date)});
  if (!r) return failed(res, "failed to add service interval", r.error(), "carID", car_id);
  publishNoContent(res, {.Type = "interval.added", .CarID = car_id, .IntervalID = id});
}

void Commands::UpdateServiceInterval(http::Request& req, http::Response& res) {
  const std::string id = req.Param("id");
  IntervalRequest in;
  // The path names the interval and not the car, so the car must be looked up before access can be
  // checked. The body is read even earlier: a broken body for an unknown id is answered with
  // "Invalid request", not "Interval not found".
  if (!readInterval(req, res, in)) return;
  auto row = lookupRow(*db_, res, "SELECT car_id FROM service_intervals WHERE id = ?", id, "Interval not found",
                       "failed to find service interval", "id");
  if (!row) return;
  const std::string car_id = row->Text(0);
  if (!requireCarAccess(res, req, car_id, accessEdit).second) return;
  // Replaces every editable column. A last_km or last_date missing from the request therefore
  // clears the stored value, which makes the interval follow the journal again.
  auto r = db_->Exec(
      "UPDATE service_intervals SET item = ?, every_km = ?, every_months = ?, last_km = ?, last_date = ? WHERE id = ?",
      {in.item, in.every_km, in.every_months, in.last_km, OptText(in.last_date), id});
  if (!r) return failed(res, "failed to update service interval", r.error(), "id", id);
  publishNoContent(res, {.Type = "interval.updated", .CarID = car_id, .IntervalID = id});
}

void Commands::DeleteServiceInterval(http::Request& req, http::Response& res) {
  const std::string id = req.Param("id");
  auto row = lookupRow(*db_, res, "SELECT car_id FROM service_intervals WHERE id = ?", id, "Interval not found",
                       "failed to find service interval", "id");
  if (!row) return;
  // The car id has to be read before the row goes: it is needed for the access check and again for
  // the event after the delete.
  const std::string car_id = row->Text(0);
  if (!requireCarAccess(res, req, car_id, accessEdit).second) return;
  if (auto r = db_->Exec("DELETE FROM service_intervals WHERE id = ?", {id}); !r) {
    return failed(res, "failed to delete service interval", r.error(), "id", id);
  }
  publishNoContent(res, {.Type = "interval.deleted", .CarID = car_id, .IntervalID = id});
}

void Commands::SeedServiceIntervals(http::Request& req, http::Response& res) {
  const std::string car_id = req.Param("id");
  if (!requireCarAccess(res, req, car_id, accessEdit).second) return;
  // The count and the inserts share one immediate transaction: two seeds at once leave one
  // starter set, and a failed insert leaves none.
  bool seeded = false;
  auto st = db_->Tx([&](db::Conn& c) -> Status {
    auto count = c.QueryRow("SELECT COUNT(*) FROM service_intervals WHERE car_id = ?", {car_id});
    if (!count) return Wrap("count intervals", count.error());
    // A single existing interval, even one added by hand, is enough to skip seeding. The starter
    // set never tops up a partly filled plan.
    if (count->Int(0) > 0) return Ok();
    std::string drivetrain, group;
    // Without a car row both texts stay empty, and the defaults are chosen from those.
    if (auto car = c.QueryRow("SELECT drivetrain, vehicle_group FROM cars WHERE id = ?", {car_id})) {
      drivetrain = car->Text(0);
      group = car->Text(1);
    }
    for (const auto& iv : model::DefaultServiceIntervals(drivetrain, group)) {
      auto r = c.Exec("INSERT INTO service_intervals (id, car_id, item, every_km, every_months) VALUES (?, ?, ?, ?, ?)",
                      {NewULID(), car_id, iv.Item, iv.EveryKm, iv.EveryMonths});
      // Returning the error makes the transaction undo the rows inserted so far; the item name
      // tells the log which insert failed.
      if (!r) return Wrap("insert " + iv.Item, r.error());
    }
    seeded = true;
    return Ok();
  });
  if (!st) return failed(res, "failed to seed service interval", st.error(), "carID", car_id);
  // A seed that found intervals still succeeds, but nothing changed, so no event goes out. The
  // event below carries no interval id because it stands for a whole set of rows.
  if (!seeded) return res.NoContent();
  publishNoContent(res, {.Type = "interval.added", .CarID = car_id});
}

void Commands::CompleteService(http::Request& req, http::Response& res) {
  const std::string car_id = req.Param("id");
  const std::string item = req.Param("item");
  if (!requireCarAccess(res, req, car_id, accessEdit).second) return;
  const model::CatalogItem* row = model::LookupCatalogItem(item);
  // The item is checked before the body, so an unknown item is reported even when the body is
  // unreadable.
  if (!row) return refuse(res, 400, "unknown service item");
  CompletionRequest in;
  if (!readSignalRecord(req, res, in)) return;
  auto day = model::ParseEnteredDate(in.date);
  if (!day) return refuse(res, 400, kInvalidDate);
  // The entry stores 0 when no reading was given. The interval update below turns that 0 back into
  // NULL, so that no service is recorded at kilometre 0.
  const std::int64_t km = in.km.value_or(0);
  const double amount = in.amount.value_or(0);
  std::string description(str::TrimSpace(in.description));
  // A description of nothing but spaces counts as empty after trimming and is replaced by the
  // catalogue label.
  if (description.empty()) description = row->Label;
  TickedSet ticked;
  ticked.keys[item] = true;
  // One ticked item and empty extras give the shortest tag, for oil [{"item":"oil"}].
  const auto tags = buildServiceTags(ticked, "", "", "", "", 0);
  const std::string id = NewULID();
  const std::string date = model::FormatDate(*day);
  // Entry and interval change together or not at all. For a service on 2024-06-01, a stored date
  // of 2024-01-01 moves forward and one of 2025-01-01 stays; an equal date is also rewritten,
  // which takes over the new reading. Updating no row is a normal outcome, not an error.
  auto st = db_->Tx([&](db::Conn& c) -> Status {
    auto r = c.Exec(
        "INSERT INTO entries (id, car_id, date, description, amount, km, category, service_items_json) "
        "VALUES (?, ?, ?, ?, ?, ?, 'werkstatt', ?)",
        {id, car_id, date, description, amount, km, tags});
    if (!r) return Wrap("insert entry", r.error());
    // An interval with stored last values does not look at the journal: it restarts here, unless
    // it already holds a later execution. Intervals without stored values follow the new entry.
    auto u = c.Exec(
        "UPDATE service_intervals SET last_date = ?, last_km = ? WHERE car_id = ? AND item = ? "
        "AND (last_km IS NOT NULL OR (last_date IS NOT NULL AND last_date != '')) "
        "AND (last_date IS NULL OR last_date = '' OR date(last_date) <= date(?))",
        {date, km != 0 ? std::optional<std::int64_t>(km) : std::nullopt, car_id, item, date});
    if (!u) return Wrap("restart interval", u.error());
    return Ok();
  });
  if (!st) {
    return failed(res, "failed to complete service", st.error(), "carID", car_id, "item", item);
  }
  // Sent after the transaction has succeeded, so listeners never hear of an entry that was rolled
  // back.
  publishNoContent(res, {.Type = "entry.added", .CarID = car_id, .EntryID = id});
}

}  // namespace kamvoral::tco
