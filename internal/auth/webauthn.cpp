/*
 * Runs passkey registration and login for a relying party. A begin method draws a random
 * challenge, returns the browser's options as JSON and records in SessionData what the answer has
 * to match; the caller keeps that state and hands it to the matching finish method with the
 * request body. Finishing parses the envelope, checks client data and authenticator data against
 * the session, then either verifies the attestation of a new key or checks a signature with the
 * stored one. Nothing is saved here: the finish methods return a Credential by value, and storing
 * it is up to the caller.
 */
#include "internal/auth/webauthn.h"

#include <arpa/inet.h>

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <openssl/crypto.h>

#include "internal/auth/session.h"
#include "internal/auth/webauthn_attestation.h"
#include "internal/auth/webauthn_cbor.h"
#include "internal/auth/webauthn_cose.h"
#include "internal/base/strings.h"
#include "internal/base/ulid.h"
#include "internal/json/decode.h"
#include "internal/json/writer.h"

namespace kamvoral::auth::webauthn {

namespace {
using Json = json::Doc;

// In bytes, before encoding: 32 bytes are 256 bits, which take 43 base64url characters without
// padding.
constexpr size_t kChallengeLength = 32;

// inet_pton writes 4 bytes for IPv4 and 16 for IPv6, so one 16-byte buffer fits both. This test is
// what lets an id such as "::1", which has no dot, pass RelyingParty::New.
bool IsIPAddress(const std::string& s) {
  unsigned char buf[16];
  return inet_pton(AF_INET, s.c_str(), buf) == 1 || inet_pton(AF_INET6, s.c_str(), buf) == 1;
}

// The sizes are compared first because CRYPTO_memcmp reads a.size() bytes from both sides. Its
// running time does not depend on where the contents differ.
bool Equal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Base64url as browsers send it; trailing padding is tolerated.
Result<std::string> FromB64(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  return DecodeBase64URL(text);
}

// An object member, its key matched without regard to letter case (the last one wins).
const Json* Member(const Json& obj, std::string_view key) {
  // A non-object gives nullptr just as a missing key does, so callers need a single test. The
  // pointer leads into obj and is good only while obj lives unchanged.
  if (!obj.is_object()) return nullptr;
  const Json::object_t& members = obj.get_ref<const Json::object_t&>();
  const auto at = members.Matches(key);
  return at.empty() ? nullptr : &(members.begin() + static_cast<std::ptrdiff_t>(at.back()))->second;
}

// A base64url member decoded; absent or null gives "" unless required.
Result<std::string> BytesMember(const Json& obj, std::string_view key, bool required) {
  const Json* v = Member(obj, key);
  if (v == nullptr || v->is_null()) {
    if (required) return Fail(fmt::format("parse credential: {} missing", key));
    return std::string();
  }
  if (!v->is_string()) return Fail(fmt::format("parse credential: {} is not a string", key));
  auto bytes = FromB64(v->get_ref<const std::string&>());
  if (!bytes) return Fail(fmt::format("parse credential: {} is not base64url", key));
  // An empty value is an error only for a required member. For an optional one it comes back as
  // "", which the rawId and userHandle checks treat as not sent.
  if (required && bytes->empty()) return Fail(fmt::format("parse credential: {} is empty", key));
  return bytes;
}

// Folds an absent member, a null and a non-string into "", which suits values that are compared
// with a fixed text or merely recorded.
std::string TextMember(const Json& obj, std::string_view key) {
  const Json* v = Member(obj, key);
  return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
}

// What every answer of a browser has: the credential id (id and rawId must agree), the type,
// and the response object.
struct Envelope {
  Json doc;
  std::string id;
  // Points into doc, so it must not be used once the envelope that owns the document is gone.
  const Json* response = nullptr;
  std::string attachment;
};

Result<Envelope> ParseEnvelope(std::string_view body) {
  Envelope e;
  auto doc = json::Parse(body);
  // The document moves into the envelope before response is looked up, so that the pointer refers
  // to the document the envelope owns.
  if (doc) e.doc = std::move(*doc);
  if (!doc || !e.doc.is_object()) return Fail("parse credential: body is not a JSON object");
  auto id = BytesMember(e.doc, "id", true);
  if (!id) return tl::unexpected(id.error());
  auto raw = BytesMember(e.doc, "rawId", false);
  if (!raw) return tl::unexpected(raw.error());
  // Compared after decoding, so differing padding alone does not make the two ids disagree.
  if (!raw->empty() && *raw != *id) return Fail("parse credential: id and rawId differ");
  if (TextMember(e.doc, "type") != "public-key") return Fail("parse credential: type is not \"public-key\"");
  e.id = std::move(*id);
  e.response = Member(e.doc, "response");
  if (e.response == nullptr || !e.response->is_object()) return Fail("parse credential: response missing");
  e.attachment = TextMember(e.doc, "authenticatorAttachment");
  return e;
}

// Checks the client data of a ceremony: its type, the challenge of the ceremony, and the origin
// of the relying party, in a frame of that same origin. Returns its SHA-256.
Result<std::string> CheckClientData(std::string_view raw, std::string_view want_type, const SessionData& s,
                                    const Config& c) {
  // The bytes are parsed only for the checks; the hash at the end is taken over raw as received,
  // because re-serialised JSON could differ in spacing or key order and would no longer fit the
  // signature.
  auto parsed = json::Parse(raw);
  if (!parsed || !parsed->is_object()) return Fail("client data: not a JSON object");
  const Json& cd = *parsed;
  auto field = [&](const char* key) -> std::string {
    auto it = cd.find(key);
    return it != cd.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  std::string type = field("type");
  if (type != want_type) return Fail(fmt::format("client data: type \"{}\" is not \"{}\"", type, want_type));
  auto got = FromB64(field("challenge"));
  auto want = FromB64(s.Challenge);
  // An empty expected challenge is refused outright; otherwise a session without a challenge would
  // match client data whose challenge is absent, since field() turns that into "".
  if (!got || !want || want->empty() || !Equal(*got, *want)) return Fail("client data: challenge does not match");
  std::string origin = field("origin");
  if (origin != c.RPOrigin) {
    return Fail(fmt::format("client data: origin \"{}\" is not \"{}\"", origin, c.RPOrigin));
  }
  if (auto it = cd.find("crossOrigin"); it != cd.end() && it->is_boolean() && it->get<bool>()) {
    return Fail("client data: made in a cross-origin frame");
  }
  // topOrigin is optional and passes when it names the relying party's own origin.
  if (auto it = cd.find("topOrigin"); it != cd.end() && it->is_string() && it->get<std::string>() != c.RPOrigin) {
    return Fail("client data: made in a cross-origin frame");
  }
  return SHA256(raw);
}

// The checks both ceremonies make of authenticator data.
Status CheckAuthData(const AuthData& d, const SessionData& s) {
  // The authenticator sends only a hash of the relying party id, so the id recorded at the begin
  // is hashed for the comparison. This ties the answer to the id the ceremony started with, not to
  // the current configuration.
  if (!Equal(d.RPIDHash, SHA256(s.RelyingPartyID))) return Fail("authenticator data: relying party id hash does not match");
  if (!d.Flags.UserPresent) return Fail("authenticator data: user not present");
  // Only the exact text "required" enforces the flag; with another value the answer passes without
  // it.
  if (s.UserVerification == "required" && !d.Flags.UserVerified) {
    return Fail("authenticator data: user not verified");
  }
  // The state bit means something only for a credential that can be backed up, so a flag byte with
  // bit 4 set and bit 3 clear contradicts itself.
  if (d.Flags.BackupState && !d.Flags.BackupEligible) {
    return Fail("authenticator data: backed up but not backup eligible");
  }
  return Ok();
}

std::string NewChallenge() {
  std::string raw(kChallengeLength, '\0');
  RandomBytes(raw.data(), raw.size());
  return EncodeBase64URL(raw);
}

void WriteDescriptors(json::Writer& w, std::string_view key, const std::vector<CredentialDescriptor>& list) {
  w.Key(key).BeginArray();
  for (const CredentialDescriptor& d : list) {
    w.BeginObject().Field("type", "public-key").Field("id", EncodeBase64URL(d.ID));
    // The member is left out, not written as an empty list, when no transports are known for the
    // credential.
    if (!d.Transports.empty()) {
      w.Key("transports").BeginArray();
      for (const std::string& t : d.Transports) w.String(t);
      w.EndArray();
    }
    w.EndObject();
  }
  w.EndArray();
}
}  // namespace

// Raw keeps the whole byte because ParseAuthData tests further bits in it that have no field here.
// For example 0x05 has bits 0 and 2 set, giving UserPresent and UserVerified, with both backup
// flags false.
CredentialFlags CredentialFlags::FromByte(uint8_t b) {
  CredentialFlags f;
  f.Raw = b;
  f.UserPresent = b & kFlagUserPresent;
  f.UserVerified = b & kFlagUserVerified;
  f.BackupEligible = b & kFlagBackupEligible;
  f.BackupState = b & kFlagBackupState;
  return f;
}

Result<RelyingParty> RelyingParty::New(Config config) {
  const std::string& id = config.RPID;
  if (id != "localhost" && !IsIPAddress(id) && id.find('.') == std::string::npos) {
    return Fail(fmt::format("relying party id \"{}\" is not a valid domain", id));
  }
  if (config.RPDisplayName.empty()) return Fail("relying party display name is empty");
  if (config.RPOrigin.empty()) return Fail("relying party origin is empty");
  return RelyingParty(std::move(config));
}

Result<Options> RelyingParty::BeginRegistration(const User& user, const std::vector<CredentialDescriptor>& exclude,
                                                TimePoint now) const {
  if (user.ID.empty()) return Fail("user handle is empty");
  Options o;
  o.Session.Challenge = NewChallenge();
  o.Session.RelyingPartyID = config_.RPID;
  o.Session.UserID = user.ID;
  o.Session.Expires = now + config_.RegistrationTimeout;
  // Records what was offered, so that FinishRegistration judges the key against this ceremony's
  // list.
  o.Session.CredParams.assign(kPublicKeyAlgorithms.begin(), kPublicKeyAlgorithms.end());

  json::Writer w;
  w.BeginObject().Key("publicKey").BeginObject();
  w.Key("rp").BeginObject().Field("name", config_.RPDisplayName).Field("id", config_.RPID).EndObject();
  w.Key("user").BeginObject().Field("name", user.Name).Field("displayName", user.DisplayName)
      .Field("id", EncodeBase64URL(user.ID)).EndObject();
  w.Field("challenge", o.Session.Challenge);
  w.Key("pubKeyCredParams").BeginArray();
  for (int64_t alg : kPublicKeyAlgorithms) w.BeginObject().Field("type", "public-key").Field("alg", alg).EndObject();
  w.EndArray();
  // In milliseconds, 120000 by default, and the same duration that sets Session.Expires.
  w.Field("timeout", static_cast<int64_t>(config_.RegistrationTimeout.count()));
  if (!exclude.empty()) WriteDescriptors(w, "excludeCredentials", exclude);
  w.EndObject().EndObject();
  o.JSON = w.Str();
  return o;
}

Result<Credential> RelyingParty::FinishRegistration(const User& user, const SessionData& session,
                                                    std::string_view body) const {
  // The session must belong to the account that is finishing; otherwise one account's ceremony
  // could add a key to another.
  if (!Equal(session.UserID, user.ID)) return Fail("user does not match the ceremony");
  auto env = ParseEnvelope(body);
  if (!env) return tl::unexpected(env.error());
  auto client_data = BytesMember(*env->response, "clientDataJSON", true);
  if (!client_data) return tl::unexpected(client_data.error());
  auto object = BytesMember(*env->response, "attestationObject", true);
  if (!object) return tl::unexpected(object.error());

  // The type "webauthn.create" keeps an answer made for a login from being used as a registration.
  auto hash = CheckClientData(*client_data, "webauthn.create", session, config_);
  if (!hash) return tl::unexpected(hash.error());

  auto att = DecodeCBOR(*object);
  if (!att) return Wrap("attestation object", att.error());
  auto fmt_item = MapGet(att->get(), "fmt");
  auto stmt_item = MapGet(att->get(), "attStmt");
  auto auth_item = MapGet(att->get(), "authData");
  if (!fmt_item || !stmt_item || !auth_item) return Fail("attestation object: not a map of fmt, attStmt, authData");
  auto format = CborText(*fmt_item);
  auto auth_raw = CborBytes(*auth_item);
  // MapGet reports an absent key as a null item, not as an error, so the statement needs its own
  // null test after the lookups succeeded.
  if (!format || !auth_raw || *stmt_item == nullptr) return Fail("attestation object: fmt, attStmt or authData missing");

  auto auth = ParseAuthData(*auth_raw);
  if (!auth) return tl::unexpected(auth.error());
  if (auto st = CheckAuthData(*auth, session); !st) return tl::unexpected(st.error());
  if (!auth->HasAttestedCredential) return Fail("authenticator data: no attested credential");
  // The envelope's id lies outside the authenticator data, so it has to agree with the one inside.
  // The credential returned below takes its id from the authenticator data.
  if (!Equal(auth->CredentialID, env->id)) return Fail("authenticator data: credential id differs from the answer's id");

  auto key = COSEKey::Parse(auth->PublicKey);
  if (!key) return tl::unexpected(key.error());
  // A key that parses is not enough: its algorithm must be among those the session offered.
  if (std::find(session.CredParams.begin(), session.CredParams.end(), key->Algorithm()) == session.CredParams.end()) {
    return Fail(fmt::format("public key algorithm {} was not offered", key->Algorithm()));
  }

  // parsed and key point at locals of this method, so the input is valid only for the call below.
  AttestationInput in;
  in.format = *format;
  in.statement = *stmt_item;
  in.auth_data = *auth_raw;
  in.client_data_hash = *hash;
  in.parsed = &*auth;
  in.key = &*key;
  auto type = VerifyAttestation(in);
  if (!type) return tl::unexpected(type.error());

  Credential c;
  c.ID = auth->CredentialID;
  c.PublicKey = auth->PublicKey;
  c.AttestationType = *type;
  c.AttestationFormat = *format;
  // Transports are optional: entries that are not strings are skipped, and a missing or non-array
  // member leaves the list empty.
  if (const Json* t = Member(*env->response, "transports"); t != nullptr && t->is_array()) {
    for (const Json& v : *t) {
      if (v.is_string()) c.Transports.push_back(v.get<std::string>());
    }
  }
  c.Flags = auth->Flags;
  c.Authenticator.AAGUID = auth->AAGUID;
  c.Authenticator.SignCount = auth->SignCount;
  c.Authenticator.Attachment = env->attachment;
  c.Attestation.ClientDataJSON = *client_data;
  c.Attestation.ClientDataHash = *hash;
  c.Attestation.AuthenticatorData = *auth_raw;
  c.Attestation.PublicKeyAlgorithm = key->Algorithm();
  c.Attestation.Object = *object;
  return c;
}

Result<Options> RelyingParty::BeginLogin(const User& user, TimePoint now) const {
  // Refusing here also keeps AllowedCredentialIDs non-empty for sessions made by this method,
  // which matters because FinishLogin reads an empty list as no restriction.
  if (user.Credentials.empty()) return Fail("user has no credentials");
  Options o;
  o.Session.Challenge = NewChallenge();
  o.Session.RelyingPartyID = config_.RPID;
  o.Session.UserID = user.ID;
  o.Session.Expires = now + config_.LoginTimeout;
  std::vector<CredentialDescriptor> allow;
  for (const Credential& c : user.Credentials) {
    o.Session.AllowedCredentialIDs.push_back(c.ID);
    allow.push_back({c.ID, c.Transports});
  }

  json::Writer w;
  w.BeginObject().Key("publicKey").BeginObject();
  w.Field("challenge", o.Session.Challenge);
  w.Field("timeout", static_cast<int64_t>(config_.LoginTimeout.count()));
  w.Field("rpId", config_.RPID);
  WriteDescriptors(w, "allowCredentials", allow);
  w.EndObject().EndObject();
  o.JSON = w.Str();
  return o;
}

Result<Credential> RelyingParty::FinishLogin(const User& user, const SessionData& session,
                                             std::string_view body) const {
  if (!Equal(session.UserID, user.ID)) return Fail("user does not match the ceremony");
  auto env = ParseEnvelope(body);
  if (!env) return tl::unexpected(env.error());
  if (!session.AllowedCredentialIDs.empty() &&
      std::none_of(session.AllowedCredentialIDs.begin(), session.AllowedCredentialIDs.end(),
                   [&](const std::string& id) { return Equal(id, env->id); })) {
    return Fail("credential is not allowed in this ceremony");
  }
  auto handle = BytesMember(*env->response, "userHandle", false);
  if (!handle) return tl::unexpected(handle.error());
  // The handle is optional in an answer; when sent, it must name the same account.
  if (!handle->empty() && !Equal(*handle, user.ID)) return Fail("user handle does not match");
  // The allowed list dates from the begin, while this searches the credentials as passed in now,
  // so a credential removed in between is refused.
  auto stored = std::find_if(user.Credentials.begin(), user.Credentials.end(),
                             [&](const Credential& c) { return Equal(c.ID, env->id); });
  if (stored == user.Credentials.end()) return Fail("credential is not registered for this user");

  auto client_data = BytesMember(*env->response, "clientDataJSON", true);
  if (!client_data) return tl::unexpected(client_data.error());
  auto auth_raw = BytesMember(*env->response, "authenticatorData", true);
  if (!auth_raw) return tl::unexpected(auth_raw.error());
  auto sig = BytesMember(*env->response, "signature", true);
  if (!sig) return tl::unexpected(sig.error());

  auto hash = CheckClientData(*client_data, "webauthn.get", session, config_);
  if (!hash) return tl::unexpected(hash.error());
  auto auth = ParseAuthData(*auth_raw);
  if (!auth) return tl::unexpected(auth.error());
  if (auto st = CheckAuthData(*auth, session); !st) return tl::unexpected(st.error());
  // Whether a credential can be backed up is fixed when it is created, so a change means the data
  // does not describe the stored credential. BackupState may change and is taken over below.
  if (auth->Flags.BackupEligible != stored->Flags.BackupEligible) {
    return Fail("authenticator data: backup eligibility changed");
  }

  auto key = COSEKey::Parse(stored->PublicKey);
  if (!key) return Wrap("stored public key", key.error());
  // The authenticator signs its data followed by the SHA-256 of the client data, so the order
  // matters and both parts must be the bytes as received, not rebuilt from parsed fields.
  if (auto st = key->Verify(*auth_raw + *hash, *sig); !st) return tl::unexpected(st.error());

  // Works on a copy, since user is const; the caller must save the result for the new counter and
  // flags to count next time. A CloneWarning already set is carried along, as nothing here clears
  // it.
  Credential c = *stored;
  uint32_t before = c.Authenticator.SignCount;
  uint32_t now = auth->SignCount;
  // Two zeros mean an authenticator without a counter and raise no warning. Otherwise the count
  // must grow: stored 5 and received 6 stores 6, while received 5 or 0 sets the warning and keeps
  // 5. The login itself still succeeds, so acting on the warning is left to the caller.
  if ((now != 0 || before != 0) && now <= before) {
    // The counter did not move forward: remember it, and keep the higher stored count.
    c.Authenticator.CloneWarning = true;
  } else {
    c.Authenticator.SignCount = now;
  }
  c.Flags = auth->Flags;
  return c;
}

}  // namespace kamvoral::auth::webauthn
