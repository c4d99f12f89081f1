#include "features/tco/queries.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <span>
#include <unordered_map>

#include <fmt/format.h>

#include "features/tco/roles.h"
#include "features/tco/rows.h"
#include "internal/model/booklet.h"
#include "internal/model/value.h"
#include "internal/model/vocab.h"

namespace kamvoral::tco {

namespace {

// The vehicles a profile sees: its own (a vehicle without an owner belongs to "default") and
// those shared with it. Binds the profile id twice.
constexpr std::string_view kVisibleCars =
    "(COALESCE(NULLIF(owner_profile_id, ''), 'default') = ? OR EXISTS (SELECT 1 FROM car_shares "
    "WHERE car_shares.car_id = cars.id AND car_shares.profile_id = ?))";

std::string Select(std::string_view columns, std::string_view rest) {
  return fmt::format("SELECT {} FROM {}", columns, rest);
}

const std::string kListCars =
    Select(kCarColumns, fmt::format("cars WHERE {} ORDER BY created_at DESC", kVisibleCars));
const std::string kGetCar = Select(kCarColumns, "cars WHERE id = ?");
const std::string kGetEntries = Select(kEntryColumns, "entries WHERE car_id = ? ORDER BY date ASC");
const std::string kGetEntry = Select(kEntryColumns, "entries WHERE id = ?");
const std::string kGetCharges =
    Select(kRecurringChargeColumns, "recurring_charges WHERE car_id = ? ORDER BY created_at ASC");
const std::string kGetCharge = Select(kRecurringChargeColumns, "recurring_charges WHERE id = ?");
const std::string kGetIntervals =
    Select(kServiceIntervalColumns, "service_intervals WHERE car_id = ? ORDER BY created_at ASC");
const std::string kGetInterval = Select(kServiceIntervalColumns, "service_intervals WHERE id = ?");
const std::string kGetReadings = Select(
    kBatteryReadingColumns, "battery_readings WHERE car_id = ? ORDER BY date ASC, created_at ASC");
const std::string kGetRecords = Select(
    kServiceRecordColumns, "service_records WHERE car_id = ? ORDER BY date ASC, created_at ASC");
const std::string kListSources =
    Select(kChargeSourceColumns, "charge_sources WHERE profile_id = ? ORDER BY created_at ASC");
const std::string kListShares =
    Select(kCarShareColumns, "car_shares WHERE car_id = ? ORDER BY created_at DESC");

// One kind of record for several vehicles at once, grouped by vehicle and within a vehicle in
// the order of the single-vehicle query.
struct FleetQuery {
  std::string_view columns;
  std::string_view table;
  std::string_view order;
};
constexpr FleetQuery kFleetEntries{kEntryColumns, "entries", "date ASC"};
constexpr FleetQuery kFleetCharges{kRecurringChargeColumns, "recurring_charges", "created_at ASC"};
constexpr FleetQuery kFleetIntervals{kServiceIntervalColumns, "service_intervals", "created_at ASC"};
constexpr FleetQuery kFleetReadings{kBatteryReadingColumns, "battery_readings", "date ASC, created_at ASC"};
constexpr FleetQuery kFleetRecords{kServiceRecordColumns, "service_records", "date ASC, created_at ASC"};

// Vehicles whose records are read together: few statements per list, while the rows held in
// memory at once stay bounded however large the fleet.
constexpr size_t kVehiclesPerRead = 64;

// Runs a list query and maps every row; the first unreadable row ends the read.
template <class T>
Result<std::vector<T>> ReadList(db::DB& db, const std::string& sql, std::initializer_list<db::Arg> args,
                                std::string_view query_context, std::string_view scan_context,
                                Result<T> (*scan)(const db::Row&)) {
  auto rows = db.Query(sql, args);
  if (!rows) return Wrap(query_context, rows.error());
  std::vector<T> out;
  out.reserve(rows->size());
  for (const auto& row : *rows) {
    auto v = scan(row);
    if (!v) return Wrap(scan_context, v.error());
    out.push_back(std::move(*v));
  }
  return out;
}

// Runs a single-row query and maps it; no row is the database's no-row error.
template <class T>
Result<T> ReadOne(db::DB& db, const std::string& sql, std::string_view id, std::string_view context,
                  Result<T> (*scan)(const db::Row&)) {
  auto row = db.QueryRow(sql, {id});
  if (!row) return Wrap(context, row.error());
  auto v = scan(*row);
  if (!v) return Wrap(context, v.error());
  return v;
}

// kWh by charging source id over the entries that count: energy fills in exactly "kWh" with a
// source and a quantity.
double SumBySource(const std::vector<model::Entry>& entries, std::map<std::string, double>& kwh) {
  double total = 0;
  for (const auto& e : entries) {
    if (!e.IsEnergy() || e.Unit != model::unit::kKWh || !e.SourceID || !e.Quantity) continue;
    kwh[*e.SourceID] += *e.Quantity;
    total += *e.Quantity;
  }
  return total;
}

// Labels of the given source ids, of any profile; a failed query leaves the ids without one.
void LookUpLabels(db::Conn& c, const std::vector<std::string>& ids, std::map<std::string, std::string>& labels) {
  constexpr size_t kChunk = 500;  // well inside SQLite's limit on bound parameters
  for (size_t from = 0; from < ids.size(); from += kChunk) {
    size_t n = std::min(kChunk, ids.size() - from);
    std::string sql = "SELECT id, label FROM charge_sources WHERE id IN (";
    std::vector<db::Arg> args;
    args.reserve(n);
    for (size_t i = 0; i < n; i++) {
      sql += i == 0 ? "?" : ",?";
      args.emplace_back(ids[from + i]);
    }
    sql += ")";
    auto rows = c.Query(sql, std::span<const db::Arg>(args));
    if (!rows) continue;
    for (const auto& row : *rows) {
      if (row.IsNull(0) || row.IsNull(1)) continue;
      labels[row.Text(0)] = row.Text(1);
    }
  }
}

std::vector<model::ChargeMixEntry> MixOf(const std::map<std::string, double>& kwh, double total,
                                         const std::map<std::string, std::string>& labels) {
  std::vector<model::ChargeMixEntry> mix;
  if (total <= 0) return mix;
  mix.reserve(kwh.size());
  for (const auto& [id, amount] : kwh) {
    auto it = labels.find(id);
    std::string label = it != labels.end() && !it->second.empty() ? it->second : std::string(kUnnamedChargeSource);
    mix.push_back(model::ChargeMixEntry{std::move(label), amount, model::ShareOf(amount, total) * 100});
  }
  std::sort(mix.begin(), mix.end(),
            [](const model::ChargeMixEntry& a, const model::ChargeMixEntry& b) { return a.Kwh > b.Kwh; });
  return mix;
}

// Newest purchase first: the purchase date, else the first entry's date; a vehicle without
// entries goes last.
void SortByPurchase(std::vector<CarAnalysis>& cars) {
  auto key = [](const CarAnalysis& a) -> std::optional<model::Date> {
    if (const model::Entry* buy = a.BuyEntry()) return buy->Date;
    if (!a.Entries.empty()) return a.Entries.front().Date;
    return std::nullopt;
  };
  std::sort(cars.begin(), cars.end(), [&](const CarAnalysis& a, const CarAnalysis& b) {
    return key(a) > key(b);  // an absent key compares below every date
  });
}

// One vehicle with the records read for it.
struct Loaded {
  model::Car car;
  std::vector<model::Entry> entries;
  std::vector<model::RecurringCharge> charges;
  std::vector<model::ServiceInterval> intervals;
  std::vector<model::BatteryReading> readings;
  std::vector<model::ServiceRecord> records;
};

// Reads one kind of record for a group of vehicles and hands each row to its vehicle. Failures
// name the vehicle: the group's first when the statement fails, else the one whose row failed.
template <class T>
Status ReadFleet(db::Conn& c, const FleetQuery& q, std::span<Loaded> group, std::string_view what,
                 std::string_view query_context, std::string_view scan_context,
                 Result<T> (*scan)(const db::Row&), std::vector<T> Loaded::*member) {
  std::string sql = fmt::format("SELECT {} FROM {} WHERE car_id IN (", q.columns, q.table);
  std::vector<db::Arg> args;
  args.reserve(group.size());
  std::unordered_map<std::string_view, Loaded*> index;
  for (size_t i = 0; i < group.size(); i++) {
    sql += i == 0 ? "?" : ",?";
    args.emplace_back(group[i].car.ID);
    index.emplace(group[i].car.ID, &group[i]);
  }
  fmt::format_to(std::back_inserter(sql), ") ORDER BY car_id, {}", q.order);

  auto rows = c.Query(sql, std::span<const db::Arg>(args));
  if (!rows) {
    return Wrap(fmt::format("get {} for car {}: {}", what, group.front().car.ID, query_context), rows.error());
  }
  const std::string* last_car = nullptr;
  Loaded* target = nullptr;
  for (const auto& row : *rows) {
    const std::string& car_id = row.Text(1);
    auto v = scan(row);
    if (!v) return Wrap(fmt::format("get {} for car {}: {}", what, car_id, scan_context), v.error());
    if (last_car == nullptr || *last_car != car_id) {
      auto it = index.find(car_id);
      target = it != index.end() ? it->second : nullptr;
      last_car = &car_id;
    }
    if (target != nullptr) (target->*member).push_back(std::move(*v));
  }
  return Ok();
}

// Every record of a group of vehicles, in the order the single-vehicle read takes them.
Status ReadGroup(db::Conn& c, std::span<Loaded> group) {
  if (auto st = ReadFleet<model::Entry>(c, kFleetEntries, group, "entries", "query entries", "scan entry",
                                        ScanEntry, &Loaded::entries);
      !st) {
    return st;
  }
  if (auto st = ReadFleet<model::RecurringCharge>(c, kFleetCharges, group, "recurring charges",
                                                  "query recurring charges", "scan recurring charge",
                                                  ScanRecurringCharge, &Loaded::charges);
      !st) {
    return st;
  }
  if (auto st = ReadFleet<model::ServiceInterval>(c, kFleetIntervals, group, "service intervals",
                                                  "query service intervals", "scan service interval",
                                                  ScanServiceInterval, &Loaded::intervals);
      !st) {
    return st;
  }
  if (auto st = ReadFleet<model::BatteryReading>(c, kFleetReadings, group, "battery readings",
                                                 "query battery readings", "scan battery reading",
                                                 ScanBatteryReading, &Loaded::readings);
      !st) {
    return st;
  }
  return ReadFleet<model::ServiceRecord>(c, kFleetRecords, group, "service records", "query service records",
                                         "scan service record", ScanServiceRecord, &Loaded::records);
}

}  // namespace

// ---- Vehicles and entries ----

Result<std::vector<model::Car>> Queries::listCars(std::string_view profile_id) const {
  return ReadList<model::Car>(*db_, kListCars, {profile_id, profile_id}, "query cars", "scan car", ScanCar);
}

Result<model::Car> Queries::getCar(std::string_view car_id) const {
  return ReadOne<model::Car>(*db_, kGetCar, car_id, "get car", ScanCar);
}

Result<std::vector<model::Entry>> Queries::getEntries(std::string_view car_id) const {
  return ReadList<model::Entry>(*db_, kGetEntries, {car_id}, "query entries", "scan entry", ScanEntry);
}

Result<model::Entry> Queries::GetEntry(std::string_view entry_id) const {
  return ReadOne<model::Entry>(*db_, kGetEntry, entry_id, "query entry", ScanEntry);
}

std::vector<model::ChargeMixEntry> Queries::chargeMix(const std::vector<model::Entry>& entries) const {
  std::map<std::string, double> kwh;
  double total = SumBySource(entries, kwh);
  if (total <= 0) return {};
  std::vector<std::string> ids;
  ids.reserve(kwh.size());
  for (const auto& [id, amount] : kwh) ids.push_back(id);
  std::map<std::string, std::string> labels;
  {
    auto lock = db_->AcquireRead();
    LookUpLabels(*lock, ids, labels);
  }
  return MixOf(kwh, total, labels);
}

// ---- Related records ----

Result<std::vector<model::RecurringCharge>> Queries::getRecurringCharges(std::string_view car_id) const {
  return ReadList<model::RecurringCharge>(*db_, kGetCharges, {car_id}, "query recurring charges",
                                          "scan recurring charge", ScanRecurringCharge);
}

Result<model::RecurringCharge> Queries::GetRecurringCharge(std::string_view charge_id) const {
  return ReadOne<model::RecurringCharge>(*db_, kGetCharge, charge_id, "get recurring charge", ScanRecurringCharge);
}

Result<std::vector<model::ServiceInterval>> Queries::getServiceIntervals(std::string_view car_id) const {
  return ReadList<model::ServiceInterval>(*db_, kGetIntervals, {car_id}, "query service intervals",
                                          "scan service interval", ScanServiceInterval);
}

Result<model::ServiceInterval> Queries::GetServiceInterval(std::string_view interval_id) const {
  return ReadOne<model::ServiceInterval>(*db_, kGetInterval, interval_id, "get service interval",
                                         ScanServiceInterval);
}

Result<std::vector<model::BatteryReading>> Queries::getBatteryReadings(std::string_view car_id) const {
  return ReadList<model::BatteryReading>(*db_, kGetReadings, {car_id}, "query battery readings",
                                         "scan battery reading", ScanBatteryReading);
}

Result<std::vector<model::ServiceRecord>> Queries::getServiceRecords(std::string_view car_id) const {
  return ReadList<model::ServiceRecord>(*db_, kGetRecords, {car_id}, "query service records",
                                        "scan service record", ScanServiceRecord);
}

Result<std::vector<model::ChargeSource>> Queries::ListChargeSources(std::string_view profile_id) const {
  return ReadList<model::ChargeSource>(*db_, kListSources, {profile_id}, "query charge sources",
                                       "scan charge source", ScanChargeSource);
}

Result<std::vector<model::CarShare>> Queries::ListSharesForCar(std::string_view car_id) const {
  return ReadList<model::CarShare>(*db_, kListShares, {car_id}, "list car shares", "scan car share", ScanCarShare);
}

// ---- Vehicles with analysis ----

Result<CarAnalysis> Queries::GetCarWithAnalysis(std::string_view car_id) const {
  auto lock = db_->AcquireRead();  // one state of the file for all the reads, on a read-only connection
  auto car = getCar(car_id);
  if (!car) return tl::unexpected(car.error());
  auto entries = getEntries(car_id);
  if (!entries) return tl::unexpected(entries.error());
  auto charges = getRecurringCharges(car_id);
  if (!charges) return tl::unexpected(charges.error());
  auto intervals = getServiceIntervals(car_id);
  if (!intervals) return tl::unexpected(intervals.error());
  auto readings = getBatteryReadings(car_id);
  if (!readings) return tl::unexpected(readings.error());
  auto records = getServiceRecords(car_id);
  if (!records) return tl::unexpected(records.error());

  // The owner as read with the vehicle ("default" when not set), whose settings apply.
  AnalysisParams params = analysisParams(car->OwnerProfileID);
  CarAnalysis a = AnalyzeCarWithParams(std::move(*car), std::move(*entries), std::move(*charges), params,
                                       std::move(*readings));
  a.ChargeMix = chargeMix(a.Entries);
  a.ServiceIntervals = std::move(*intervals);
  a.BookletAudit = model::AuditBooklet(*records);
  a.ServiceRecords = std::move(*records);
  return a;
}

Result<std::vector<CarAnalysis>> Queries::ListCarsWithAnalysis(std::string_view profile_id) const {
  // One read transaction for the whole read, so that no write lands between its statements; on
  // a read-only connection unless this thread holds the one connection.
  auto lock = db_->AcquireRead();
  db::Conn& c = *lock;
  auto cars = listCars(profile_id);
  if (!cars) return tl::unexpected(cars.error());
  std::vector<CarAnalysis> out;
  if (cars->empty()) return out;
  out.reserve(cars->size());

  // Roles never fail a read: without the share rows a shared vehicle shows no role.
  std::map<std::string, std::string, std::less<>> share_roles;  // car id → the profile's share role
  if (auto rows = c.Query("SELECT car_id, role FROM car_shares WHERE profile_id = ?", {profile_id})) {
    for (const auto& row : *rows) share_roles[row.Text(0)] = row.Text(1);
  }
  // Asked once per owner within this read; nothing survives it.
  std::map<std::string, AnalysisParams, std::less<>> params;
  const model::Time now = model::Now();

  std::vector<Loaded> group;
  for (size_t from = 0; from < cars->size(); from += kVehiclesPerRead) {
    const size_t n = std::min(kVehiclesPerRead, cars->size() - from);
    group.clear();
    for (size_t i = 0; i < n; i++) group.push_back(Loaded{.car = std::move((*cars)[from + i])});
    if (auto st = ReadGroup(c, group); !st) return tl::unexpected(st.error());

    std::map<std::string, double> kwh;
    for (const auto& v : group) SumBySource(v.entries, kwh);
    std::vector<std::string> source_ids;
    for (const auto& [id, amount] : kwh) source_ids.push_back(id);
    std::map<std::string, std::string> labels;  // charging source id → label
    LookUpLabels(c, source_ids, labels);

    for (auto& v : group) {
      const std::string owner = v.car.OwnerProfileID;
      auto p = params.find(owner);
      if (p == params.end()) p = params.emplace(owner, analysisParams(owner)).first;
      auto share = share_roles.find(v.car.ID);
      std::string role =
          RoleFor(owner, profile_id, share != share_roles.end() ? std::optional(share->second) : std::nullopt);

      CarAnalysis a = AnalyzeCarWithParams(std::move(v.car), std::move(v.entries), std::move(v.charges),
                                           p->second, std::move(v.readings), now);
      std::map<std::string, double> car_kwh;
      double total = SumBySource(a.Entries, car_kwh);
      a.ChargeMix = MixOf(car_kwh, total, labels);
      a.ServiceIntervals = std::move(v.intervals);
      a.BookletAudit = model::AuditBooklet(v.records);
      a.ServiceRecords = std::move(v.records);
      a.ViewerRole = std::move(role);
      out.push_back(std::move(a));
    }
  }
  SortByPurchase(out);
  return out;
}

}  // namespace kamvoral::tco
