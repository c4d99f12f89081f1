// The login page: a small stand-alone document with the password form of the active profile,
// and a passkey button when the profile has a passkey. The authentication layer answers with it
// while every profile is protected and the browser has no session.
#pragma once

#include "internal/http/message.h"
#include "internal/i18n/localizer.h"
#include "internal/model/records.h"

namespace kamvoral::auth {

// Writes the whole answer: "text/html; charset=utf-8" with the given status (200 for a page,
// 401 for API calls and writes that met the login gate).
void renderLoginRequired(http::Response& res, const i18n::Localizer& loc, const model::Profile& profile,
                         bool has_passkey, int status = 200);

}  // namespace kamvoral::auth
