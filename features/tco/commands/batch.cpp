// Reviewed scan batches: invoices saved as journal entries, service-booklet visits saved as
// service records that also seed the vehicle's intervals with their last-done points.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "features/tco/commands/asset_handler.h"
#include "features/tco/commands/commands.h"
#include "features/tco/commands/records.h"
#include "features/tco/commands/journal.h"
#include "internal/base/log.h"
#include "internal/base/strings.h"
#include "internal/base/ulid.h"
#include "internal/model/catalog.h"
#include "internal/model/date.h"
#include "internal/model/json.h"

namespace kamvoral::tco {

namespace {

// One invoice as it comes back from the reading and the user's check. included starts as false, so
// a row is saved only when the request says so, and source_slot travels beside the new row's id
// into the step that keeps the scans.
struct BatchInvoice {
  std::string date;
  std::string description;
  std::string art;
  double amount = 0;
  std::int64_t km = 0;
  std::vector<PositionSignal> positions;
  bool included = false;
  std::int64_t source_slot = 0;
};

// The member types decide what passes: km is a whole number, so a request with a km of 1234.5 is
// refused as a body, not as a single row.
void DecodeFields(json::Object& o, BatchInvoice& r) {
  o.Field("date", r.date)
      .Field("description", r.description)
      .Field("art", r.art)
      .Field("amount", r.amount)
      .Field("km", r.km)
      .Field("positions", r.positions)
      .Field("included", r.included)
      .Field("source_slot", r.source_slot);
}

// batch_id and store_source play no part in saving the entries. They are read after the commit,
// when the sources are kept.
struct InvoiceBatch {
  std::vector<BatchInvoice> invoices;
  std::string batch_id;
  bool store_source = false;
};

void DecodeFields(json::Object& o, InvoiceBatch& r) {
  o.Field("invoices", r.invoices).Field("batch_id", r.batch_id).Field("store_source", r.store_source);
}

// One visit of the service booklet. The three km fields count as not given when they are zero or
// negative, and catalog_items is a single text of item keys that parseCatalogItemsCSV takes apart.
struct BookletRecord {
  std::string date;
  std::int64_t performed_km = 0;
  std::int64_t scheduled_km = 0;
  std::int64_t next_service_km = 0;
  std::string next_service_date;
  std::string service_type;
  std::string catalog_items;
  std::string vendor;
  std::string oil_spec;
  bool included = false;
  std::int64_t source_slot = 0;
};

void DecodeFields(json::Object& o, BookletRecord& r) {
  o.Field("date", r.date)
      .Field("performed_km", r.performed_km)
      .Field("scheduled_km", r.scheduled_km)
      .Field("next_service_km", r.next_service_km)
      .Field("next_service_date", r.next_service_date)
      .Field("service_type", r.service_type)
      .Field("catalog_items", r.catalog_items)
      .Field("vendor", r.vendor)
      .Field("oil_spec", r.oil_spec)
      .Field("included", r.included)
      .Field("source_slot", r.source_slot);
}

struct BookletBatch {
  std::vector<BookletRecord> records;
  std::string batch_id;
  bool store_source = false;
};

void DecodeFields(json::Object& o, BookletBatch& r) {
  o.Field("records", r.records).Field("batch_id", r.batch_id).Field("store_source", r.store_source);
}

// Turns a mileage that is zero or negative into NULL for the database: 90000 stays 90000, while 0
// and -5 are stored as no value.
std::optional<std::int64_t> Positive(std::int64_t v) {
  if (v > 0) return v;
  return std::nullopt;
}

// The most invoices or booklet records of one batch. A batch is what one intake of at most
// kMaxIntakeFiles (100) files scans to, a few invoices or booklet visits a page at the most.
constexpr size_t kMaxBatchRows = 1000;
// The most positions of one invoice. The reading of a scanned document answers in at most
// 8 × 1024 tokens and a position takes some twenty of them even when all its texts are empty,
// so no scan lists more than about 400 positions for its invoices together.
constexpr size_t kMaxInvoicePositions = 500;

// The rows of one batch that were passed over, told in one line once the batch is done: how
// many, and why for the first kShown of them.
class RowWarnings {
 public:
  // Only a view of the message is kept, so the text must outlive the object. Both handlers pass
  // string literals.
  explicit RowWarnings(std::string_view msg) : msg_(msg) {}

