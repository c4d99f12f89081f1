/*
 * Translates stored keys into German labels, lists the keys on offer and classifies drivetrains
 * and categories. Labels come from two constant tables through LookUp, which hands an unknown key
 * back as it is. Drivetrains reads one of these tables too, while the other lists are written out
 * and have to be kept in step by hand. The classifiers compare keys directly and put unknown text
 * into a default group.
 */
#include "internal/model/vocab.h"

#include <utility>

namespace kamvoral::model {

namespace {

using Label = std::pair<std::string_view, std::string_view>;

// The row order is the order Drivetrains returns, so moving a row changes that list as well.
constexpr Label kDrivetrainLabels[] = {
    {drivetrain::kBenzin, "Benzin"},
    {drivetrain::kDiesel, "Diesel"},
    {drivetrain::kElektro, "Elektro"},
    {drivetrain::kHybrid, "Hybrid (Voll)"},
    {drivetrain::kPhev, "Plug-in-Hybrid"},
    {drivetrain::kWasserstoff, "Wasserstoff"},
    {drivetrain::kGas, "Gas (LPG/CNG)"},
};

// Entry and charge categories share one table because cost buckets mix them. Both namespaces spell
// kOther as "other", so one row serves both.
constexpr Label kKindLabels[] = {
    {category::kBuy, "Kauf"},
    {category::kSell, "Verkauf"},
    {category::kFee, "Gebühr"},
    {charge_category::kTax, "Steuern"},
    {category::kFuel, "Treibstoff"},
    {category::kOther, "Übrige"},
    {category::kTires, "Kauf Reifen"},
    {category::kLegacyRepair, "Reparatur"},
    {category::kLegacyService, "Wartung"},
    {category::kUpgrade, "Umbau/Invest"},
    {category::kCleaning, "Reinigung"},
    {charge_category::kVignette, "Vignette"},
    {charge_category::kInsurance, "Versicherung"},
    {category::kWerkstatt, "Werkstatt"},
    {category::kElectricity, "Strom"},
    {category::kParkingAdhoc, "Parken"},
    {charge_category::kParkingFixed, "Parkplatz"},
};

template <std::size_t N>
std::string LookUp(const Label (&table)[N], std::string_view key) {
  for (const auto& [k, label] : table) {
    if (k == key) return std::string(label);
  }
  return std::string(key);
}

}  // namespace

std::vector<std::string> Drivetrains() {
  std::vector<std::string> out;
  for (const auto& [key, label] : kDrivetrainLabels) out.emplace_back(key);
  return out;
}

std::vector<std::string> EntryKinds() {
  return {std::string(category::kWerkstatt), std::string(category::kTires),   std::string(category::kUpgrade),
          std::string(category::kCleaning),  std::string(category::kParkingAdhoc), std::string(category::kFee),
          std::string(category::kOther),     std::string(category::kBuy),     std::string(category::kSell)};
}

// The legacy kinds are not offered here, yet KindLabel still has labels for them.
std::vector<std::string> PositionKinds() {
  return {std::string(category::kWerkstatt), std::string(category::kTires), std::string(category::kUpgrade),
          std::string(category::kCleaning),  std::string(category::kFee),   std::string(category::kOther)};
}

std::vector<std::string> BatterySources() {
  return {std::string(battery_source::kDashboard), std::string(battery_source::kOBD),
          std::string(battery_source::kCertificate)};
}

std::string DrivetrainLabel(std::string_view key) { return LookUp(kDrivetrainLabels, key); }

std::string KindLabel(std::string_view key) {
  // LookUp would hand the empty key back as empty text.
  if (key.empty()) return "—";
  return LookUp(kKindLabels, key);
}

bool HasTractionBattery(std::string_view d) { return d == drivetrain::kElektro || d == drivetrain::kPhev; }

// Defined by exclusion, so an empty or unknown drivetrain counts as combustion. A phev satisfies
// this and HasTractionBattery.
bool HasCombustionEngine(std::string_view d) { return d != drivetrain::kElektro && d != drivetrain::kWasserstoff; }

AccountingRole RoleOf(std::string_view c) {
  if (c == category::kBuy) return role::kCapitalIn;
  if (c == category::kSell) return role::kCapitalOut;
  if (c == category::kFuel || c == category::kElectricity) return role::kEnergy;
  return role::kOperating;
}

}  // namespace kamvoral::model
