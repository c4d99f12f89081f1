// The journal entry commands: create, change and delete one entry.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "features/tco/commands/asset_handler.h"
#include "features/tco/commands/commands.h"
#include "features/tco/commands/records.h"
#include "features/tco/commands/journal.h"
#include "internal/base/log.h"
#include "internal/base/ulid.h"
#include "internal/model/date.h"
#include "internal/model/vocab.h"

namespace kamvoral::tco {

namespace {

// Shared by change and delete, so an unknown id reads the same on both routes.
constexpr std::string_view kEntryNotFound = "Entry not found";

// The signals the entry dialogs, the energy fill dialog and the single-invoice review send.
struct EntryRequest {
  std::string date;
  std::string description;
  std::string art;
  std::string type;
  double amount = 0;
  bool is_proceeds = false;
  std::int64_t km = 0;
  // Left out or null is stored as NULL, which keeps "not given" apart from a quantity of 0.
  std::optional<double> quantity;
  std::string unit;
  std::optional<std::int64_t> distance;
  std::string source_id;
  // The lines can arrive as a list here or as JSON text in positions_json. When both are sent the
  // list wins, and text that can't be read counts as no lines.
  std::vector<PositionSignal> positions;
  std::string positions_json;
  TickedSet done;
  std::string si_reason;
  std::string tyre_set;
  std::string tyre_dot;
  double tyre_tread = 0;
  std::string swap_mounted;
  // batch_id and source_slot are read only on create, and only when ocr_store_source is set; a
  // change ignores all three.
  std::string batch_id;
  std::int64_t source_slot = 0;
  bool ocr_store_source = false;
};

void DecodeFields(json::Object& o, EntryRequest& r) {
  o.Field("date", r.date)
      .Field("description", r.description)
      .Field("art", r.art)
      .Field("type", r.type)
      .Field("amount", r.amount)
      .Field("is_proceeds", r.is_proceeds)
      .Field("km", r.km)
      .Field("quantity", r.quantity)
      .Field("unit", r.unit)
      .Field("distance", r.distance)
      .Field("source_id", r.source_id)
      .Field("positions", r.positions)
      .Field("positions_json", r.positions_json)
      .Field("done", r.done)
      .Field("si_reason", r.si_reason)
      .Field("tyre_set", r.tyre_set)
      .Field("tyre_dot", r.tyre_dot)
      .Field("tyre_tread", r.tyre_tread)
      .Field("swap_mounted", r.swap_mounted)
      .Field("batch_id", r.batch_id)
      .Field("source_slot", r.source_slot)
      .Field("ocr_store_source", r.ocr_store_source);
}

// The columns of one entry as the create and change routes write them.
struct EntryColumns {
  std::string date;
  std::string kind;
  double amount = 0;
  // The optional columns from here on write NULL when they hold no value, so resolveColumns leaves
  // them unset instead of storing an empty string.
  std::optional<double> quantity;
  std::optional<std::string> unit;
  std::optional<std::int64_t> distance;
  std::optional<std::string> source_id;
  std::optional<std::string> positions;
  std::optional<std::string> tags;
};

// The rules shared by create and change after the date check: the kind (false when refused),
// the energy fields, the proceeds rule, the lines and the tags.
bool resolveColumns(EntryRequest& in, const model::Date& day, EntryColumns& out) {
  // The energy type gets its kind from the unit: kWh gives electricity and L gives fuel. A refusal
  // returns before any column is filled.
  auto [kind, ok] = resolveEntryKind(in.art, in.type, in.unit, in.done);
  if (!ok) return false;
  out.date = model::FormatDate(day);
  out.kind = kind;
  // Other kinds drop these four signals: a workshop entry sent with 40 L is stored with a NULL
  // quantity and unit.
  if (kind == model::category::kFuel || kind == model::category::kElectricity) {
    out.quantity = in.quantity;
    if (!in.unit.empty()) out.unit = in.unit;
    out.distance = in.distance;
    if (!in.source_id.empty()) out.source_id = in.source_id;
  }
  // Only a positive amount is flipped by the rule below: 120 received on a workshop entry becomes
  // -120, an amount sent as -50 stays -50, and a sale of 5000 stays positive because its kind is
  // not operating.
  out.amount = in.amount;
  // Money received on an operating kind is stored negative.
  if (in.is_proceeds && in.amount > 0 && model::RoleOf(kind) == model::role::kOperating) out.amount = -in.amount;
  auto positions = resolvePositions(ToPositions(in.positions), in.positions_json);
  // Adds the catalog items named by the lines to in.done, which is why the request is not const.
  // It has to run before buildServiceTags, or an item named only in a line would get no tag.
  tickPositionItems(in.done, positions);
  // A reason typed for the whole entry goes before the reasons of the lines.
  std::string reason = in.si_reason.empty() ? firstPositionReason(positions) : in.si_reason;
  out.positions = positionsColumn(positions);
  out.tags = buildServiceTags(in.done, reason, in.tyre_set, in.tyre_dot, in.swap_mounted, in.tyre_tread);
  return true;
}

}  // namespace

void Commands::AddEntry(http::Request& req, http::Response& res) {
  const std::string car_id = req.Param("id");
  // Access is settled before the body is read, so a viewer without edit rights gets the access
  // answer even for a body that is not JSON.
  auto [viewer, admitted] = requireCarAccess(res, req, car_id, accessEdit);
  if (!admitted) return;
  EntryRequest in;
  if (!readSignalRecord(req, res, in)) return;
  // Either art or type is enough; which pairs are valid is left to resolveColumns.
  if (in.date.empty() || in.description.empty() || (in.art.empty() && in.type.empty())) {
    return refuse(res, 400, "Date, description, and art are required");
  }
  auto day = model::ParseEnteredDate(in.date);
  if (!day) return refuse(res, 400, kInvalidDate);
  EntryColumns col;
  if (!resolveColumns(in, *day, col)) return refuse(res, 400, "Invalid entry kind");
  // Made here rather than by the database, because the kept source and the published event need
  // the same id.
  const std::string id = NewULID();
  auto r = db_->Exec(
      "INSERT INTO entries (id, car_id, date, description, amount, km, positions_json, category, quantity, unit, "
      "distance, source_id, service_items_json) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {id, car_id, col.date, in.description, col.amount, in.km, col.positions, col.kind, col.quantity, col.unit,
       col.distance, col.source_id, col.tags});
  if (!r) return failed(res, "failed to add entry", r.error(), "carID", car_id);
  // Comes after the insert, so a refused or failed entry keeps no source. Whatever comes of it,
  // the event and the 204 still follow.
  if (in.ocr_store_source) {
    retainInvoiceSources(*db_, store_, viewer, car_id, in.batch_id, {{id, static_cast<int>(in.source_slot)}});
  }
  publishNoContent(res, {.Type = "entry.added", .CarID = car_id, .EntryID = id});
}

