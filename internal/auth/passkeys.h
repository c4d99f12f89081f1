// Passkeys of profiles: the relying party built for each request from its Host header, the
// pending ceremonies kept in memory between a begin and its finish, and the user handles and
// credentials stored in the database. The ceremonies themselves are operations of LocalAuth
// (auth.h).
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/auth/webauthn.h"
#include "internal/base/result.h"
#include "internal/db/db.h"
#include "internal/http/message.h"
#include "internal/model/records.h"

namespace kamvoral::auth {

inline constexpr std::string_view kRelyingPartyName = "Kamvoral";
// How long a ceremony may take from its begin to its finish.
inline constexpr std::chrono::seconds kCeremonyTimeout{120};
// The name of a passkey registered without a label.
inline constexpr std::string_view kDefaultPasskeyName = "Passkey";

// The relying-party id (the Host header without its port, or all of it when it has none) and
// the one allowed origin ("http://" and the Host header as sent; this server speaks plain HTTP).
std::pair<std::string, std::string> rpIDAndOrigin(const http::Request& req);

// The relying party of a request; error "configure webauthn: ..." when its host is no valid
// relying-party id.
Result<webauthn::RelyingParty> newWebAuthnForRequest(const http::Request& req);

enum class CeremonyKind { Registration = 0, Login = 1 };

struct webauthnCeremony {
  CeremonyKind Kind = CeremonyKind::Registration;
  webauthn::SessionData State;
};

// The pending ceremony of each profile, at most one whatever its kind. Memory only.
class ceremonyStore {
 public:
  // Sets the profile's pending ceremony, replacing any earlier one.
  void put(std::string_view profile_id, CeremonyKind kind, webauthn::SessionData state);
  // Removes and returns the profile's pending ceremony when it is of the given kind. Errors:
  // "no matching passkey ceremony in progress for this profile" (none, or one of the other kind,
  // which stays), "passkey ceremony expired, please try again" (it is gone then).
  Result<webauthn::SessionData> take(std::string_view profile_id, CeremonyKind kind, webauthn::TimePoint now);

 private:
  std::mutex mu_;
  std::map<std::string, webauthnCeremony, std::less<>> pending_;
};

// The user handles and credentials of an owner table, by relying party.
class webauthnStore {
 public:
  webauthnStore(db::DB& db, std::string handle_table, std::string credential_table, std::string owner_column);

  // The owner's user handle under the relying party, created (64 random bytes) on first use.
  Result<std::string> ensureHandle(std::string_view rpid, std::string_view owner);
  // The owner's credentials under the relying party, oldest first.
  Result<std::vector<webauthn::Credential>> loadCredentials(std::string_view rpid, std::string_view owner);
  Status saveCredential(std::string_view rpid, std::string_view owner, const webauthn::Credential& c,
                        std::string_view name);
  // Stores what a login changed: sign count, clone warning, backup state, and the time of use.
  Status touchCredential(std::string_view rpid, const webauthn::Credential& c, model::Time used_at);
  // The owner's passkeys under the relying party as listed to users, oldest first.
  Result<std::vector<model::PasskeySummary>> listCredentials(std::string_view owner, std::string_view rpid);
  // Deletes one passkey of the owner, whatever its relying party; "passkey not found" when the
  // owner has no passkey of that id.
  Status deleteCredential(std::string_view owner, std::string_view passkey_id);
  // Whether the owner has a credential under any relying party.
  Result<bool> hasCredentials(std::string_view owner);

 private:
  db::DB& db_;
  std::string handles_;
  std::string credentials_;
  std::string owner_;
};

// The store of profiles: webauthn_users and webauthn_credentials by profile_id.
webauthnStore localWebAuthnStore(db::DB& db);

// The attestation record of the credential table: a JSON object of standard Base64 texts and
// the algorithm number, keys left out when empty or zero.
std::string EncodeAttestationRecord(const webauthn::CredentialAttestation& a);
Result<webauthn::CredentialAttestation> DecodeAttestationRecord(std::string_view text);

}  // namespace kamvoral::auth
