/*
 * Gives the write routes their shared steps and carries out the odometer and battery routes with
 * them. A route here with the car's id in its path checks access first and then reads the body;
 * the one with a reading's id looks up the reading to learn its car before checking access. A
 * helper that reports failure has already written the reply, so the caller just returns. After a
 * successful statement the route publishes one event and answers 204.
 */
#include "features/tco/commands/commands.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "features/tco/roles.h"
#include "internal/auth/auth.h"
#include "internal/base/strings.h"
#include "internal/base/ulid.h"
#include "internal/json/decode.h"
#include "internal/model/date.h"
#include "internal/model/vocab.h"

namespace kamvoral::tco {

// The first pass converts in place and merely notes blank fields; the object is rebuilt only if
// there was one. With "km" named, the text "84200" becomes the integer 84200.
void readFormNumbers(json::Doc& v, std::span<const std::string_view> keys) {
  if (!v.is_object() || keys.empty()) return;
  bool emptied = false;  // a named member holds only blanks: it goes
  for (auto it = v.begin(); it != v.end(); ++it) {
    const bool named = std::any_of(keys.begin(), keys.end(), [&](std::string_view k) { return str::EqualsFold(k, it.key()); });
    if (!named || !it->is_string()) continue;
    std::string_view text = str::TrimSpace(it->get_ref<const std::string&>());
    if (text.empty()) {
      emptied = true;
      continue;
    }
    std::int64_t whole = 0;
    double real = 0;
    const char* end = text.data() + text.size();
    // The integer parse goes first so that whole numbers stay integers. Both parses must use up
    // the text: "5 km" stops after the 5 and stays text, while "1234.5" fails as an integer and
    // becomes a real. An integer too large for 64 bits also falls through to the real parse, and
    // isfinite keeps out "inf" and "nan", which from_chars accepts.
    if (auto [p, ec] = std::from_chars(text.data(), end, whole); ec == std::errc() && p == end) {
      *it = whole;
    } else if (auto [q, ec2] = std::from_chars(text.data(), end, real); ec2 == std::errc() && q == end && std::isfinite(real)) {
      *it = real;
    }
  }
  if (!emptied) return;
  // One pass that keeps the others in their order: erasing one member at a time would index
  // the rest anew each time.
  json::Doc kept = json::Doc::object();
  // Numbers converted above are no longer strings, so just the blank named members match here.
  // Values are moved out of v, which is then replaced whole.
  for (auto it = v.begin(); it != v.end(); ++it) {
    const bool gone = it->is_string() && str::TrimSpace(it->get_ref<const std::string&>()).empty() &&
                      std::any_of(keys.begin(), keys.end(), [&](std::string_view k) { return str::EqualsFold(k, it.key()); });
    if (!gone) kept.get_ref<json::Doc::object_t&>().emplace(it.key(), std::move(*it));
  }
  v = std::move(kept);
}

std::optional<http::Signals> readSignals(const http::Request& req, http::Response& res,
                                         std::span<const std::string_view> form_numbers) {
  // The numbers are converted before the object is wrapped, so the typed readers of Signals
  // already see them as numbers.
  if (auto parsed = json::Parse(req.body); parsed && parsed->is_object()) {
    readFormNumbers(*parsed, form_numbers);
    return http::Signals(std::move(*parsed));
  }
  invalidRequest(res);
  return std::nullopt;
}

std::optional<json::Doc> decodeBody(const http::Request& req, http::Response& res) {
  // Any JSON type is returned, not just an object, so the caller has to check what it got.
  auto v = json::Parse(req.body, {.first_value = true});
  if (!v) {
    refuse(res, 400, kInvalidRequestBody);
    return std::nullopt;
  }
  return std::move(*v);
}

void invalidRequest(http::Response& res) { refuse(res, 400, kInvalidRequest); }

void refuse(http::Response& res, int status, std::string_view text) { res.Text(status, text); }

void failed(http::Response& res, std::string_view msg, const Error& err, std::string_view key, std::string_view id,
            std::string_view key2, std::string_view id2) {
  if (key2.empty()) {
    log::Error(msg, {{"error", err.message}, {key, id}});
  } else {
    log::Error(msg, {{"error", err.message}, {key, id}, {key2, id2}});
  }
  res.Text(500, kInternalError);
}

std::optional<db::Row> lookupRow(db::DB& db, http::Response& res, std::string_view sql, std::string_view id,
                                 std::string_view not_found, std::string_view msg, std::string_view key,
                                 bool log_missing) {
  auto row = db.QueryRow(sql, {id});
  if (row) return std::move(*row);
  // Tells a failed query from a missing row, so that a database error is not answered as a 404.
  if (!db::IsNoRows(row.error())) {
    failed(res, msg, row.error(), key, id);
    return std::nullopt;
  }
  if (log_missing) log::Error(msg, {{"error", row.error().message}, {key, id}});
  refuse(res, 404, not_found);
  return std::nullopt;
}

// db is copied into db_ and not moved, because store_ is built from the same pointer.
Commands::Commands(std::shared_ptr<db::DB> db, std::shared_ptr<eventbus::EventBus> bus)
    : db_(db), bus_(std::move(bus)), store_(db) {}

std::pair<std::string, bool> Commands::requireCarAccess(http::Response& res, const http::Request& req,
                                                        std::string_view car_id, int level) const {
  std::string viewer = auth::ProfileIDFromCtx(req.ctx);
  if (viewer.empty()) viewer = "default";
  auto looked = lookupCarRole(*db_, viewer, car_id);
  if (!looked) {
    failed(res, "failed to check car access", looked.error(), "carID", car_id, "profileID", viewer);
    return {viewer, false};
  }
  const std::string& role = *looked;
  // A level other than the two constants is refused for every role. An empty role means none and
  // gives 404, the same answer as for a car that does not exist.
  const bool ok = level == accessEdit ? role == "owner" || role == "editor" : level == accessOwner && role == "owner";
  if (!ok) refuse(res, role.empty() ? 404 : 403, role.empty() ? "Not found" : "Forbidden");
  return {viewer, ok};
}

// To be called once the write has succeeded, as it announces the change and then replies. e is
// taken by value, so the two fields are reset on a copy, whatever the caller put there.
void Commands::publishNoContent(http::Response& res, model::Event e) const {
  e.SourceTabID.clear();
  e.Broadcast = false;
  bus_->Publish(e);
  res.NoContent();
}

void Commands::UpdateOdometer(http::Request& req, http::Response& res) {
  const std::string car_id = req.Param("id");
  if (!requireCarAccess(res, req, car_id, accessEdit).second) return;
  static constexpr std::string_view kNumbers[] = {"km"};
  auto s = readSignals(req, res, kNumbers);
  if (!s) return;
  // The outer result fails on a wrong type such as 1234.5; the inner optional is empty when km is
  // missing, null or blank. 0 is a valid reading.
  auto km = s->Int("km");
  if (!km) return invalidRequest(res);
  if (!*km || **km < 0) return refuse(res, 400, "Gültiger Kilometerstand erforderlich");
  if (auto r = db_->Exec("UPDATE cars SET current_km = ? WHERE id = ?", {**km, car_id}); !r) {
    return failed(res, "failed to update odometer", r.error(), "carID", car_id);
  }
  publishNoContent(res, {.Type = "car.updated", .CarID = car_id});
}

void Commands::AddBatteryReading(http::Request& req, http::Response& res) {
  const std::string car_id = req.Param("id");
  if (!requireCarAccess(res, req, car_id, accessEdit).second) return;
  static constexpr std::string_view kNumbers[] = {"km", "soh_pct"};
  auto s = readSignals(req, res, kNumbers);
  if (!s) return;
  auto date = s->String("date");
  auto km = s->Int("km");
  auto soh = s->Number("soh_pct");
  auto source = s->String("source");
  auto note = s->String("note");
  if (!date || !km || !soh || !source || !note) return invalidRequest(res);
  // A missing value becomes 0, and a missing source "", so both fail the check below with the same
  // message as a wrong one.
  const double soh_pct = soh->value_or(0);
  const std::string src = source->value_or("");
  bool known = false;
  for (const auto& b : model::BatterySources()) known = known || b == src;
  // 0 is out and 100 is in; as a negated range the test refuses NaN too. The source must match
  // exactly, letter case included.
  if (!(soh_pct > 0 && soh_pct <= 100) || !known) {
    return refuse(res, 400, "Gültiger SoH-Wert (0–100) und Quelle sind erforderlich");
  }
  auto day = model::ParseEnteredDate(date->value_or(""));
  if (!day) return refuse(res, 400, "Invalid date format (use YYYY-MM-DD)");
  const std::string id = NewULID();
  std::optional<std::string> note_col;
  // A missing or empty note is stored as NULL; one made of spaces is kept as it came.
  if (*note && !(*note)->empty()) note_col = **note;
  auto r = db_->Exec("INSERT INTO battery_readings (id, car_id, date, km, soh_pct, source, note) VALUES (?, ?, ?, ?, ?, ?, ?)",
                     {id, car_id, model::FormatDate(*day), *km, soh_pct, src, note_col});
  if (!r) return failed(res, "failed to add battery reading", r.error(), "carID", car_id);
  publishNoContent(res, {.Type = "battery.added", .CarID = car_id, .ReadingID = id});
}

// The reading is looked up first: it supplies the car for the access check, and for the event once
// the row is gone.
void Commands::DeleteBatteryReading(http::Request& req, http::Response& res) {
  const std::string id = req.Param("id");
  auto row = lookupRow(*db_, res, "SELECT car_id FROM battery_readings WHERE id = ?", id, "Reading not found",
                       "failed to find battery reading", "id");
  if (!row) return;
  const std::string car_id = row->Text(0);
  if (!requireCarAccess(res, req, car_id, accessEdit).second) return;
  if (auto r = db_->Exec("DELETE FROM battery_readings WHERE id = ?", {id}); !r) {
    return failed(res, "failed to delete battery reading", r.error(), "id", id);
  }
  publishNoContent(res, {.Type = "battery.deleted", .CarID = car_id, .ReadingID = id});
}

}  // namespace kamvoral::tco
