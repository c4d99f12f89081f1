#include "features/tco/roles.h"

#include "features/tco/rows.h"
#include "internal/model/vocab.h"

namespace kamvoral::tco {

std::string RoleFor(std::string_view owner, std::string_view profile_id,
                    const std::optional<std::string>& share_role) {
  if (owner == profile_id) return std::string(model::viewer_role::kOwner);
  return share_role.value_or(std::string());
}

std::string carRole(db::DB& db, std::string_view profile_id, std::string_view car_id) {
  auto car = db.QueryRow("SELECT owner_profile_id FROM cars WHERE id = ?", {car_id});
  if (!car) return {};
  std::string owner = OwnerOf(car->OptText(0));
  if (owner == profile_id) return RoleFor(owner, profile_id, std::nullopt);
  auto share =
      db.QueryRow("SELECT role FROM car_shares WHERE car_id = ? AND profile_id = ?", {car_id, profile_id});
  if (!share) return {};
  return RoleFor(owner, profile_id, share->Text(0));
}

}  // namespace kamvoral::tco