  // index is the zero-based place in the request, so the second invoice is told as "invoice 1".
  // The value comes from the request and is clipped, which keeps one overlong field from filling
  // the log line.
  void Add(std::string_view row, std::int64_t index, std::string_view reason, std::string_view value = {}) {
    // The count goes up before the return, so it covers the rows whose reason is dropped: the
    // sixth call compares 5 with kShown, returns, and leaves count_ at 6.
    if (count_++ >= kShown) return;
    if (!first_.empty()) first_ += "; ";
    first_ += fmt::format("{} {}: {}", row, index, reason);
    if (!value.empty()) first_ += " " + str::Clip(value);
  }

  void Write(std::string_view car_id) const {
    if (count_ > 0) log::Warn(msg_, {{"carID", car_id}, {"count", count_}, {"first", first_}});
  }

 private:
  static constexpr std::int64_t kShown = 5;

  std::string_view msg_;
  std::int64_t count_ = 0;
  std::string first_;
};

}  // namespace

// Splits at commas and whitespace, lowers the case and keeps the first mention of each key that
// the catalog knows, in the order of the text. "OIL, foo,,BRAKE_FLUID, oil" gives oil and
// brake_fluid when foo is not in the catalog.
std::vector<std::string> parseCatalogItemsCSV(std::string_view text) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    size_t j = text.find_first_of(", \t\r\n", i);
    // The last key has no separator behind it. Taking the end of the text as j puts i past the
    // size, which ends the loop.
    if (j == std::string_view::npos) j = text.size();
    std::string key = str::ToLower(str::TrimSpace(text.substr(i, j - i)));
    i = j + 1;
    // Two separators in a row, as in ", ", yield an empty key. Unknown keys are dropped without a
    // warning, and the record itself is still saved.
    if (key.empty() || !model::LookupCatalogItem(key)) continue;
    bool seen = false;
    for (const auto& k : out) seen = seen || k == key;
    if (!seen) out.push_back(std::move(key));
  }
  return out;
}

// Works in a fixed order: access, body, limits, one transaction for the rows, then the log, the
// sources and the event. A row that cannot be used is passed over while the others are still
// saved.
void Commands::AddEntries(http::Request& req, http::Response& res) {
  const std::string car_id = req.Param("id");
  // Access comes before the body is read, so a user without edit rights learns nothing about the
  // request's content. On a refusal the handler just returns, as the reply is already written by
  // then; decodeBodyRecord works the same way.
  auto [viewer, admitted] = requireCarAccess(res, req, car_id, accessEdit);
  if (!admitted) return;
  InvoiceBatch in;
  if (!decodeBodyRecord(req, res, in)) return;
  if (in.invoices.empty()) return refuse(res, 400, "No invoices provided");
  if (in.invoices.size() > kMaxBatchRows) {
    return refuse(res, 400, fmt::format("Batch has more than {} invoices", kMaxBatchRows));
  }
  // Runs over the whole list before the transaction opens and counts rows that are not included
  // too, so one oversized invoice refuses the batch with nothing stored. The message counts from
  // one: invoices[1] is "Invoice 2".
  for (size_t i = 0; i < in.invoices.size(); i++) {
    if (in.invoices[i].positions.size() > kMaxInvoicePositions) {
      return refuse(res, 400, fmt::format("Invoice {} has more than {} positions", i + 1, kMaxInvoicePositions));
    }
  }
  // Filled inside the transaction and used after it, for the sources and for the logged count. An
  // id goes in only once its insert has succeeded.
  std::vector<retainTarget> saved;
  RowWarnings skipped("batch entries skipped");
  auto st = db_->Tx([&](db::Conn& c) -> Status {
    for (size_t i = 0; i < in.invoices.size(); i++) {
      const BatchInvoice& inv = in.invoices[i];
      const auto index = static_cast<std::int64_t>(i);
      // A row the user left out is no problem to report, so it is not added to the warnings.
      if (!inv.included) continue;
      if (inv.date.empty() || inv.description.empty() || inv.art.empty()) {
        skipped.Add("invoice", index, "missing required fields");
        continue;
      }
      auto day = model::ParseEnteredDate(inv.date);
      if (!day) {
        skipped.Add("invoice", index, "invalid date", inv.date);
        continue;
      }
      // The set is shared by the next steps: the kind may tick an item by itself, as "tires" does,
      // and the positions add theirs. Both must be done before buildServiceTags reads it.
      TickedSet ticked;
      auto [kind, ok] = resolveEntryKind(inv.art, "", "", ticked);
      if (!ok) {
        skipped.Add("invoice", index, "invalid kind", inv.art);
        continue;
      }
      const auto positions = ToPositions(inv.positions);
      tickPositionItems(ticked, positions);
      const auto tags = buildServiceTags(ticked, firstPositionReason(positions), "", "", "", 0);
      const std::string id = NewULID();
      auto r = c.Exec(
          "INSERT INTO entries (id, car_id, date, description, amount, km, positions_json, category, "
          "service_items_json) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
          {id, car_id, model::FormatDate(*day), inv.description, inv.amount, inv.km, positionsColumn(positions), kind,
           tags});
      // A failed insert costs only its own row. Returning an error here would end the transaction
      // and take the rows already inserted with it.
      if (!r) {
        skipped.Add("invoice", index, "insert failed:", r.error().message);
        continue;
      }
      saved.push_back({id, static_cast<int>(inv.source_slot)});
    }
    // The kind "empty" lets the code after the transaction tell a batch without usable rows,
    // answered with 400, from a real database error.
    if (saved.empty()) return Fail("nothing saved", "empty");
    return Ok();
  });
  // Written before the outcome is looked at, so the reasons reach the log even when no row was
  // saved.
  skipped.Write(car_id);
  if (!st) {
    if (st.error().kind == "empty") return refuse(res, 400, "No valid invoices to save");
    return failed(res, "failed to commit batch entries", st.error(), "carID", car_id);
  }
  // Has to wait for the commit, since it works on db_ with the ids of the new rows.
  if (in.store_source) retainInvoiceSources(*db_, store_, viewer, car_id, in.batch_id, saved);
  log::Info("added batch entries", {{"carID", car_id}, {"count", static_cast<std::int64_t>(saved.size())}});
  publishNoContent(res, {.Type = "entries.imported", .CarID = car_id});
}

