// Sharing a vehicle with another profile of the installation: grant, change or revoke a role.
#include <string>

#include "features/tco/commands/car_request.h"
#include "features/tco/commands/commands.h"
#include "internal/base/strings.h"
#include "internal/base/ulid.h"

namespace kamvoral::tco {

namespace {

// Fields whose keys are absent stay empty, and the two are judged differently: an empty profile_id
// is refused, an empty role revokes the share like "none".
struct ShareRequest {
  std::string profile_id;
  std::string role;
};
void DecodeFields(json::Object& o, ShareRequest& r) { o.Field("profile_id", r.profile_id).Field("role", r.role); }

}  // namespace

void Commands::ShareCar(http::Request& req, http::Response& res) {
  const std::string car_id = req.Param("id");
  if (!requireCarAccess(res, req, car_id, accessOwner).second) return;
  ShareRequest in;
  if (!decodeRecord(req, res, in)) return;
  const std::string profile_id(str::TrimSpace(in.profile_id));
  if (profile_id.empty()) return refuse(res, 400, "profile_id is required");
  const auto owner = ownerOf(res, car_id);
  if (!owner) return;
  // Ownership is looked up apart from car_shares, so without this check the owner could be given a
  // share row, even a viewer's, on their own vehicle.
  if (profile_id == *owner) return refuse(res, 400, "cannot share a car with its owner");

  // Only profile_id was trimmed. The role must match exactly, so "Editor" or "viewer " falls
  // through to the 400 at the end.
  if (in.role == "editor" || in.role == "viewer") {
    // count(*) gives a row even when nothing matches. An error here is therefore a failed query,
    // and an unknown profile shows as 0.
    auto n = db_->QueryRow("SELECT count(*) FROM profiles WHERE id = ?", {profile_id});
    if (!n) {
      return failed(res, "failed to find profile", n.error(), "carID", car_id, "profileID", profile_id);
    }
    if (n->Int(0) == 0) return refuse(res, 400, "profile not found");
    // A second grant for the pair keeps its row, id and creation time, and takes the new role.
    auto r = db_->Exec(
        "INSERT INTO car_shares (id, car_id, profile_id, role) VALUES (?, ?, ?, ?) "
        "ON CONFLICT(car_id, profile_id) DO UPDATE SET role = excluded.role",
        {NewULID(), car_id, profile_id, in.role});
    if (!r) {
      return failed(res, "failed to share car", r.error(), "carID", car_id, "profileID", profile_id);
    }
    return publishNoContent(res, {.Type = "car.shared", .CarID = car_id});
  }
  // Revoking does not ask whether the profile or the share exists: deleting no row is a success
  // too, is answered the same way and still publishes car.unshared.
  if (in.role == "none" || in.role.empty()) {
    auto r = db_->Exec("DELETE FROM car_shares WHERE car_id = ? AND profile_id = ?", {car_id, profile_id});
    if (!r) {
      return failed(res, "failed to unshare car", r.error(), "carID", car_id, "profileID", profile_id);
    }
    return publishNoContent(res, {.Type = "car.unshared", .CarID = car_id});
  }
  refuse(res, 400, "invalid role");
}

}  // namespace kamvoral::tco
