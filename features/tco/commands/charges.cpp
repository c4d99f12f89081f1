// The recurring charge commands: create, change and delete one charge.
#include <array>
#include <optional>
#include <string>

#include "features/tco/commands/commands.h"
#include "features/tco/commands/records.h"
#include "internal/base/log.h"
#include "internal/base/ulid.h"
#include "internal/model/vocab.h"

namespace kamvoral::tco {

namespace {

constexpr std::string_view kChargeNotFound = "Charge not found";

// Each field starts at a value that reads as not given: readCharge fills an empty period and
// refuses an amount of 0, and an empty date stands for no date.
struct ChargeRequest {
  std::string category;
  double amount = 0;
  std::string period;
  std::string start_date;
  std::string end_date;
};

void DecodeFields(json::Object& o, ChargeRequest& r) {
  o.Field("category", r.category)
      .Field("amount", r.amount)
      .Field("period", r.period)
      .Field("start_date", r.start_date)
      .Field("end_date", r.end_date);
}

// The charge categories in the order they are checked and offered.
constexpr std::array<std::string_view, 5> kChargeCategories = {
    model::charge_category::kInsurance, model::charge_category::kTax, model::charge_category::kVignette,
    model::charge_category::kParkingFixed, model::charge_category::kOther};
constexpr std::array<std::string_view, 4> kPeriods = {model::period::kYear, model::period::kQuarter,
                                                      model::period::kMonth, model::period::kWeek};

// Compares whole strings with letter case, so "Tax" does not match "tax".
template <size_t N>
bool OneOf(const std::array<std::string_view, N>& set, std::string_view v) {
  for (auto s : set) {
    if (s == v) return true;
  }
  return false;
}

// Reads and validates the signals; false when a refusal has been written. A stored non-date
// would make every later read of the vehicle's charges fail, so the dates are checked too.
bool readCharge(const http::Request& req, http::Response& res, ChargeRequest& in) {
  if (!readSignalRecord(req, res, in)) return false;
  // The default goes in before the period check, so a request without a period passes as a yearly
  // charge.
  if (in.period.empty()) in.period = model::period::kYear;
  if (!OneOf(kChargeCategories, in.category)) {
    refuse(res, 400, "Invalid charge category");
    return false;
  }
  if (!OneOf(kPeriods, in.period)) {
    refuse(res, 400, "Invalid period");
    return false;
  }
  // The comparison is negated so that NaN is refused as well: NaN > 0 is false, as is 0 > 0, while
  // 0.01 passes.
  if (!(in.amount > 0)) {
    refuse(res, 400, "Amount must be greater than zero");
    return false;
  }
  // An empty date is skipped as not given. For a filled one the parse is just a test, since the
  // statements later bind the text as entered.
  for (const std::string* d : {&in.start_date, &in.end_date}) {
    if (!d->empty() && !model::ParseEnteredDate(*d).has_value()) {
      refuse(res, 400, kInvalidDate);
      return false;
    }
  }
  return true;
}

// Lets an absent date reach its column as NULL instead of as an empty string, which is no date.
std::optional<std::string> OptDate(const std::string& d) {
  if (d.empty()) return std::nullopt;
  return d;
}

// The vehicle of a charge; false when 404 "Charge not found" or a 500 has been written.
bool chargeCar(db::DB& db, http::Response& res, const std::string& charge_id, std::string& car_id) {
  // The final true logs a missing charge as an error before the 404. car_id is set only when a row
  // came back, so callers must stop on false.
  auto row = lookupRow(db, res, "SELECT car_id FROM recurring_charges WHERE id = ?", charge_id, kChargeNotFound,
                       "failed to find recurring charge", "chargeID", true);
  if (!row) return false;
  car_id = row->Text(0);
  return true;
}

}  // namespace

// Access is checked before the body is read, so a profile without edit rights gets its 403 or 404
// even for a malformed request.
void Commands::AddCharge(http::Request& req, http::Response& res) {
  const std::string car_id = req.Param("id");
  if (!requireCarAccess(res, req, car_id, accessEdit).second) return;
  ChargeRequest in;
  if (!readCharge(req, res, in)) return;
  const std::string id = NewULID();
  auto r = db_->Exec(
      "INSERT INTO recurring_charges (id, car_id, category, amount, period, start_date, end_date) "
      "VALUES (?, ?, ?, ?, ?, ?, ?)",
      {id, car_id, in.category, in.amount, in.period, OptDate(in.start_date), OptDate(in.end_date)});
  if (!r) return failed(res, "failed to add recurring charge", r.error(), "carID", car_id);
  publishNoContent(res, {.Type = "charge.added", .CarID = car_id, .ChargeID = id});
}

// The route names just the charge, so its vehicle comes from the stored row. The body is validated
// before that lookup: a bad one answers 400 even when the id matches nothing.
void Commands::UpdateCharge(http::Request& req, http::Response& res) {
  const std::string charge_id = req.Param("id");
  ChargeRequest in;
  if (!readCharge(req, res, in)) return;
  std::string car_id;
  if (!chargeCar(*db_, res, charge_id, car_id)) return;
  if (!requireCarAccess(res, req, car_id, accessEdit).second) return;
  // All five form columns are overwritten, so a date that arrives empty clears the stored one.
  // car_id is left alone: a charge stays with its vehicle.
  auto r = db_->Exec(
      "UPDATE recurring_charges SET category = ?, amount = ?, period = ?, start_date = ?, end_date = ? WHERE id = ?",
      {in.category, in.amount, in.period, OptDate(in.start_date), OptDate(in.end_date), charge_id});
  if (!r) {
    return failed(res, "failed to update recurring charge", r.error(), "chargeID", charge_id);
  }
  publishNoContent(res, {.Type = "charge.updated", .CarID = car_id, .ChargeID = charge_id});
}

// The row is read before it is deleted, because its car_id is needed for the access check and
// again for the event, when the row is gone.
void Commands::DeleteCharge(http::Request& req, http::Response& res) {
  const std::string charge_id = req.Param("id");
  std::string car_id;
  if (!chargeCar(*db_, res, charge_id, car_id)) return;
  if (!requireCarAccess(res, req, car_id, accessEdit).second) return;
  if (auto r = db_->Exec("DELETE FROM recurring_charges WHERE id = ?", {charge_id}); !r) {
    return failed(res, "failed to delete recurring charge", r.error(), "chargeID", charge_id);
  }
  publishNoContent(res, {.Type = "charge.deleted", .CarID = car_id, .ChargeID = charge_id});
}

}  // namespace kamvoral::tco
