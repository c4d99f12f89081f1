// The service catalogue: the fixed list of maintenance items the system knows, the filter that
// picks the items of one vehicle, the starter intervals of a new vehicle, and the decoding of a
// tyre's DOT date code.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/model/date.h"
#include "internal/model/records.h"

namespace kamvoral::model {

// Catalogue keys that other code refers to by name.
namespace item {
inline constexpr std::string_view kOil = "oil";
inline constexpr std::string_view kTires = "tires";
inline constexpr std::string_view kSeasonalSwap = "seasonal_swap";
}  // namespace item

// Drivetrain applicability of a catalogue row.
namespace item_drivetrain {
inline constexpr std::string_view kICE = "ice";  // combustion engines only
inline constexpr std::string_view kEV = "ev";    // electric drives only
inline constexpr std::string_view kAll = "all";
}  // namespace item_drivetrain

inline constexpr std::string_view kClassAll = "all";

struct CatalogItem {
  std::string_view Key;
  std::string_view Label;  // German; the translated label is the message "maint_item." + key
  std::string_view Group;  // engine, brakes, tyres, suspension, electrical, climate, living, compliance
  std::string_view Drivetrain;  // ice, ev or all
  std::string_view Class;       // all or one vehicle class
  int DefaultKm = 0;            // 0 = none
  int DefaultMonth = 0;         // 0 = none
  bool Interval = false;        // can be tracked as a service interval
  std::string_view ExtraClass;  // a second vehicle class the item applies to; usually empty

  // The item applies to the vehicle class: its class is all or the class, or its extra class is.
  bool AppliesToClass(std::string_view vehicle_class) const;
};

// All 51 rows in their fixed order; read-only for the life of the process.
std::span<const CatalogItem> Catalog();
// The row of a key (exact, case-sensitive), or nullptr for a key outside the catalogue.
const CatalogItem* LookupCatalogItem(std::string_view key);

// The rows that apply to a vehicle, in catalogue order: benzin, diesel and gas drop the ev rows,
// elektro and wasserstoff the ice rows, every other drivetrain (empty included) keeps both.
std::vector<CatalogItem> CatalogForVehicle(std::string_view vehicle_class, std::string_view drivetrain);

// The keys of the rows that can be tracked as intervals, in catalogue order (29 keys).
std::vector<std::string> ServiceItems();

// The starter intervals of a new vehicle; only Item, EveryKm and EveryMonths are filled.
std::vector<ServiceInterval> DefaultServiceIntervals(std::string_view drivetrain, std::string_view vehicle_class);

// A decoded DOT date code.
struct DOTDate {
  model::Date Date;      // start of the week of manufacture (see isoWeekStart)
  bool PreTwoK = false;  // three-digit code of a tyre made before 2000
};

// The manufacture date in a DOT code. Only the ASCII digits count: four (WWYY) are week and
// year from 2000, three (WWY) week and year of the 1990s; any other number is not found.
std::optional<DOTDate> DOTManufactureDate(std::string_view dot);

// 1 January of the year plus (week − 1) × 7 days, the week limited to 1 … 53. Not moved to a
// Monday.
Date isoWeekStart(int year, int week);

}  // namespace kamvoral::model
