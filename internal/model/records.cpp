/*
 * Derives answers from the fields of single records: a car's class and name, an entry's tags, the
 * yearly cost and running time of a charge, and how late a service came. Nothing is cached or
 * changed, so each answer follows the fields as they stand at the call. Absent optionals and
 * unknown keys fall through to a neutral result such as 0, false or the plain car class. The free
 * functions at the end do the same for category totals and viewer roles.
 */
#include "internal/model/records.h"

#include <fmt/format.h>

#include "internal/base/saturate.h"

namespace kamvoral::model {

// Car

std::pair<double, double> Car::RatedEnergy(std::string_view energy_category) const {
  if (energy_category == category::kFuel) return {FuelConsumptionL100km, FuelPricePerL};
  if (energy_category == category::kElectricity) return {ConsumptionKwh100km, PricePerKwh};
  return {0, 0};
}

// The model:: prefix is needed: inside the class the bare name finds this member and hides the
// free function.
bool Car::HasTractionBattery() const { return model::HasTractionBattery(Drivetrain); }

std::string Car::DisplayName() const {
  if (Nickname && !Nickname->empty()) return *Nickname;
  if (ModelYear > 0) return fmt::format("{} {} ({})", Make, Model, ModelYear);
  return fmt::format("{} {}", Make, Model);
}

std::string Car::VehicleClass() const {
  // A new Car already has the group "car", so the body style decides only when the group has been
  // emptied.
  if (!VehicleGroup.empty()) {
    for (std::string_view g : {vehicle_group::kRV, vehicle_group::kMoto, vehicle_group::kTruck, vehicle_group::kTrailer}) {
      if (VehicleGroup == g) return std::string(g);
    }
    return std::string(vehicle_group::kCar);
  }
  return std::string(Category == kCategoryMotorcycle ? vehicle_group::kMoto : vehicle_group::kCar);
}

bool Car::IsMotorcycle() const {
  // Must agree with VehicleClass() returning the motorcycle group; change both together.
  return VehicleGroup == vehicle_group::kMoto || (VehicleGroup.empty() && Category == kCategoryMotorcycle);
}

bool Car::IsTrailer() const { return VehicleGroup == vehicle_group::kTrailer; }

// Entry

bool Entry::IsEnergy() const { return Category == category::kFuel || Category == category::kElectricity; }

bool Entry::IsCapital() const { return Category == category::kBuy || Category == category::kSell; }

AccountingRole Entry::Role() const { return RoleOf(Category); }

bool Entry::IsRepairFlavored() const {
  for (const auto& tag : ServiceItems) {
    if (tag.Reason == reason::kWear || tag.Reason == reason::kDamage) return true;
  }
  return false;
}

bool Entry::HasServiceItem(std::string_view item) const { return ServiceItemTagFor(item) != nullptr; }

ServiceItemTag* Entry::ServiceItemTagFor(std::string_view item) {
  for (auto& tag : ServiceItems) {
    // The pointer refers to an element of the vector, so adding or removing tags can invalidate
    // it.
    if (tag.Item == item) return &tag;
  }
  return nullptr;
}

const ServiceItemTag* Entry::ServiceItemTagFor(std::string_view item) const {
  // Casting const away is sound because the other overload only searches, and the result becomes a
  // pointer to const again.
  return const_cast<Entry*>(this)->ServiceItemTagFor(item);
}

// RecurringCharge

double RecurringCharge::PerYear() const {
  if (Period == period::kWeek) return Amount * 52;
  if (Period == period::kMonth) return Amount * 12;
  if (Period == period::kQuarter) return Amount * 4;
  return Amount;
}

double RecurringCharge::ActiveYears(Time from, Time to) const {
  // The charge's span is clipped to the window: the later start and the earlier end count. A
  // charge from 2024-07-01 without end, asked for 2024-01-01 to 2025-01-01, runs 184 days, or 4416
  // / 8766 = about 0.504 years.
  Time start = (StartDate && Time(*StartDate) > from) ? Time(*StartDate) : from;
  Time end = (EndDate && Time(*EndDate) < to) ? Time(*EndDate) : to;
  if (end <= start) return 0;
  return YearsBetween(start, end);
}

bool RecurringCharge::IsActiveOn(Time t) const {
  if (StartDate && t < Time(*StartDate)) return false;
  if (EndDate && t > Time(*EndDate)) return false;
  return true;
}

// ServiceRecord

std::int64_t ServiceRecord::LateKm() const {
  if (!PerformedKm || !ScheduledKm || *ScheduledKm <= 0) return 0;
  // Saturating subtraction keeps an extreme reading from overflowing. Scheduled at 30000, a visit
  // at 40000 gives 0, and one at 40001 gives 10001: the whole difference, not the part above the
  // limit.
  std::int64_t late = num::SatSub(*PerformedKm, *ScheduledKm);
  return late > 10000 ? late : 0;
}

// Event

bool Event::IsUIEvent() const { return Type.starts_with("ui."); }

// Analysis helpers

namespace {
double TotalOf(const CategoryTotals& totals, std::string_view key) {
  // find leaves the map unchanged, and its transparent comparator takes the string_view without
  // building a string.
  auto it = totals.find(key);
  return it == totals.end() ? 0.0 : it->second;
}
}  // namespace

bool IsElectric(const CategoryTotals& energy) {
  return TotalOf(energy, category::kElectricity) > 0 && TotalOf(energy, category::kFuel) == 0;
}

bool CanEdit(std::string_view r) { return r == viewer_role::kOwner || r == viewer_role::kEditor; }
bool CanAdmin(std::string_view r) { return r == viewer_role::kOwner; }
// An unknown role counts as shared yet may neither edit nor administer.
bool IsShared(std::string_view r) { return !r.empty() && r != viewer_role::kOwner; }

double TaxPlusInsPerYear(double fixed_costs_total, double years_held) {
  // Guards the division; otherwise 1800 over 1.5 years gives 1200 a year.
  if (years_held <= 0) return 0;
  return fixed_costs_total / years_held;
}

}  // namespace kamvoral::model
