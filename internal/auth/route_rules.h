// Rules shared by the login, password and passkey routes.
#pragma once

#include <string_view>

#include "internal/http/message.h"

namespace kamvoral::auth {

inline constexpr std::string_view kInternalError = "Internal server error";

// The profile_id cookie naming the browser's chosen profile, for one year.
void SetProfileCookie(http::Response& res, std::string_view id);

// The routes that act on the profile a browser is using: the request must be served for the
// profile of the path ("{id}"). Otherwise answers 403 "forbidden" and returns false.
bool OwnProfile(const http::Request& req, http::Response& res);

// In demo mode answers 403 "disabled in public demo mode" and returns false.
bool DemoGuard(bool demo, http::Response& res);

}  // namespace kamvoral::auth
