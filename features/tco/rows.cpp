/*
 * Turns database rows into model values, reading cells by position. Each scan function wraps the
 * row in a Cells reader, fills its value cell by cell and ends with Finish, which hands back
 * either the value or the first failure noted on the way. The positions are fixed here, so a query
 * must select its columns in exactly this order; the names passed along serve only the error
 * messages. Reading goes on after a bad cell, with a placeholder in its place.
 */
#include "features/tco/rows.h"

#include <fmt/format.h>

#include "internal/model/date.h"
#include "internal/model/json.h"
#include "internal/model/vocab.h"

namespace kamvoral::tco {

namespace {

// A day column holds "YYYY-MM-DD"; older writers stored a full time stamp, whose calendar day is
// the one written.
std::optional<model::Date> ReadDay(std::string_view text) {
  if (auto d = model::ParseDate(text)) return d;
  // The whole text has to parse as a time stamp before its first ten characters are taken as the
  // day, so a date with stray characters after it is not quietly cut to fit. The day is cut from
  // the text without zone conversion: for a stamp starting 2021-03-04T23:30 it is 2021-03-04.
  if (text.size() > 10 && model::ParseTime(text)) return model::ParseDate(text.substr(0, 10));
  return std::nullopt;
}

// Reads the cells of one row by position and keeps the first failure.
class Cells {
 public:
  // Keeps a reference, not a copy: the row must outlive the reader.
  explicit Cells(const db::Row& row) : row_(row) {}

  // The readers that go through Present are for required columns. NULL notes a failure and yields
  // an empty or zero placeholder, which Finish keeps from reaching the caller.
  std::string Text(size_t i, std::string_view name) { return Present(i, name) ? row_.Text(i) : std::string(); }
  std::int64_t Int(size_t i, std::string_view name) { return Present(i, name) ? row_.Int(i) : 0; }
  double Real(size_t i, std::string_view name) { return Present(i, name) ? row_.Real(i) : 0; }
  // Any nonzero number counts as true; the NULL check happens in Int.
  bool Bool(size_t i, std::string_view name) { return Int(i, name) != 0; }
  model::Date Day(size_t i, std::string_view name) {
    if (!Present(i, name)) return {};
    return ParseDay(i, name).value_or(model::Date());
  }
  model::Time Stamp(size_t i, std::string_view name) {
    if (!Present(i, name)) return {};
    return ParseStamp(i, name).value_or(model::Time());
  }

  // In the Opt readers NULL is a legal value and comes back as nullopt without a failure. Text and
  // numbers therefore need no column name here.
  std::optional<std::string> OptText(size_t i) const { return row_.OptText(i); }
  std::optional<std::int64_t> OptInt(size_t i) const { return row_.OptInt(i); }
  std::optional<double> OptReal(size_t i) const { return row_.OptReal(i); }
  // Takes a name, unlike OptText, because a cell can still fail: NULL is fine, but text that is no
  // date fails the row instead of passing for a missing day.
  std::optional<model::Date> OptDay(size_t i, std::string_view name) {
    if (row_.IsNull(i)) return std::nullopt;
    return ParseDay(i, name);
  }
  std::optional<model::Time> OptStamp(size_t i, std::string_view name) {
    if (row_.IsNull(i)) return std::nullopt;
    return ParseStamp(i, name);
  }
  // The text of a nullable column, empty for NULL.
  const std::string& TextOrEmpty(size_t i) const { return row_.Text(i); }

  // Must be called after the last read, since a failure noted later would go unseen. A noted
  // failure wins over the value, so a partly filled record is never returned.
  template <class T>
  Result<T> Finish(T value) {
    if (failed_) return tl::unexpected(*failed_);
    return value;
  }

 private:
  bool Present(size_t i, std::string_view name) {
    if (!row_.IsNull(i)) return true;
    Note(fmt::format("column {} is NULL", name));
    return false;
  }
  std::optional<model::Date> ParseDay(size_t i, std::string_view name) {
    auto d = ReadDay(row_.Text(i));
    if (!d) Note(fmt::format("column {}: invalid date \"{}\"", name, row_.Text(i)));
    return d;
  }
  std::optional<model::Time> ParseStamp(size_t i, std::string_view name) {
    auto t = model::ParseTime(row_.Text(i));
    if (!t) Note(fmt::format("column {}: invalid time \"{}\"", name, row_.Text(i)));
    return t;
  }
  // Later failures are dropped. If id is NULL and date is malformed, the error names id, because
  // it was read first.
  void Note(std::string message) {
    if (!failed_) failed_ = Error{std::move(message), ""};
  }

