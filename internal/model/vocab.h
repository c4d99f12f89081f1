// The small vocabularies of the domain: the exact strings stored in the database and sent by
// the forms, with the few German labels that are literals in the code.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace kamvoral::model {

// Journal entry categories: the only values the `category` column of `entries` accepts.
namespace category {
inline constexpr std::string_view kBuy = "buy";
inline constexpr std::string_view kSell = "sell";
inline constexpr std::string_view kWerkstatt = "werkstatt";  // workshop invoice
inline constexpr std::string_view kTires = "tires";          // tyre purchase
inline constexpr std::string_view kUpgrade = "upgrade";      // conversion or investment
inline constexpr std::string_view kCleaning = "cleaning";
inline constexpr std::string_view kParkingAdhoc = "parking_adhoc";  // occasional parking
inline constexpr std::string_view kFee = "fee";
inline constexpr std::string_view kOther = "other";
inline constexpr std::string_view kFuel = "fuel";
inline constexpr std::string_view kElectricity = "electricity";
// Entry types from before `werkstatt`; old position kinds may still hold them.
inline constexpr std::string_view kLegacyService = "service";
inline constexpr std::string_view kLegacyRepair = "repair";

inline constexpr std::array<std::string_view, 11> kAll = {
    kBuy, kSell, kWerkstatt, kTires, kUpgrade, kCleaning, kParkingAdhoc, kFee, kOther, kFuel, kElectricity};
}  // namespace category

// Recurring-charge categories and periods.
namespace charge_category {
inline constexpr std::string_view kTax = "tax";
inline constexpr std::string_view kInsurance = "insurance";
inline constexpr std::string_view kVignette = "vignette";
inline constexpr std::string_view kParkingFixed = "parking_fixed";
inline constexpr std::string_view kOther = "other";
}  // namespace charge_category

namespace period {
inline constexpr std::string_view kWeek = "week";
inline constexpr std::string_view kMonth = "month";
inline constexpr std::string_view kQuarter = "quarter";
inline constexpr std::string_view kYear = "year";
}  // namespace period

// The accounting role of an entry follows from its category.
using AccountingRole = std::string_view;
namespace role {
inline constexpr AccountingRole kCapitalIn = "capital_in";    // buy
inline constexpr AccountingRole kCapitalOut = "capital_out";  // sell
inline constexpr AccountingRole kEnergy = "energy";           // fuel, electricity
inline constexpr AccountingRole kOperating = "operating";     // everything else, "" included
}  // namespace role

namespace drivetrain {
inline constexpr std::string_view kBenzin = "benzin";
inline constexpr std::string_view kDiesel = "diesel";
inline constexpr std::string_view kElektro = "elektro";
inline constexpr std::string_view kHybrid = "hybrid";
inline constexpr std::string_view kPhev = "phev";
inline constexpr std::string_view kWasserstoff = "wasserstoff";
inline constexpr std::string_view kGas = "gas";
}  // namespace drivetrain

// Vehicle groups; the vehicle class uses the same words.
namespace vehicle_group {
inline constexpr std::string_view kCar = "car";
inline constexpr std::string_view kMoto = "moto";
inline constexpr std::string_view kRV = "rv";            // motorhome
inline constexpr std::string_view kTrailer = "trailer";  // caravan or trailer
inline constexpr std::string_view kTruck = "truck";
}  // namespace vehicle_group

// The legacy body style that marks a motorcycle when no vehicle group is set.
inline constexpr std::string_view kCategoryMotorcycle = "motorcycle";

namespace reason {
inline constexpr std::string_view kAge = "age";
inline constexpr std::string_view kMFK = "mfk";
inline constexpr std::string_view kWear = "wear";
inline constexpr std::string_view kDamage = "damage";
inline constexpr std::string_view kRecall = "recall";
inline constexpr std::string_view kSeasonal = "seasonal";
inline constexpr std::string_view kPreventive = "preventive";
}  // namespace reason

namespace battery_source {
inline constexpr std::string_view kDashboard = "dashboard";
inline constexpr std::string_view kOBD = "obd";
inline constexpr std::string_view kCertificate = "certificate";
}  // namespace battery_source

namespace depreciation_method {
inline constexpr std::string_view kManual = "manual";
inline constexpr std::string_view kDegressive = "degressive";
}  // namespace depreciation_method

// Roles of a share row, and the viewing profile's role on a vehicle ("" = none).
namespace viewer_role {
inline constexpr std::string_view kOwner = "owner";
inline constexpr std::string_view kEditor = "editor";
inline constexpr std::string_view kViewer = "viewer";
}  // namespace viewer_role

// Units of energy fills.
namespace unit {
inline constexpr std::string_view kLitre = "L";
inline constexpr std::string_view kKWh = "kWh";
}  // namespace unit

inline constexpr std::string_view kDefaultProfileID = "default";
inline constexpr std::string_view kDefaultCurrency = "CHF";

// Drivetrain keys in display order: benzin, diesel, elektro, hybrid, phev, wasserstoff, gas.
std::vector<std::string> Drivetrains();
// Kinds offered for journal entries: werkstatt, tires, upgrade, cleaning, parking_adhoc, fee,
// other, buy, sell (energy is entered as fills).
std::vector<std::string> EntryKinds();
// Kinds of invoice positions: werkstatt, tires, upgrade, cleaning, fee, other.
std::vector<std::string> PositionKinds();
// Sources of battery readings: dashboard, obd, certificate.
std::vector<std::string> BatterySources();

// The German label of a drivetrain key ("Plug-in-Hybrid" for phev); any other text unchanged.
std::string DrivetrainLabel(std::string_view key);
// The German label of an entry kind or cost category, as the cost export writes it; the empty
// key gives "—" and any other key comes back unchanged.
std::string KindLabel(std::string_view key);

// The drivetrain drives a traction battery (elektro, phev).
bool HasTractionBattery(std::string_view drivetrain);
// The drivetrain has a combustion engine: every text but elektro and wasserstoff.
bool HasCombustionEngine(std::string_view drivetrain);

// The accounting role of an entry category.
AccountingRole RoleOf(std::string_view entry_category);

}  // namespace kamvoral::model