// The body is checked before the entry is looked up, so a bad date gets 400 even for an unknown
// id. The car for the access check comes from the stored row, since the route names only the
// entry. Unlike create, an empty description is accepted.
void Commands::UpdateEntry(http::Request& req, http::Response& res) {
  const std::string entry_id = req.Param("id");
  EntryRequest in;
  if (!readSignalRecord(req, res, in)) return;
  auto day = model::ParseEnteredDate(in.date);
  if (!day) return refuse(res, 400, kInvalidDate);
  EntryColumns col;
  if (!resolveColumns(in, *day, col)) return refuse(res, 400, "Invalid entry kind");
  auto row = lookupRow(*db_, res, "SELECT car_id FROM entries WHERE id = ?", entry_id, kEntryNotFound,
                       "failed to find entry", "entryID", true);
  if (!row) return;
  const std::string car_id = row->Text(0);
  if (!requireCarAccess(res, req, car_id, accessEdit).second) return;
  // Overwrites all listed columns, so lines or tags missing from the request become NULL. The car
  // and the invoice key are not listed and stay as they were.
  auto r = db_->Exec(
      "UPDATE entries SET date = ?, description = ?, category = ?, amount = ?, km = ?, quantity = ?, unit = ?, "
      "distance = ?, source_id = ?, service_items_json = ?, positions_json = ? WHERE id = ?",
      {col.date, in.description, col.kind, col.amount, in.km, col.quantity, col.unit, col.distance, col.source_id,
       col.tags, col.positions, entry_id});
  if (!r) return failed(res, "failed to update entry", r.error(), "entryID", entry_id);
  publishNoContent(res, {.Type = "entry.updated", .CarID = car_id, .EntryID = entry_id});
}

void Commands::DeleteEntry(http::Request& req, http::Response& res) {
  const std::string entry_id = req.Param("id");
  // The key is read up front because it is gone once the row is deleted.
  auto row = lookupRow(*db_, res, "SELECT car_id, invoice_asset_key FROM entries WHERE id = ?", entry_id,
                       kEntryNotFound, "failed to find entry", "entryID", true);
  if (!row) return;
  const std::string car_id = row->Text(0);
  const std::string key = row->Text(1);
  if (!requireCarAccess(res, req, car_id, accessEdit).second) return;
  if (auto r = db_->Exec("DELETE FROM entries WHERE id = ?", {entry_id}); !r) {
    return failed(res, "failed to delete entry", r.error(), "entryID", entry_id);
  }
  // The row goes first and the file second. If the file can't be removed, the entry is already
  // deleted, so this is only logged and the client still gets its 204.
  if (!key.empty()) {
    const db::Interrupt cancelled = [c = req.cancel] { return c->Done(); };
    if (auto st = store_.Delete(cancelled, key); !st) {
      log::Warn("§21: delete entry asset failed", {{"key", key}, {"error", st.error().message}});
    }
  }
  publishNoContent(res, {.Type = "entry.deleted", .CarID = car_id, .EntryID = entry_id});
}

}  // namespace kamvoral::tco
