// The passkey routes below /api/profiles/{id}, called by /static/webauthn.js and the settings
// page: register (begin, finish), log in (begin, finish), list and delete a profile's passkeys.
// They answer JSON (200), 204, or a plain-text 400, 401, 403 or 500.
#pragma once

#include <memory>

#include "internal/auth/auth.h"
#include "internal/http/router.h"

namespace kamvoral::auth {

// POST /passkey/register/begin and /passkey/register/finish (refused in demo mode, own profile
// only), POST /passkey/login/begin and /passkey/login/finish, GET /passkeys and
// DELETE /passkeys/{passkeyID} (own profile only). setupPasswordAuthRoutes calls this.
void registerPasskeyRoutes(http::Router& r, std::shared_ptr<LocalAuth> la, bool demo_mode);

}  // namespace kamvoral::auth
