// Form fields of a request: the first value of a field from a URL-encoded or multipart body,
// else from the URL query. File parts of a multipart body are not fields.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "internal/http/message.h"

namespace kamvoral::auth {

std::string FormValue(const http::Request& req, std::string_view name);

// The fields the routes read as passwords: the one a login checks, and the current and the new
// one of a change. They may come in the query; the request log shows none of their values.
inline constexpr std::string_view kPasswordField = "password";
inline constexpr std::string_view kCurrentPasswordField = "current_password";
inline constexpr std::string_view kNewPasswordField = "new_password";
inline constexpr std::array<std::string_view, 3> kSecretFields = {kPasswordField, kCurrentPasswordField,
                                                                   kNewPasswordField};

}  // namespace kamvoral::auth
