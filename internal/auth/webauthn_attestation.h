// Attestation statements of new credentials and the authenticator data they sign. Internal to
// the relying party.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <cbor.h>

#include "internal/auth/webauthn.h"
#include "internal/auth/webauthn_cose.h"
#include "internal/base/result.h"

namespace kamvoral::auth::webauthn {

// Authenticator data: rp id hash, flags, signature counter, then (flag AT) the attested
// credential data and (flag ED) the extension map, with nothing after them.
struct AuthData {
  std::string RPIDHash;  // 32 bytes
  CredentialFlags Flags;
  uint32_t SignCount = 0;
  bool HasAttestedCredential = false;
  std::string AAGUID;
  std::string CredentialID;
  std::string PublicKey;   // the COSE_Key bytes
  std::string Extensions;  // the CBOR bytes of the extension map, "" without flag ED
};

inline constexpr uint8_t kFlagUserPresent = 0x01;
inline constexpr uint8_t kFlagUserVerified = 0x04;
inline constexpr uint8_t kFlagBackupEligible = 0x08;
inline constexpr uint8_t kFlagBackupState = 0x10;
inline constexpr uint8_t kFlagAttestedCredential = 0x40;
inline constexpr uint8_t kFlagExtensions = 0x80;

Result<AuthData> ParseAuthData(std::string_view raw);

struct AttestationInput {
  std::string_view format;
  const cbor_item_t* statement = nullptr;  // the attStmt map
  std::string_view auth_data;              // raw bytes
  std::string_view client_data_hash;
  const AuthData* parsed = nullptr;
  const COSEKey* key = nullptr;            // the credential's public key
};

// Verifies the statement of a supported format; returns the attestation type
// ("none", "self", "basic", "anonca").
Result<std::string> VerifyAttestation(const AttestationInput& in);

std::string SHA256(std::string_view data);

}  // namespace kamvoral::auth::webauthn
