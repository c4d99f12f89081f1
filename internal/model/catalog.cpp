/*
 * Holds the maintenance items as one constant table and answers questions about it: lookup by key
 * through a hash index, the rows that fit a vehicle, and the keys that can be tracked as
 * intervals. The starter intervals of a new vehicle are written out separately in code and do not
 * read the table's default columns. The DOT decoder at the end stands apart from the table and
 * turns a tyre's date digits into a day. The row count is part of the table's type: a new row
 * needs a higher count, and a removed row with an unchanged count would leave an empty row at the
 * end.
 */
#include "internal/model/catalog.h"

#include <algorithm>
#include <array>
#include <unordered_map>

namespace kamvoral::model {

namespace {

// Short values for the Interval column of the table below.
constexpr bool Y = true;
constexpr bool N = false;

// clang-format off
// Key, German label, group, drivetrain, class, default km, default months, interval, extra class.
constexpr std::array<CatalogItem, 51> kCatalog = {{
  {"oil",                  "Ölwechsel (inkl. Ölfilter)",                        "engine",     "ice", "all",     15000,  12, Y, ""},
  {"air_filter",           "Motorluftfilter",                                   "engine",     "ice", "all",     60000,   0, Y, ""},
  {"fuel_filter",          "Kraftstofffilter",                                  "engine",     "ice", "all",     60000,  48, Y, ""},
  {"spark_plugs",          "Zündkerzen",                                        "engine",     "ice", "all",     60000,   0, Y, ""},
  {"glow_plugs",           "Glühkerzen",                                        "engine",     "ice", "all",         0,   0, N, ""},
  {"timing_belt",          "Zahnriemen (inkl. Spannrolle/Wasserpumpe)",         "engine",     "ice", "all",    120000, 120, Y, ""},
  {"aux_belt",             "Keilrippenriemen",                                  "engine",     "ice", "car",     90000,   0, Y, ""},
  {"coolant",              "Kühlmittel / Frostschutz",                          "engine",     "ice", "all",         0,  60, Y, ""},
  {"transmission_oil",     "Getriebeöl (Automat/ATF)",                          "engine",     "ice", "car",     90000,   0, Y, ""},
  {"diff_oil",             "Differential- / Achsöl",                            "engine",     "ice", "car",     90000,   0, N, ""},
  {"adblue",               "AdBlue (DEF)",                                      "engine",     "ice", "car",         0,   0, N, "truck"},
  {"exhaust",              "Auspuff / Abgasanlage",                             "engine",     "ice", "all",         0,   0, N, ""},
  {"chain_drive",          "Kette & Ritzel",                                    "engine",     "ice", "moto",    10000,  12, Y, ""},
  {"battery_coolant",      "Batterie-Kühlmittel",                               "engine",     "ev",  "all",         0, 120, Y, ""},
  {"reduction_gear_oil",   "Getriebeöl (E-Antrieb)",                            "engine",     "ev",  "all",         0,   0, N, ""},
  {"seasonal_storage",     "Einwinterung (Motorrad einlagern)",                 "climate",    "all", "moto",        0,  12, Y, ""},
  {"spring_check",         "Frühjahrsdurchsicht nach Einwinterung",             "engine",     "all", "moto",        0,  12, Y, ""},
  {"brake_fluid",          "Bremsflüssigkeit",                                  "brakes",     "all", "all",         0,  24, Y, ""},
  {"brake_pads_front",     "Bremsbeläge vorne",                                 "brakes",     "all", "all",         0,   0, N, ""},
  {"brake_pads_rear",      "Bremsbeläge hinten",                                "brakes",     "all", "all",         0,   0, N, ""},
  {"brake_discs_front",    "Bremsscheiben vorne",                               "brakes",     "all", "all",         0,   0, N, ""},
  {"brake_discs_rear",     "Bremsscheiben hinten",                              "brakes",     "all", "all",         0,   0, N, ""},
  {"tires",                "Reifen / Pneus (Ersatz)",                           "tyres",      "all", "all",     40000,   0, Y, ""},
  {"seasonal_swap",        "Räderwechsel (Sommer/Winter)",                      "tyres",      "all", "car",         0,   0, N, "moto"},
  {"wheel_alignment",      "Achsvermessung / Spureinstellung",                  "tyres",      "all", "all",         0,   0, N, ""},
  {"tire_balancing",       "Auswuchten",                                        "tyres",      "all", "all",         0,   0, N, ""},
  {"tpms_battery",         "RDKS-Sensor-Batterie",                              "tyres",      "all", "car",         0,  84, N, ""},
  {"shocks",               "Stossdämpfer",                                      "suspension", "all", "all",         0,   0, N, ""},
  {"wheel_bearing",        "Radlager",                                          "suspension", "all", "all",         0,   0, N, ""},
  {"fork_oil",             "Gabelöl",                                           "suspension", "all", "moto",        0,  24, Y, ""},
  {"power_steering_fluid", "Servoöl",                                           "suspension", "ice", "car",         0,   0, N, ""},
  {"battery_12v",          "Starterbatterie (12 V)",                            "electrical", "all", "all",         0,  60, Y, ""},
  {"wiper_blades",         "Scheibenwischer / Wischerblätter",                  "electrical", "all", "car",         0,  12, Y, ""},
  {"bulbs",                "Leuchtmittel / Glühlampen",                         "electrical", "all", "all",         0,   0, N, ""},
  {"key_battery",          "Schlüsselbatterie",                                 "electrical", "all", "all",         0,  36, N, ""},
  {"cabin_filter",         "Innenraumfilter / Pollenfilter",                    "climate",    "all", "car",     30000,  24, Y, ""},
  {"ac_service",           "Klimaservice (Kältemittel + Desinfektion)",         "climate",    "all", "car",         0,  24, Y, ""},
  {"washer_fluid",         "Scheibenwischwasser",                               "climate",    "all", "car",         0,   0, N, ""},
  {"gas_inspection",       "Gasprüfung Flüssiggas (ASA §326/329)",              "living",     "all", "rv",          0,  36, Y, "trailer"},
  {"heating_service",      "Heizungsservice (Truma/Webasto/Alde)",              "living",     "all", "rv",          0,  12, Y, ""},
  {"roof_seal",            "Dachabdichtung prüfen",                             "living",     "all", "rv",          0,  12, Y, ""},
  {"leisure_battery",      "Bordbatterie / Aufbaubatterie",                     "living",     "all", "rv",          0,  48, Y, ""},
  {"water_winterize",      "Wassersystem Winterung",                            "living",     "all", "rv",          0,   6, Y, "trailer"},
  {"water_spring",         "Wassersystem Frühjahrsöffnung",                     "living",     "all", "rv",          0,   6, Y, "trailer"},
  {"awning",               "Markise prüfen/schmieren",                          "living",     "all", "rv",          0,  12, N, ""},
  {"trailer_lights",       "Beleuchtung prüfen (Anhänger)",                     "living",     "all", "trailer",     0,  12, Y, ""},
  {"hu_annual",            "Hauptuntersuchung / MFK (jährlich)",                "compliance", "all", "truck",       0,  12, Y, ""},
  {"tacho_cal",            "Tachographenprüfung (EU 165/2014)",                 "compliance", "all", "truck",       0,  24, Y, ""},
  {"sp_check",             "Sicherheitsprüfung (SP)",                           "compliance", "all", "truck",       0,  12, N, ""},
  {"uvv_check",            "UVV-Fahrzeugprüfung",                               "compliance", "all", "truck",       0,  12, N, ""},
  {"bkfg",                 "BKF-G Weiterbildungsnachweis (Fahrerlaubnis C/CE)", "compliance", "all", "truck",       0,  60, Y, ""},
}};
// clang-format on

const std::unordered_map<std::string_view, const CatalogItem*>& Index() {
  // Built once, on the first call; the language makes this initialisation of a local static
  // thread-safe. The keys view string literals and the pointers lead into kCatalog, so neither can
  // dangle.
  static const std::unordered_map<std::string_view, const CatalogItem*> index = [] {
    std::unordered_map<std::string_view, const CatalogItem*> m;
    // emplace keeps the first entry of a repeated key, so a later row with the same key would be
    // listed by Catalog but never found by lookup. Keys must therefore stay unique.
    for (const auto& row : kCatalog) m.emplace(row.Key, &row);
    return m;
  }();
  return index;
}

// Leaves the other fields of ServiceInterval at their defaults. The key is not checked against the
// catalogue, so a misspelt one would pass through unnoticed.
ServiceInterval Starter(std::string_view item, std::int64_t every_km, int every_months) {
  ServiceInterval si;
  si.Item = std::string(item);
  si.EveryKm = every_km;
  si.EveryMonths = every_months;
  return si;
}

}  // namespace

// The test for an empty ExtraClass matters when c is empty: without it, an empty class would match
// each row that has no extra class. With it, an empty class gets only the rows of class all.
// Example: seasonal_swap has class car and extra class moto, so it fits both but not truck.
bool CatalogItem::AppliesToClass(std::string_view c) const {
  return Class == kClassAll || Class == c || (!ExtraClass.empty() && ExtraClass == c);
}

std::span<const CatalogItem> Catalog() { return kCatalog; }

// The result points at the table's own row, not at a copy, so its address equals that of the same
// row in Catalog(). The caller must not free it.
const CatalogItem* LookupCatalogItem(std::string_view key) {
  const auto& index = Index();
  auto it = index.find(key);
  return it == index.end() ? nullptr : it->second;
}

std::vector<CatalogItem> CatalogForVehicle(std::string_view vehicle_class, std::string_view dt) {
  // Both kinds start as allowed and a known drivetrain switches one off, so an unknown, mixed or
  // empty value drops nothing.
  bool ice = true, ev = true;
  if (dt == drivetrain::kBenzin || dt == drivetrain::kDiesel || dt == drivetrain::kGas) {
    ev = false;
  } else if (dt == drivetrain::kElektro || dt == drivetrain::kWasserstoff) {
    ice = false;
  }
  std::vector<CatalogItem> out;
  for (const auto& row : kCatalog) {
    // Rows with drivetrain all pass both tests. For a car with elektro, oil is dropped here,
    // battery_coolant stays, and gas_inspection passes here but fails the class test below.
    if (row.Drivetrain == item_drivetrain::kICE && !ice) continue;
    if (row.Drivetrain == item_drivetrain::kEV && !ev) continue;
    if (row.AppliesToClass(vehicle_class)) out.push_back(row);
  }
  return out;
}

std::vector<std::string> ServiceItems() {
  std::vector<std::string> out;
  for (const auto& row : kCatalog) {
    // Only the Interval column decides, not the defaults: key_battery has a default of 36 months
    // but is left out because its Interval is false.
    if (row.Interval) out.emplace_back(row.Key);
  }
  return out;
}

// The numbers here are independent of DefaultKm and DefaultMonth: oil is 15000 km in the table but
// 6000 for a motorcycle and 30000 for a truck. A changed table default therefore does not reach
// new vehicles through this function. The order of the calls is the order of the result.
std::vector<ServiceInterval> DefaultServiceIntervals(std::string_view dt, std::string_view vehicle_class) {
  const bool combustion = HasCombustionEngine(dt);
  std::vector<ServiceInterval> out;
  // Drops the entry without notice when the drivetrain has no combustion engine, so an electric
  // motorcycle gets neither oil nor chain_drive.
  auto combustionOnly = [&](std::string_view it, std::int64_t km, int months) {
    if (combustion) out.push_back(Starter(it, km, months));
  };
  auto always = [&](std::string_view it, std::int64_t km, int months) { out.push_back(Starter(it, km, months)); };

  if (vehicle_class == vehicle_group::kRV) {
    combustionOnly("oil", 15000, 12);
    always("brake_fluid", 0, 24);
    always("tires", 40000, 0);
    always("gas_inspection", 0, 36);
    always("heating_service", 0, 12);
  } else if (vehicle_class == vehicle_group::kMoto) {
    combustionOnly("oil", 6000, 12);
    combustionOnly("chain_drive", 10000, 12);
    always("brake_fluid", 0, 24);
    always("tires", 15000, 0);
  } else if (vehicle_class == vehicle_group::kTruck) {
    combustionOnly("oil", 30000, 12);
    always("brake_fluid", 0, 24);
    always("tires", 80000, 0);
    always("hu_annual", 0, 12);
    always("tacho_cal", 0, 24);
  } else if (vehicle_class == vehicle_group::kTrailer) {
    // No entry here depends on the drivetrain, so each trailer gets the same two. Tyres go by 60
    // months instead of by distance.
    always("gas_inspection", 0, 36);
    always("tires", 0, 60);
  } else {
    // Reached by cars and also by an empty or unknown class, so a vehicle without a class still
    // gets intervals.
    combustionOnly("oil", 15000, 12);
    always("brake_fluid", 0, 24);
    always("cabin_filter", 30000, 24);
    // Only elektro gets the shorter distance; a car with wasserstoff has 40000 km like a petrol
    // car.
    always("tires", dt == drivetrain::kElektro ? 30000 : 40000, 0);
  }
  return out;
}

// Digits are gathered first and their number alone picks the format, so pass just the date part: a
// digit elsewhere in the code changes the count. "DOT 2318" gives the digits 2318, that is week 23
// of 2018, and 22 × 7 = 154 days after 1 January is 4 June 2018.
std::optional<DOTDate> DOTManufactureDate(std::string_view dot) {
  std::string digits;
  for (char c : dot) {
    if (c >= '0' && c <= '9') digits.push_back(c);
  }
  // Reads n digits from pos without a bounds check; the callers below test the length of digits
  // first.
  auto num = [&](std::size_t pos, std::size_t n) {
    int v = 0;
    for (std::size_t i = pos; i < pos + n; ++i) v = v * 10 + (digits[i] - '0');
    return v;
  };
  if (digits.size() == 4) return DOTDate{isoWeekStart(2000 + num(2, 2), num(0, 2)), false};
  // The single year digit covers 1990 to 1999: 478 is week 47 of 1998. The flag is set because the
  // decade is assumed, not read from the code.
  if (digits.size() == 3) return DOTDate{isoWeekStart(1990 + num(2, 1), num(0, 2)), true};
  return std::nullopt;
}

Date isoWeekStart(int year, int week) {
  // Week 53 adds 52 × 7 = 364 days, which is 31 December, or 30 December in a leap year. The limit
  // thus keeps the result inside the given year, whatever week was read.
  week = std::clamp(week, 1, 53);
  return Date::FromCivil(year, 1, 1).AddDays((week - 1) * 7);
}

}  // namespace kamvoral::model