// Follows the same order as AddEntries, and gathers last-done points on the way for the intervals
// to be seeded after the commit.
void Commands::AddServiceRecords(http::Request& req, http::Response& res) {
  const std::string car_id = req.Param("id");
  auto [viewer, admitted] = requireCarAccess(res, req, car_id, accessEdit);
  if (!admitted) return;
  BookletBatch in;
  if (!decodeBodyRecord(req, res, in)) return;
  if (in.records.empty()) return refuse(res, 400, "No records provided");
  if (in.records.size() > kMaxBatchRows) {
    return refuse(res, 400, fmt::format("Batch has more than {} records", kMaxBatchRows));
  }
  std::vector<retainTarget> saved;
  // For each catalog item, the date and mileage of the latest visit in this batch.
  std::map<std::string, LastDone> points;
  RowWarnings skipped("booklet records skipped");
  // Kept apart from skipped because these records are stored; only their next date is lost.
  RowWarnings next_dates("booklet records stored without their invalid next service date");
  auto st = db_->Tx([&](db::Conn& c) -> Status {
    for (size_t i = 0; i < in.records.size(); i++) {
      const BookletRecord& rec = in.records[i];
      const auto index = static_cast<std::int64_t>(i);
      // A record without a date is passed over silently here. Only a date that is present but
      // cannot be read is added to the warnings.
      if (!rec.included || rec.date.empty()) continue;
      auto day = model::ParseEnteredDate(rec.date);
      if (!day) {
        skipped.Add("record", index, "invalid date", rec.date);
        continue;
      }
      // A next date that is no calendar date would fail every later read of the record.
      std::optional<std::string> next_date;
      if (!rec.next_service_date.empty()) {
        if (model::ParseEnteredDate(rec.next_service_date)) {
          next_date = rec.next_service_date;
        } else {
          next_dates.Add("record", index, "next service date", rec.next_service_date);
        }
      }
      const auto items = parseCatalogItemsCSV(rec.catalog_items);
      const std::string id = NewULID();
      auto r = c.Exec(
          "INSERT INTO service_records (id, car_id, date, performed_km, scheduled_km, next_service_km, "
          "next_service_date, service_type, catalog_items, vendor, oil_spec, source) "
          "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'booklet_ocr')",
          {id, car_id, model::FormatDate(*day), Positive(rec.performed_km), Positive(rec.scheduled_km),
           Positive(rec.next_service_km), next_date, rec.service_type, model::StringListToJSON(items), rec.vendor,
           rec.oil_spec});
      if (!r) {
        skipped.Add("record", index, "insert failed:", r.error().message);
        continue;
      }
      saved.push_back({id, static_cast<int>(rec.source_slot)});
      // A last-done point needs a mileage beside its date, so a visit without one is stored but
      // seeds nothing.
      if (rec.performed_km <= 0) continue;
      // The list may come in any order, so the dates decide: oil at 90000 km on 2023-04-01 is not
      // replaced by a later row with 80000 km on 2022-05-01.
      for (const auto& key : items) {
        auto it = points.find(key);
        // On equal dates the earlier record of the list wins.
        if (it == points.end() || *day > it->second.date) points[key] = {*day, rec.performed_km};
      }
    }
    if (saved.empty()) return Fail("nothing saved", "empty");
    return Ok();
  });
  skipped.Write(car_id);
  next_dates.Write(car_id);
  if (!st) {
    if (st.error().kind == "empty") return refuse(res, 400, "No valid records to save");
    return failed(res, "failed to commit service records", st.error(), "carID", car_id);
  }
  if (in.store_source) retainBookletSources(*db_, store_, viewer, car_id, in.batch_id, saved);
  // Runs outside the transaction, so trouble with the intervals leaves the saved records in place
  // and does not change the reply.
  seedIntervalsFromBooklet(car_id, points);
  log::Info("added service records from booklet",
            {{"carID", car_id}, {"count", static_cast<std::int64_t>(saved.size())}});
  publishNoContent(res, {.Type = "service_records.added", .CarID = car_id});
}

