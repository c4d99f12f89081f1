// Who may see or change a vehicle: the one place where access to a vehicle is decided. The
// owner (a vehicle without an owner belongs to "default") has the role owner; another profile
// has the role of its share row, or none. Edit needs owner or editor, deleting and sharing
// need owner, and no role means the vehicle is treated as not found.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal/base/result.h"
#include "internal/db/db.h"

namespace kamvoral::tco {

// The role of `profile_id` on a vehicle of `owner` (already resolved, never empty), given the
// role of the profile's share row when it has one. The owner is decided first; a share row
// naming the owner's own profile is never consulted. Comparison is exact.
std::string RoleFor(std::string_view owner, std::string_view profile_id,
                    const std::optional<std::string>& share_role);

// The role of the profile on the vehicle, read from the database; empty when the vehicle does
// not exist or the profile has no share row, an error when a query fails.
Result<std::string> lookupCarRole(db::DB& db, std::string_view profile_id, std::string_view car_id);
// lookupCarRole with a failing query read as no role.
std::string carRole(db::DB& db, std::string_view profile_id, std::string_view car_id);

}  // namespace kamvoral::tco
