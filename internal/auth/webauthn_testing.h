// A software authenticator for tests: one key pair and one credential id, answering the
// options of the relying party as a browser with a platform authenticator would, and able to
// spoil each part of an answer on request.
//
//   testing::SoftAuthenticator a;                                // ES256 on P-256
//   std::string reg = a.Register(begin_json, "http://localhost:8080");
//   std::string assertion = a.Assert(login_json, "http://localhost:8080");
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "internal/auth/webauthn_cbor.h"
#include "internal/auth/webauthn_cose.h"

namespace kamvoral::auth::webauthn::testing {

// What a test changes in an answer; the defaults give a correct answer.
struct Tweaks {
  std::string origin;              // client data origin instead of the given one
  std::string type;                // client data type instead of the right one
  std::string challenge;           // client data challenge (base64url) instead of the options'
  std::string rp_id;               // the rp id whose hash goes into authenticator data
  std::optional<uint8_t> flags;    // authenticator data flags (the attested-data bit is added)
  bool cross_origin = false;
  // Flips a bit of the assertion's or the attestation statement's signature (of the nonce for
  // "apple").
  bool bad_signature = false;
  std::optional<uint32_t> sign_count;
  // "none", "packed" (self attestation), "packed-x5c" (packed with an attestation certificate),
  // "fido-u2f", "apple", or any other name (sent with an empty statement).
  std::string format = "none";
  std::optional<std::string> user_handle;    // the assertion's user handle (bytes)
  std::optional<std::string> credential_id;  // the id the answer names (bytes)
};

class SoftAuthenticator {
 public:
  // kind: "ES256" (the default), "ES384", "ES512", "RS256", "RS384", "RS512", "PS256",
  // "PS384", "PS512", "Ed25519" or "Ed448".
  explicit SoftAuthenticator(std::string_view kind = "ES256");

  // The JSON answer to creation options ({"publicKey":{...}} as the server sends them).
  std::string Register(std::string_view options, std::string_view origin, const Tweaks& t = {});
  // The JSON answer to request options; the signature counter goes up by one each time.
  std::string Assert(std::string_view options, std::string_view origin, const Tweaks& t = {});

  int64_t Algorithm() const { return alg_; }
  const std::string& CredentialID() const { return credential_id_; }
  // The COSE_Key bytes of the public key.
  std::string COSEPublicKey() const;
  // A signature of data with the algorithm.
  std::string Sign(std::string_view data) const;

  uint32_t counter = 0;

 private:
  CborItem Statement(const Tweaks& t, const std::string& auth, const std::string& client_hash) const;

  int64_t alg_ = -7;
  PKey key_;
  std::string credential_id_;
  std::string user_handle_;
};

// The CBOR bytes of a map with integer keys and integer or byte-string values, in the order
// given (for building COSE keys by hand).
using CborValue = std::variant<int64_t, std::string>;
std::string CborMap(const std::vector<std::pair<int64_t, CborValue>>& members);

}  // namespace kamvoral::auth::webauthn::testing