  const db::Row& row_;
  std::optional<Error> failed_;
};

}  // namespace

// NULL and empty text both mean the default profile. The role lookup resolves the owner through
// this same function, so a loaded car and the access decision agree on who owns it.
std::string OwnerOf(const std::optional<std::string>& owner_column) {
  if (!owner_column || owner_column->empty()) return std::string(model::kDefaultProfileID);
  return *owner_column;
}

// Expects 47 columns, positions 0 to 46. Inserting one in the middle of the query shifts every
// later cell, and a shifted cell of a fitting type would be read without an error, so a new column
// belongs at the end.
Result<model::Car> ScanCar(const db::Row& row) {
  Cells c(row);
  model::Car car;
  car.ID = c.Text(0, "id");
  car.Make = c.Text(1, "make");
  car.Model = c.Text(2, "model");
  car.ModelYear = static_cast<int>(c.Int(3, "model_year"));
  car.Category = c.Text(4, "category");
  car.Name = c.Text(5, "name");
  car.Drivetrain = c.Text(6, "drivetrain");
  car.FuelConsumptionL100km = c.Real(7, "fuel_consumption_l100km");
  car.FuelPricePerL = c.Real(8, "fuel_price_per_l");
  car.ConsumptionKwh100km = c.Real(9, "consumption_kwh100km");
  car.PricePerKwh = c.Real(10, "price_per_kwh");
  car.ElectricShare = c.Real(11, "electric_share");
  car.ElectricRangeKm = c.Real(12, "electric_range_km");
  car.Currency = c.Text(13, "currency");
  car.CurrentKm = c.OptInt(14);
  car.EstimatedSellPrice = c.OptReal(15);
  car.VIN = c.OptText(16);
  car.NewPrice = c.OptReal(17);
  car.DepreciationMethod = c.Text(18, "depreciation_method");
  car.IsCollectorVehicle = c.Bool(19, "is_collector_vehicle");
  car.MFKCanton = c.OptText(20);
  car.MFKLastDate = c.OptDay(21, "mfk_last_date");
  car.MFKNextDue = c.OptDay(22, "mfk_next_due");
  car.MFKConvocationDate = c.OptDay(23, "mfk_convocation_date");
  car.IsHistorical = c.Bool(24, "is_historical");
  car.DrivingStyle = c.Real(25, "driving_style");
  car.PhotoUpdatedAt = c.OptStamp(26, "photo_updated_at");
  // Read as optional, because a car without an owner is valid and must not fail the row.
  car.OwnerProfileID = OwnerOf(c.OptText(27));
  car.CreatedAt = c.Stamp(28, "created_at");
  car.UpdatedAt = c.Stamp(29, "updated_at");
  car.VehicleGroup = c.Text(30, "vehicle_group");
  car.GrossWeightKg = static_cast<int>(c.Int(31, "gross_weight_kg"));
  car.EmissionClass = static_cast<int>(c.Int(32, "emission_class"));
  car.IsPrimary = c.Bool(33, "is_primary");
  car.FirstRegistration = c.OptDay(34, "first_registration");
  car.LicensePlate = c.OptText(35);
  car.Nickname = c.OptText(36);
  car.DisplacementCcm = static_cast<int>(c.Int(37, "displacement_ccm"));
  car.PowerKw = c.Real(38, "power_kw");
  car.KerbWeightKg = static_cast<int>(c.Int(39, "kerb_weight_kg"));
  car.Seats = static_cast<int>(c.Int(40, "seats"));
  car.Color = c.OptText(41);
  car.Stammnummer = c.OptText(42);
  car.TypeApproval = c.OptText(43);
  car.PayloadKg = static_cast<int>(c.Int(44, "payload_kg"));
  car.TrailerLoadKg = static_cast<int>(c.Int(45, "trailer_load_kg"));
  car.HasAusweis = c.Bool(46, "has_ausweis");
  return c.Finish(std::move(car));
}

// Quantity, distance and source_id may be NULL and stay distinguishable from zero or empty,
// whereas a NULL unit becomes empty text.
Result<model::Entry> ScanEntry(const db::Row& row) {
  Cells c(row);
  model::Entry e;
  e.ID = c.Text(0, "id");
  e.CarID = c.Text(1, "car_id");
  e.Date = c.Day(2, "date");
  e.Description = c.Text(3, "description");
  e.Amount = c.Real(4, "amount");
  e.Km = c.Int(5, "km");
  e.CreatedAt = c.Stamp(6, "created_at");
  // Undecodable lists read as empty; they never fail the row.
  if (const auto& positions = c.TextOrEmpty(7); !positions.empty()) {
    e.Positions = model::PositionsFromJSON(positions);
  }
  e.Category = c.Text(8, "category");
  e.Quantity = c.OptReal(9);
  e.Unit = c.TextOrEmpty(10);
  e.Distance = c.OptInt(11);
  e.SourceID = c.OptText(12);
  if (const auto& tags = c.TextOrEmpty(13); !tags.empty()) {
    e.ServiceItems = model::ServiceItemsFromJSON(tags);
  }
  e.HasInvoice = c.Bool(14, "has_invoice");
  return c.Finish(std::move(e));
}

// Both ends of the period may be NULL and arrive as nullopt; a malformed day in either still fails
// the row.
Result<model::RecurringCharge> ScanRecurringCharge(const db::Row& row) {
  Cells c(row);
  model::RecurringCharge rc;
  rc.ID = c.Text(0, "id");
  rc.CarID = c.Text(1, "car_id");
  rc.Category = c.Text(2, "category");
  rc.Amount = c.Real(3, "amount");
  rc.Period = c.Text(4, "period");
  rc.StartDate = c.OptDay(5, "start_date");
  rc.EndDate = c.OptDay(6, "end_date");
  rc.CreatedAt = c.Stamp(7, "created_at");
  return c.Finish(std::move(rc));
}

// The two interval lengths are required numbers, while the last kilometre reading and last date
// may each be absent on their own.
Result<model::ServiceInterval> ScanServiceInterval(const db::Row& row) {
  Cells c(row);
  model::ServiceInterval si;
  si.ID = c.Text(0, "id");
  si.CarID = c.Text(1, "car_id");
  si.Item = c.Text(2, "item");
  si.EveryKm = c.Int(3, "every_km");
  si.EveryMonths = static_cast<int>(c.Int(4, "every_months"));
  si.LastKm = c.OptInt(5);
  si.LastDate = c.OptDay(6, "last_date");
  si.CreatedAt = c.Stamp(7, "created_at");
  return c.Finish(std::move(si));
}

// The note may be NULL and reads as empty; source is required, so NULL there fails the row.
Result<model::BatteryReading> ScanBatteryReading(const db::Row& row) {
  Cells c(row);
  model::BatteryReading br;
  br.ID = c.Text(0, "id");
  br.CarID = c.Text(1, "car_id");
  br.Date = c.Day(2, "date");
  br.Km = c.OptInt(3);
  br.SohPct = c.Real(4, "soh_pct");
  br.Source = c.Text(5, "source");
  br.Note = c.TextOrEmpty(6);
  br.CreatedAt = c.Stamp(7, "created_at");
  return c.Finish(std::move(br));
}

Result<model::ServiceRecord> ScanServiceRecord(const db::Row& row) {
  Cells c(row);
  model::ServiceRecord sr;
  sr.ID = c.Text(0, "id");
  sr.CarID = c.Text(1, "car_id");
  sr.Date = c.Day(2, "date");
  sr.PerformedKm = c.OptInt(3);
  sr.ScheduledKm = c.OptInt(4);
  sr.NextServiceKm = c.OptInt(5);
  sr.NextServiceDate = c.OptDay(6, "next_service_date");
  sr.ServiceType = c.Text(7, "service_type");
  // Stricter than the lists of an entry: NULL fails the row here, and only empty text leaves the
  // list unset.
  if (std::string items = c.Text(8, "catalog_items"); !items.empty()) {
    sr.CatalogItems = model::StringListFromJSON(items);
  }
  sr.Vendor = c.Text(9, "vendor");
  sr.OilSpec = c.Text(10, "oil_spec");
  sr.Source = c.Text(11, "source");
  sr.CreatedAt = c.Stamp(12, "created_at");
  sr.HasScan = c.Bool(13, "has_scan");
  return c.Finish(std::move(sr));
}

// A NULL car_id is kept as nullopt, so a source can exist without a car; the profile is required.
Result<model::ChargeSource> ScanChargeSource(const db::Row& row) {
  Cells c(row);
  model::ChargeSource cs;
  cs.ID = c.Text(0, "id");
  cs.ProfileID = c.Text(1, "profile_id");
  cs.CarID = c.OptText(2);
  cs.Label = c.Text(3, "label");
  cs.ChfPerKwh = c.Real(4, "chf_per_kwh");
  cs.CreatedAt = c.Stamp(5, "created_at");
  return c.Finish(std::move(cs));
}

// All five columns are required, so one NULL fails the share. The role text is passed on as
// stored, without a check against the known roles.
Result<model::CarShare> ScanCarShare(const db::Row& row) {
  Cells c(row);
  model::CarShare sh;
  sh.ID = c.Text(0, "id");
  sh.CarID = c.Text(1, "car_id");
  sh.ProfileID = c.Text(2, "profile_id");
  sh.Role = c.Text(3, "role");
  sh.CreatedAt = c.Stamp(4, "created_at");
  return c.Finish(std::move(sh));
}

}  // namespace kamvoral::tco