// Works in two steps: a vehicle without intervals first gets the default set, then the points fill
// the intervals that have no last date. Errors are logged and not handed back.
void Commands::seedIntervalsFromBooklet(const std::string& car_id, const std::map<std::string, LastDone>& points) {
  if (points.empty()) return;
  auto count = db_->QueryRow("SELECT COUNT(*) FROM service_intervals WHERE car_id = ?", {car_id});
  if (!count) {
    log::Warn("booklet seed: count intervals failed", {{"error", count.error().message}, {"carID", car_id}});
    return;
  }
  // One existing interval is enough to leave the set alone, so a selection already made for the
  // vehicle is not padded with defaults.
  if (count->Int(0) == 0) {
    std::string drivetrain, group;
    // If this read fails, both texts stay empty and the defaults are looked up without them.
    if (auto car = db_->QueryRow("SELECT drivetrain, vehicle_group FROM cars WHERE id = ?", {car_id})) {
      drivetrain = car->Text(0);
      group = car->Text(1);
    }
    for (const auto& iv : model::DefaultServiceIntervals(drivetrain, group)) {
      auto r = db_->Exec(
          "INSERT INTO service_intervals (id, car_id, item, every_km, every_months) VALUES (?, ?, ?, ?, ?)",
          {NewULID(), car_id, iv.Item, iv.EveryKm, iv.EveryMonths});
      if (!r) {
        log::Warn("booklet seed: interval insert failed",
                  {{"error", r.error().message}, {"carID", car_id}, {"item", iv.Item}});
      }
    }
  }
  std::int64_t changed = 0;
  // The condition on last_date keeps a last-done value that is already known, even when the
  // booklet has a newer one. A point whose item has no interval matches no row and is not counted.
  for (const auto& [item, p] : points) {
    auto r = db_->Exec(
        "UPDATE service_intervals SET last_km = ?, last_date = ? WHERE car_id = ? AND item = ? AND last_date IS NULL",
        {p.km, model::FormatDate(p.date), car_id, item});
    if (!r) {
      log::Warn("booklet seed: interval update failed", {{"error", r.error().message}, {"carID", car_id}, {"item", item}});
      continue;
    }
    if (r->changes > 0) changed++;
  }
  // Without a changed interval there is nothing to announce, so interval.updated is left out.
  if (changed == 0) return;
  log::Info("booklet seeded service-interval last-done", {{"carID", car_id}, {"items", changed}});
  bus_->Publish({.Type = "interval.updated", .CarID = car_id});
}

}  // namespace kamvoral::tco
