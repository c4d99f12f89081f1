/*
 * Finds a profile's role on a car in up to two steps: the owner column first, then the share row,
 * which is read only when the profile is not the owner. A missing car and a missing share both
 * give an empty string, so a caller cannot tell them apart.
 */
#include "features/tco/roles.h"

#include "features/tco/rows.h"
#include "internal/model/vocab.h"

namespace kamvoral::tco {

std::string RoleFor(std::string_view owner, std::string_view profile_id,
                    const std::optional<std::string>& share_role) {
  if (owner == profile_id) return std::string(model::viewer_role::kOwner);
  return share_role.value_or(std::string());
}

Result<std::string> lookupCarRole(db::DB& db, std::string_view profile_id, std::string_view car_id) {
  auto car = db.QueryRow("SELECT owner_profile_id FROM cars WHERE id = ?", {car_id});
  if (!car) {
    if (db::IsNoRows(car.error())) return std::string();
    return Wrap("get car owner", car.error());
  }
  std::string owner = OwnerOf(car->OptText(0));
  // The owner is answered before the second query, so a share row is neither needed nor able to
  // lower the role.
  if (owner == profile_id) return RoleFor(owner, profile_id, std::nullopt);
  auto share =
      db.QueryRow("SELECT role FROM car_shares WHERE car_id = ? AND profile_id = ?", {car_id, profile_id});
  if (!share) {
    if (db::IsNoRows(share.error())) return std::string();
    return Wrap("get car share", share.error());
  }
  return RoleFor(owner, profile_id, share->Text(0));
}

std::string carRole(db::DB& db, std::string_view profile_id, std::string_view car_id) {
  return lookupCarRole(db, profile_id, car_id).value_or(std::string());
}

}  // namespace kamvoral::tco
