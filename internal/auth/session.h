// Signed cookie values. A value carries its creation time and a payload, and an HMAC-SHA-256
// over the cookie name, that time and the payload; it is not encrypted. Values older than the
// maximum age, or whose signature does not verify, are refused.
//
// Layout: "<unix seconds>.<payload as unpadded base64url>.<signature as 64 lower-case hex>".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/base/result.h"

namespace kamvoral::auth {

inline constexpr int64_t kSessionMaxAge = 2592000;  // 30 days in seconds

class SessionCodec {
 public:
  SessionCodec(std::string key, int64_t max_age_seconds) : key_(std::move(key)), max_age_(max_age_seconds) {}

  std::string Encode(std::string_view name, std::string_view payload, int64_t now_unix) const;
  // The payload, or an error when the value is malformed, forged, altered or too old.
  Result<std::string> Decode(std::string_view name, std::string_view value, int64_t now_unix) const;

 private:
  std::string Sign(std::string_view name, std::string_view stamp, std::string_view payload64) const;

  std::string key_;
  int64_t max_age_;
};

// What a session cookie holds: the profile it is for, when it was issued, and the profile's
// session generation at that time (a password change starts a new generation, which ends the
// sessions of the old one).
struct sessionPayload {
  std::string ProfileID;
  int64_t IssuedAt = 0;
  std::string Generation;

  std::string Marshal() const;
  static Result<sessionPayload> Unmarshal(std::string_view text);
};

// Unpadded base64url.
std::string EncodeBase64URL(std::string_view bytes);
Result<std::string> DecodeBase64URL(std::string_view text);

}  // namespace kamvoral::auth
