// Secrets at rest: the AI key, the SMTP password, the object-storage secret and the session
// signing secret are stored sealed with AES-256-GCM under a key kept in a file beside the
// database ("<db path>.key", mode 0600, created on first use). A sealed value is bound to the row
// it was written for, so it cannot be moved to another profile or key.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "internal/base/result.h"

namespace kamvoral::settings {

// The settings whose values are secrets: ocr_api_key, smtp_password, backup_secret_access_key.
bool IsSecretKey(std::string_view key);

class SecretBox {
 public:
  // The key of the database at db_path, read from "<db_path>.key" or created there when missing.
  // An in-memory database gets a key for the life of the process.
  static Result<SecretBox> ForDatabase(const std::string& db_path);

  // "kvenc1:" followed by the Base64 of nonce, cipher text and tag.
  std::string Seal(std::string_view plain, std::string_view bound_to) const;
  // The plain text of a sealed value; fails when the key or the binding does not match.
  Result<std::string> Open(std::string_view sealed, std::string_view bound_to) const;

  static bool IsSealed(std::string_view stored);

 private:
  std::array<unsigned char, 32> key_{};
};

// Bindings of sealed values to their rows.
std::string ProfileBinding(std::string_view profile_id, std::string_view key);
std::string AccountBinding(std::string_view account_id, std::string_view key);
std::string AppSecretBinding(std::string_view key);

// Standard Base64 with padding.
std::string EncodeBase64(std::string_view bytes);
Result<std::string> DecodeBase64(std::string_view text);

}  // namespace kamvoral::settings
