/*
 * Hashes new passwords with a random salt and checks passwords against stored hashes. Both go
 * through Crypt, which takes either a fresh salt or a stored hash as its setting. bcrypt keeps the
 * cost and salt at the head of its output, so hashing again under the stored hash repeats the same
 * computation, and the two strings can be compared.
 */
#include "internal/auth/password.h"

#include <crypt.h>
#include <openssl/crypto.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <fmt/format.h>

namespace kamvoral::auth {

namespace {
// crypt_rn needs the password as a C string, so a NUL byte would silently end it early.
bool Hashable(std::string_view password) {
  return password.size() <= kMaxPasswordBytes && password.find('\0') == std::string_view::npos;
}

// The crypt of password under setting (a salt or a stored hash), or empty on failure.
std::string Crypt(std::string_view password, const char* setting) {
  auto data = std::make_unique<crypt_data>();
  std::memset(data.get(), 0, sizeof(crypt_data));
  std::string pw(password);
  const char* out = crypt_rn(pw.c_str(), setting, data.get(), static_cast<int>(sizeof(crypt_data)));
  // pw is a second copy of the password; a plain memset here could be optimised away.
  OPENSSL_cleanse(pw.data(), pw.size());
  std::string result;
  // out points into data, so it is copied before the wipe below. A leading '*' marks libxcrypt's
  // failure string, not a hash.
  if (out != nullptr && out[0] != '*') result = out;
  OPENSSL_cleanse(data.get(), sizeof(crypt_data));
  return result;
}
}  // namespace

Result<std::string> hashPassword(std::string_view password) {
  if (password.size() < kMinPasswordBytes) {
    return Fail(fmt::format("password must be at least {} characters", kMinPasswordBytes));
  }
  if (password.size() > kMaxPasswordBytes) {
    return Fail(fmt::format("hash password: password length exceeds {} bytes", kMaxPasswordBytes));
  }
  if (!Hashable(password)) return Fail("hash password: password contains a NUL byte");
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  // With null random bytes and length 0, libxcrypt draws the salt's randomness from the system.
  if (crypt_gensalt_rn("$2b$", kBcryptCost, nullptr, 0, salt, sizeof salt) == nullptr) {
    return Fail(fmt::format("hash password: generate salt: {}", std::strerror(errno)));
  }
  std::string hash = Crypt(password, salt);
  if (hash.empty()) return Fail("hash password: bcrypt failed");
  return hash;
}

bool checkPassword(std::string_view hash, std::string_view password) {
  if (hash.empty() || !Hashable(password)) return false;
  std::string stored(hash);
  std::string got = Crypt(password, stored.c_str());
  // CRYPTO_memcmp needs equal lengths. A failed Crypt gives an empty string and ends here, since
  // the stored hash is not empty.
  if (got.size() != stored.size()) return false;
  return CRYPTO_memcmp(got.data(), stored.data(), got.size()) == 0;
}

}  // namespace kamvoral::auth
