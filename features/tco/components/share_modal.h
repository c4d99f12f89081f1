// The share dialog: every other profile of the installation with its role on the vehicle; each
// change is sent at once and a refused one is shown and undone in the dialog.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/html/writer.h"
#include "internal/http/context.h"
#include "internal/model/records.h"

namespace kamvoral::tco::components {

// The profiles other than the owner, in their given order.
std::vector<model::Profile> shareableProfiles(const std::vector<model::Profile>& profiles, std::string_view owner);

// The role of the profile's first share, or "" without one.
std::string shareRoleFor(const std::vector<model::CarShare>& shares, std::string_view profile_id);

// The change handler of a row's select: POST /api/cars/{car}/shares with {profile_id, role}. On a
// 2xx answer the select's value becomes the row's role; otherwise the answer's text shows in the
// dialog's error line and the select returns to the role it had.
std::string shareChangeScript(std::string_view car_id, std::string_view profile_id);

// The dialog "share-modal".
Status ShareModal(html::Writer& w, const http::Context& ctx, const std::vector<model::Profile>& profiles,
                  std::string_view owner, const std::vector<model::CarShare>& shares, std::string_view car_id);

}  // namespace kamvoral::tco::components
