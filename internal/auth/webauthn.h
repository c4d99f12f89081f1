// A WebAuthn relying party: the server side of the two passkey ceremonies. Registration hands
// the browser creation options and checks the new credential it sends back (client data,
// attestation object, authenticator data, attestation statement); login hands it request options
// and checks the assertion (client data, authenticator data, signature, signature counter).
//
//   auto rp = webauthn::RelyingParty::New({"localhost", "Kamvoral", "http://localhost:8080"});
//   auto begin = rp->BeginRegistration(user, exclude, now);   // begin->JSON to the browser
//   auto cred = rp->FinishRegistration(user, begin->Session, request_body);
//
// Binary values travel as unpadded base64url, the options as the standard JSON form under the
// key "publicKey". Attestation formats checked: "none", "packed" (self and with a certificate),
// "fido-u2f" and "apple"; certificates are checked for what the statement binds, not against a
// list of trusted makers. Every error is a short lower-case text naming what failed.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"

namespace kamvoral::auth::webauthn {

using TimePoint = std::chrono::system_clock::time_point;

struct Config {
  std::string RPID;           // "localhost", an IP address, or a host name with a dot
  std::string RPDisplayName;  // shown by the browser
  std::string RPOrigin;       // the one origin the browser may report
  std::chrono::milliseconds RegistrationTimeout{120000};
  std::chrono::milliseconds LoginTimeout{120000};
};

// The flag byte of authenticator data.
struct CredentialFlags {
  bool UserPresent = false;    // bit 0
  bool UserVerified = false;   // bit 2
  bool BackupEligible = false; // bit 3
  bool BackupState = false;    // bit 4
  uint8_t Raw = 0;

  static CredentialFlags FromByte(uint8_t b);
};

struct AuthenticatorInfo {
  std::string AAGUID;  // 16 bytes, all zero when the authenticator does not tell its model
  uint32_t SignCount = 0;
  // The signature counter did not increase: the credential may have been copied.
  bool CloneWarning = false;
  std::string Attachment;  // "platform", "cross-platform", or "" when not reported
};

// What was kept of the registration's answer.
struct CredentialAttestation {
  std::string ClientDataJSON;
  std::string ClientDataHash;
  std::string AuthenticatorData;
  int64_t PublicKeyAlgorithm = 0;
  std::string Object;  // the attestation object as sent
};

struct Credential {
  std::string ID;         // the authenticator's credential id (bytes)
  std::string PublicKey;  // COSE_Key bytes as the authenticator data carries them
  std::string AttestationType;    // "none", "self", "basic" or "anonca"
  std::string AttestationFormat;  // the statement's "fmt"
  std::vector<std::string> Transports;
  CredentialFlags Flags;
  AuthenticatorInfo Authenticator;
  CredentialAttestation Attestation;
};

// What the relying party sees of an account.
struct User {
  std::string ID;  // the user handle (bytes)
  std::string Name;
  std::string DisplayName;
  std::vector<Credential> Credentials;
};

struct CredentialDescriptor {
  std::string ID;  // bytes
  std::vector<std::string> Transports;
};

// The state of a ceremony between its begin and its finish.
struct SessionData {
  std::string Challenge;  // base64url of the random challenge, as client data carries it
  std::string RelyingPartyID;
  std::string UserID;
  std::vector<std::string> AllowedCredentialIDs;
  TimePoint Expires;
  std::string UserVerification;  // "required" makes the UV flag mandatory; "" leaves it to the browser
  std::string Extensions;        // requested extensions as JSON text; "" for none
  std::vector<int64_t> CredParams;
  std::string Mediation;
};

struct Options {
  std::string JSON;  // {"publicKey":{...}}
  SessionData Session;
};

class RelyingParty {
 public:
  // Refuses a relying-party id that is not "localhost", not an IP address and has no dot, an
  // empty display name or an empty origin.
  static Result<RelyingParty> New(Config config);

  const Config& config() const { return config_; }

  // Creation options for a new credential of user (32-byte challenge, the algorithms of
  // kPublicKeyAlgorithms, the registration time-out), excluding the given credentials.
  Result<Options> BeginRegistration(const User& user, const std::vector<CredentialDescriptor>& exclude,
                                    TimePoint now) const;
  // Checks the browser's answer (the JSON form of a PublicKeyCredential) against the state.
  Result<Credential> FinishRegistration(const User& user, const SessionData& session,
                                        std::string_view body) const;

  // Request options allowing every credential of user.
  Result<Options> BeginLogin(const User& user, TimePoint now) const;
  // Checks the browser's assertion; returns the used credential of user with its new signature
  // counter, clone warning and flags.
  Result<Credential> FinishLogin(const User& user, const SessionData& session, std::string_view body) const;

 private:
  explicit RelyingParty(Config c) : config_(std::move(c)) {}
  Config config_;
};

}  // namespace kamvoral::auth::webauthn
