// Password hashes: bcrypt at cost 10 through libxcrypt. Passwords are 8 to 72 bytes of UTF-8;
// longer ones are refused, never cut short.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/result.h"

namespace kamvoral::auth {

inline constexpr size_t kMinPasswordBytes = 8;
inline constexpr size_t kMaxPasswordBytes = 72;
inline constexpr int kBcryptCost = 10;

// Errors: "password must be at least 8 characters"; "hash password: ..." (too long, or a
// failure of the hash function).
Result<std::string> hashPassword(std::string_view password);

// Whether the password matches the bcrypt hash; false for a malformed hash and for passwords
// that could never have been stored (over 72 bytes, or holding a NUL byte).
bool checkPassword(std::string_view hash, std::string_view password);

}  // namespace kamvoral::auth
