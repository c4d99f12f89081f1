// The HTTP routes of profiles and local login.
//
//   auth::RegisterProfileRoutes(router, authenticator);             // /api/profiles ...
//   auth::setupPasswordAuthRoutes(router, authenticator, demo_mode); // login, logout, password
#pragma once

#include <memory>

#include "internal/auth/auth.h"
#include "internal/http/router.h"

namespace kamvoral::auth {

// GET and POST /api/profiles (also with a trailing slash), POST /api/profiles/{id}/switch,
// PATCH and DELETE /api/profiles/{id}, as a group under /api/profiles.
void RegisterProfileRoutes(http::Router& r, std::shared_ptr<Auth> auth);

// POST /api/profiles/{id}/login, /logout, /password and /password/clear, and the passkey routes
// (passkey_routes.h). Registers nothing when the authenticator is not a LocalAuth.
void setupPasswordAuthRoutes(http::Router& r, std::shared_ptr<Auth> auth, bool demo_mode);

// The "name" of a JSON request body, its key matched without regard to letter case; absent
// when the body is not a JSON object or the name is not a string.
std::optional<std::string> DecodeName(std::string_view body);

}  // namespace kamvoral::auth
