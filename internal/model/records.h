// The records of the domain model, shared by every layer: the read model fills them from the
// database, the cost analysis computes on them, pages and dialogs show them and the write
// commands build them. Plain values; the methods answer small questions about one record.
//
// Amounts are doubles in the vehicle's currency, distances whole kilometres, consumptions per
// 100 km. std::optional marks values that may be absent (NULL), as distinct from zero.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/model/date.h"
#include "internal/model/vocab.h"

namespace kamvoral::model {

// Totals keyed by category text (energy category, charge category, cost category).
using CategoryTotals = std::map<std::string, double, std::less<>>;

// One vehicle (table `cars`).
struct Car {
  std::string ID;
  std::string Make;
  std::string Model;
  int ModelYear = 0;  // 0 = not given
  std::string Category = "sedan";  // body style; legacy "motorcycle" marks a motorcycle
  std::string Name;
  std::string Drivetrain;  // a drivetrain key; empty = not given
  double FuelConsumptionL100km = 0;
  double FuelPricePerL = 0;
  double ConsumptionKwh100km = 0;
  double PricePerKwh = 0;
  double ElectricShare = 0;    // share of electric kilometres of a plug-in hybrid, 0 … 1
  double ElectricRangeKm = 0;  // 0 = not given
  std::string Currency = std::string(kDefaultCurrency);
  std::optional<std::int64_t> CurrentKm;
  std::optional<double> EstimatedSellPrice;  // the user's own estimate wins over every other
  std::optional<std::string> VIN;
  std::optional<double> NewPrice;
  std::string DepreciationMethod = std::string(depreciation_method::kManual);
  bool IsCollectorVehicle = false;
  std::optional<std::string> MFKCanton;
  std::optional<Date> MFKLastDate;
  std::optional<Date> MFKNextDue;
  std::optional<Date> MFKConvocationDate;
  bool IsHistorical = false;
  double DrivingStyle = 0.5;  // 0 = city and short trips … 1 = motorway
  std::optional<Time> PhotoUpdatedAt;
  bool HasAusweis = false;  // a registration-document scan is stored (set by the read model)
  std::string OwnerProfileID;
  std::string VehicleGroup = std::string(vehicle_group::kCar);
  int GrossWeightKg = 0;
  int EmissionClass = 0;  // Euro class, 0 = not given
  int DisplacementCcm = 0;
  double PowerKw = 0;
  int KerbWeightKg = 0;
  int Seats = 0;
  std::optional<std::string> Color;
  std::optional<std::string> Stammnummer;
  std::optional<std::string> TypeApproval;
  int PayloadKg = 0;
  int TrailerLoadKg = 0;
  bool IsPrimary = false;
  std::optional<Date> FirstRegistration;
  std::optional<std::string> LicensePlate;
  std::optional<std::string> Nickname;
  Time CreatedAt;
  Time UpdatedAt;

  // Rated consumption and price of an energy category: fuel (L/100 km, per litre) or
  // electricity (kWh/100 km, per kWh); (0, 0) for anything else.
  std::pair<double, double> RatedEnergy(std::string_view energy_category) const;
  bool HasTractionBattery() const;
  // The nickname when present and not empty, else "Make Model (Year)", or "Make Model" without
  // a model year.
  std::string DisplayName() const;
  // car, moto, rv, truck or trailer: the group when set (an unknown group counts as car),
  // else moto for the body style "motorcycle" and car otherwise.
  std::string VehicleClass() const;
  bool IsMotorcycle() const;
  bool IsTrailer() const;
};

// One invoice line, stored inside `positions_json`.
struct EntryPosition {
  std::string Description;
  double Amount = 0;
  std::string Kind;                       // a position kind or a legacy kind; may be empty
  std::vector<std::string> CatalogItems;  // catalogue keys
  std::string Reason;                     // a reason key; may be empty
};

// One serviced item of an entry, stored inside `service_items_json`.
struct ServiceItemTag {
  std::string Item;     // a catalogue key
  std::string Reason;   // a reason key
  std::string Set;      // label of the tyre set concerned
  std::string Mounted;  // label of the tyre set mounted by a seasonal swap
  std::string DOT;      // the tyres' DOT date code
  double TreadMm = 0;   // measured tread depth, mm
  std::string Notes;
};

// One journal entry (table `entries`).
struct Entry {
  std::string ID;
  std::string CarID;
  model::Date Date;
  std::string Description;
  std::string Category;  // one of the entry categories
  double Amount = 0;     // amount paid; for `sell` the amount received
  std::int64_t Km = 0;   // odometer at the entry
  std::vector<EntryPosition> Positions;
  std::vector<ServiceItemTag> ServiceItems;
  std::optional<double> Quantity;  // litres or kWh of an energy fill
  std::string Unit;                // "L" or "kWh"
  std::optional<std::int64_t> Distance;
  std::optional<std::string> SourceID;  // charging source of an electricity fill
  Time CreatedAt;                       // orders entries of the same date
  bool HasInvoice = false;              // a scanned invoice is stored (set by the read model)

  const std::string& EffectiveCategory() const { return Category; }
  bool IsEnergy() const;
  bool IsCapital() const;
  AccountingRole Role() const;
  // Some tag names the reason wear or damage.
  bool IsRepairFlavored() const;
  bool HasServiceItem(std::string_view item) const;
  // The first tag for the item, pointing into this entry's own list; nullptr when none.
  ServiceItemTag* ServiceItemTagFor(std::string_view item);
  const ServiceItemTag* ServiceItemTagFor(std::string_view item) const;
};

// A recurring fixed cost (table `recurring_charges`).
struct RecurringCharge {
  std::string ID;
  std::string CarID;
  std::string Category;  // tax, insurance, vignette, parking_fixed or other
  double Amount = 0;     // per period
  std::string Period = std::string(period::kYear);  // week, month, quarter or year
  std::optional<Date> StartDate;  // absent = open
  std::optional<Date> EndDate;
  Time CreatedAt;

  // The amount per year: × 52 a week, × 12 a month, × 4 a quarter, × 1 otherwise.
  double PerYear() const;
  // Years of 8766 hours during which the charge runs inside [from, to]; 0 when they do not meet.
  double ActiveYears(Time from, Time to) const;
  // Not before the start and not after the end, both compared as instants (00:00 UTC of the
  // stored day), so the end day's later hours already fall outside.
  bool IsActiveOn(Time t) const;
};

// A maintenance interval (table `service_intervals`).
struct ServiceInterval {
  std::string ID;
  std::string CarID;
  std::string Item;            // a catalogue key
  std::int64_t EveryKm = 0;    // 0 = no distance limit
  int EveryMonths = 0;         // 0 = no time limit
  std::optional<std::int64_t> LastKm;  // absent = taken from the journal
  std::optional<Date> LastDate;
  Time CreatedAt;
};

// One visit recorded in the service booklet (table `service_records`).
struct ServiceRecord {
  std::string ID;
  std::string CarID;
  model::Date Date;
  std::optional<std::int64_t> PerformedKm;
  std::optional<std::int64_t> ScheduledKm;
  std::optional<std::int64_t> NextServiceKm;
  std::optional<model::Date> NextServiceDate;
  std::string ServiceType;
  std::vector<std::string> CatalogItems;
  std::string Vendor;
  std::string OilSpec;
  std::string Source = "booklet_ocr";
  Time CreatedAt;
  bool HasScan = false;

  // Kilometres by which the visit came more than 10000 km after its scheduled odometer: the
  // difference when both readings exist, the schedule is above 0 and the difference exceeds
  // 10000; otherwise 0.
  std::int64_t LateKm() const;
};

// A state-of-health reading of the traction battery (table `battery_readings`).
struct BatteryReading {
  std::string ID;
  std::string CarID;
  model::Date Date;
  std::optional<std::int64_t> Km;
  double SohPct = 0;
  std::string Source;  // a battery source
  std::string Note;
  Time CreatedAt;
};

// A priced charging source (table `charge_sources`).
struct ChargeSource {
  std::string ID;
  std::string ProfileID;
  std::optional<std::string> CarID;  // absent = every vehicle of the profile
  std::string Label;
  double ChfPerKwh = 0;
  Time CreatedAt;
};

// The share of a vehicle with another profile (table `car_shares`).
struct CarShare {
  std::string ID;
  std::string CarID;
  std::string ProfileID;
  std::string Role;  // editor or viewer
  Time CreatedAt;
};

// A person using the installation (table `profiles`).
struct Profile {
  std::string ID;  // "default" or a ULID
  std::string Name;
  std::optional<std::string> Email;
  std::optional<std::string> ExternalID;
  bool IsDefault = false;
  Time CreatedAt;
  std::optional<std::string> AccountID;
  bool Protected = false;  // a password hash or at least one passkey exists
};

// One passkey as listed to its owner.
struct PasskeySummary {
  std::string ID;
  std::string Name;
  Time CreatedAt;
  std::optional<Time> LastUsedAt;
};

// A message on the event bus. Publishers fill only the ids their event concerns.
struct Event {
  std::string Type;
  std::string CarID;
  std::string EntryID;
  std::string ChargeID;
  std::string IntervalID;
  std::string ReadingID;
  std::string BatchID;
  std::string Item;         // a catalogue key, for the service-done dialog
  std::string SourceTabID;  // the browser tab that caused the event
  bool Broadcast = false;
  std::vector<std::string> Details;  // the lines shown below a refused save's text

  // Dialog events ("ui." …) open a dialog in one tab; all others are data changes.
  bool IsUIEvent() const;
};

// Records computed on every read, never stored.

// The total of one cost category.
struct CostBucket {
  std::string Category;
  double Amount = 0;
};

// The depreciation settings of a vehicle's owner.
struct DepreciationParams {
  double Year1Drop = 0;
  double AnnualRate = 0;
  double EVFactor = 0;
};

// One uncovered stretch of an energy stream.
struct EnergyGap {
  Time FromDate;
  Time ToDate;
  std::int64_t FromKm = 0;
  std::int64_t ToKm = 0;
  std::int64_t Km = 0;
  std::string Unit;
  double Consumption = 0;  // per 100 km
  double Cost = 0;
};

// The energy costs of one category (fuel or electricity).
struct EnergyStream {
  std::string Category;
  std::string Unit;
  double Actual = 0;  // cost of recorded fills
  double Gap = 0;     // estimated cost of kilometres no fill covers
  double Total = 0;
  double MeasuredConsumption = 0;  // per 100 km; 0 when not measurable
  std::vector<EnergyGap> Gaps;
};

// Charged energy of one charging source.
struct ChargeMixEntry {
  std::string Label;
  double Kwh = 0;
  double Pct = 0;  // share in percent
};

// What the methods of an analysis answer, on the fields of the analysis they read.

// Electric: an electricity total above 0 and a fuel total of exactly 0 (missing counts as 0).
bool IsElectric(const CategoryTotals& energy_by_category);
// The viewing role may edit (owner, editor), administer (owner), or sees a shared vehicle
// (any role but "" and owner).
bool CanEdit(std::string_view viewer_role);
bool CanAdmin(std::string_view viewer_role);
bool IsShared(std::string_view viewer_role);
// Fixed costs per year held; 0 when no time was held.
double TaxPlusInsPerYear(double fixed_costs_total, double years_held);

}  // namespace kamvoral::model
