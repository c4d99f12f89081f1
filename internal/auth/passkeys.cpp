/*
 * Carries a passkey ceremony from its begin to its finish and stores what comes out of it. A begin
 * builds the relying party from the Host header, reads profile, handle and credentials from the
 * database, and parks the challenge in the ceremony store. The finish takes that state out before
 * anything else, rebuilds the relying party from its own request, has it check the browser's
 * answer, and then writes the credential row. Handles and credentials are looked up by
 * relying-party id and owner together, so a login finds the passkeys registered under the host it
 * names, while deletion and the check for any passkey go by owner alone.
 */
#include "internal/auth/passkeys.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/auth/auth.h"
#include "internal/auth/profiles.h"
#include "internal/base/strings.h"
#include "internal/base/ulid.h"
#include "internal/json/writer.h"
#include "internal/model/date.h"
#include "internal/settings/secrets.h"

namespace kamvoral::auth {

namespace {
// 64 bytes is the longest user handle WebAuthn permits.
constexpr size_t kHandleLength = 64;
// One text covers both a missing ceremony and one of the other kind; passkeys_test.cpp compares it
// word for word.
constexpr std::string_view kNoCeremony = "no matching passkey ceremony in progress for this profile";

// The host of a Host header value without its port, as "host:port" and "[v6]:port" write it;
// the whole value when it carries no port.
std::string HostWithoutPort(std::string_view h) {
  // A leading bracket marks an IPv6 literal, whose own colons separate no port. In "[::1]:8080"
  // the bracket closes at index 4 and the colon follows at 5, so the result is "::1", without
  // brackets.
  if (!h.empty() && h.front() == '[') {
    size_t end = h.find(']');
    // The size test must come before h[end + 1], because the bracket may be the last character.
    if (end != std::string_view::npos && end + 1 < h.size() && h[end + 1] == ':' &&
        h.find(':', end + 2) == std::string_view::npos) {
      return std::string(h.substr(1, end - 1));
    }
    // No port after the bracket, as in "[::1]": the value stays whole, brackets included.
    return std::string(h);
  }
  // Exactly one colon separates a port: "localhost:8080" is cut at index 9. Two or more, as in
  // "::1", mean a bare IPv6 address, which must not be cut.
  size_t colon = h.find(':');
  if (colon != std::string_view::npos && h.find(':', colon + 1) == std::string_view::npos) {
    return std::string(h.substr(0, colon));
  }
  return std::string(h);
}

// Leaves Credentials empty. Both begins and the login finish fill them in afterwards; the
// registration finish passes the user without them.
webauthn::User UserOf(const model::Profile& p, std::string handle) {
  webauthn::User u;
  u.ID = std::move(handle);
  u.Name = p.Name;
  u.DisplayName = p.Name;
  return u;
}

// The text for the transport column, such as "internal,hybrid". loadCredentials splits it at the
// commas again, so an entry must not contain one. No transports give an empty text.
std::string JoinTransports(const std::vector<std::string>& t) {
  std::string out;
  for (const std::string& s : t) {
    if (!out.empty()) out += ',';
    out += s;
  }
  return out;
}
}  // namespace

// WebAuthn ties a passkey to a host without its port, but the origin a browser reports includes
// any non-default port. Both values therefore come from the same header, and only the first is
// shortened.
std::pair<std::string, std::string> rpIDAndOrigin(const http::Request& req) {
  std::string host(req.Header("Host"));
  return {HostWithoutPort(host), "http://" + host};
}

Result<webauthn::RelyingParty> newWebAuthnForRequest(const http::Request& req) {
  auto [id, origin] = rpIDAndOrigin(req);
  webauthn::Config c;
  c.RPID = std::move(id);
  c.RPDisplayName = std::string(kRelyingPartyName);
  c.RPOrigin = std::move(origin);
  c.RegistrationTimeout = kCeremonyTimeout;
  c.LoginTimeout = kCeremonyTimeout;
  // New checks the id. A host such as "myhost" is refused here, so both ceremonies end before they
  // touch the database.
  auto rp = webauthn::RelyingParty::New(std::move(c));
  if (!rp) return Wrap("configure webauthn", rp.error());
  return rp;
}

// ---- ceremony store ----

void ceremonyStore::put(std::string_view profile_id, CeremonyKind kind, webauthn::SessionData state) {
  std::lock_guard lock(mu_);
  // Must overwrite: a plain insert would keep the older challenge, and the answer to the options
  // just sent could never match it.
  pending_.insert_or_assign(std::string(profile_id), webauthnCeremony{kind, std::move(state)});
}

Result<webauthn::SessionData> ceremonyStore::take(std::string_view profile_id, CeremonyKind kind,
                                                  webauthn::TimePoint now) {
  webauthn::SessionData state;
  {
    // The lock covers the map work alone; the expiry test below runs on state this call already
    // owns.
    std::lock_guard lock(mu_);
    auto it = pending_.find(profile_id);
    // A wrong kind returns before the erase, so a stray login finish does not destroy a
    // registration in progress.
    if (it == pending_.end() || it->second.Kind != kind) return Fail(std::string(kNoCeremony));
    state = std::move(it->second.State);
    // Erased under the same lock as the lookup and before anyone verifies the answer. Two finishes
    // arriving together cannot both get the challenge, and an expired one cannot be tried twice.
    pending_.erase(it);
  }
  // The end itself still counts: with Expires at second 120, a finish at 120 passes and one at 121
  // fails.
  if (state.Expires < now) return Fail("passkey ceremony expired, please try again");
  return state;
}

// ---- credential store ----

webauthnStore::webauthnStore(db::DB& db, std::string handle_table, std::string credential_table,
                             std::string owner_column)
    : db_(db), handles_(std::move(handle_table)), credentials_(std::move(credential_table)),
      owner_(std::move(owner_column)) {}

// These names are formatted into the SQL text, since placeholders bind values and not identifiers.
// They must stay constants of the code and never come from a request. The store keeps a reference
// to db, which has to outlive it.
webauthnStore localWebAuthnStore(db::DB& db) {
  return webauthnStore(db, "webauthn_users", "webauthn_credentials", "profile_id");
}

// The handle has to stay the same once made: authenticators keep it with the passkey, and a login
// whose handle differs is refused. So it is looked up first and created only when no row exists.
Result<std::string> webauthnStore::ensureHandle(std::string_view rpid, std::string_view owner) {
  auto row = db_.QueryRow(fmt::format("SELECT handle FROM {} WHERE rpid = ? AND {} = ?", handles_, owner_),
                          {rpid, owner});
  if (row) return row->Blob(0);
  // Only a missing row leads to a new handle. Any other failure must end here, or a read error
  // would be taken for a first use.
  if (!db::IsNoRows(row.error())) return Wrap("lookup webauthn handle", row.error());
  std::string handle(kHandleLength, '\0');
  RandomBytes(handle.data(), handle.size());  // aborts rather than fail
  auto ins = db_.Exec(fmt::format("INSERT INTO {} (id, rpid, {}, handle) VALUES (?, ?, ?, ?)", handles_, owner_),
                      {NewULID(), rpid, owner, db::BlobView{handle}});
  if (!ins) return Wrap("create webauthn handle", ins.error());
  return handle;
}

// Columns are read by position, so the SELECT list and the indexes 0 to 10 below must change
// together.
Result<std::vector<webauthn::Credential>> webauthnStore::loadCredentials(std::string_view rpid,
                                                                         std::string_view owner) {
  auto rows = db_.Query(
      fmt::format("SELECT credential_id, aaguid, public_key, attestation_type, attestation_format, attestation, "
                  "transport, sign_count, clone_warning, attachment, flags FROM {} "
                  "WHERE rpid = ? AND {} = ? ORDER BY created_at, id",
                  credentials_, owner_),
      {rpid, owner});
  if (!rows) return Wrap("load webauthn credentials", rows.error());
  std::vector<webauthn::Credential> out;
  out.reserve(rows->size());
  for (const db::Row& r : *rows) {
    if (r.size() != 11) return Fail("scan webauthn credential: unexpected columns");
    webauthn::Credential c;
    c.ID = r.Blob(0);
    c.Authenticator.AAGUID = r.Blob(1);
    c.PublicKey = r.Blob(2);
    c.AttestationType = r.Text(3);
    c.AttestationFormat = r.Text(4);
    // An empty column leaves the attestation at its defaults. A record that does not decode fails
    // the whole load, not just this credential.
    if (const std::string& att = r.Blob(5); !att.empty()) {
      auto a = DecodeAttestationRecord(att);
      if (!a) return Wrap("decode webauthn attestation", a.error());
      c.Attestation = std::move(*a);
    }
    if (const std::string& t = r.Text(6); !t.empty()) {
      for (std::string_view part : str::Split(t, ',')) c.Transports.emplace_back(part);
    }
    // saveCredential and touchCredential widen a 32-bit counter to 64 bits for the column, so
    // narrowing it here loses nothing they wrote.
    c.Authenticator.SignCount = static_cast<uint32_t>(r.Int(7));
    c.Authenticator.CloneWarning = r.Int(8) != 0;
    c.Authenticator.Attachment = r.Text(9);
    // All flags come from the raw byte; the separate columns for presence, verification and backup
    // are not read here.
    c.Flags = webauthn::CredentialFlags::FromByte(static_cast<uint8_t>(r.Int(10)));
    out.push_back(std::move(c));
  }
  return out;
}

// The 19 columns, placeholders and values must keep the same order. created_at is left to the
// table, and last_used_at stays null until touchCredential sets it.
Status webauthnStore::saveCredential(std::string_view rpid, std::string_view owner, const webauthn::Credential& c,
                                     std::string_view name) {
  std::string attestation = EncodeAttestationRecord(c.Attestation);
  std::string transport = JoinTransports(c.Transports);
  const webauthn::CredentialFlags& f = c.Flags;
  auto ins = db_.Exec(
      fmt::format("INSERT INTO {} (id, rpid, {}, credential_id, aaguid, public_key, attestation_type, "
                  "attestation_format, attestation, transport, sign_count, clone_warning, attachment, flags, "
                  "present, verified, backup_eligible, backup_state, name) "
                  "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                  credentials_, owner_),
      {NewULID(), rpid, owner, db::BlobView{c.ID}, db::BlobView{c.Authenticator.AAGUID}, db::BlobView{c.PublicKey},
       c.AttestationType, c.AttestationFormat, db::BlobView{attestation}, transport,
       static_cast<int64_t>(c.Authenticator.SignCount), c.Authenticator.CloneWarning ? 1 : 0,
       c.Authenticator.Attachment, static_cast<int>(f.Raw), f.UserPresent ? 1 : 0, f.UserVerified ? 1 : 0,
       f.BackupEligible ? 1 : 0, f.BackupState ? 1 : 0, name});
  // A credential id that is already stored ends up here through the table's UNIQUE constraint, so
  // registering the same credential twice fails instead of adding a row.
  if (!ins) return Wrap("save webauthn credential", ins.error());
  return Ok();
}

// Finds the row by relying party and credential id without the owner; FinishPasskeyLogin has
// already matched the credential against the profile's own.
Status webauthnStore::touchCredential(std::string_view rpid, const webauthn::Credential& c, model::Time used_at) {
  auto upd = db_.Exec(
      fmt::format("UPDATE {} SET sign_count = ?, clone_warning = ?, backup_state = ?, last_used_at = ? "
                  "WHERE rpid = ? AND credential_id = ?",
                  credentials_),
      {static_cast<int64_t>(c.Authenticator.SignCount), c.Authenticator.CloneWarning ? 1 : 0,
       c.Flags.BackupState ? 1 : 0, model::FormatTime(used_at), rpid, db::BlobView{c.ID}});
  if (!upd) return Wrap("update webauthn credential", upd.error());
  return Ok();
}

// Takes owner before rpid, the reverse of loadCredentials. Both are string views, so swapped
// arguments compile and simply match no row.
Result<std::vector<model::PasskeySummary>> webauthnStore::listCredentials(std::string_view owner,
                                                                         std::string_view rpid) {
  auto rows = db_.Query(fmt::format("SELECT id, name, created_at, last_used_at FROM {} "
                                    "WHERE rpid = ? AND {} = ? ORDER BY created_at, id",
                                    credentials_, owner_),
                        {rpid, owner});
  if (!rows) return Wrap("list passkeys", rows.error());
  std::vector<model::PasskeySummary> out;
  for (const db::Row& r : *rows) {
    model::PasskeySummary s;
    s.ID = r.Text(0);
    s.Name = r.Text(1);
    auto created = model::ParseTime(r.Text(2));
    // One unreadable time fails the whole list rather than dropping the passkey from it unnoticed.
    if (!created) return Fail(fmt::format("scan passkey: invalid created_at \"{}\"", r.Text(2)));
    s.CreatedAt = *created;
    // Null means the passkey has not been used to log in yet; LastUsedAt then stays unset.
    if (auto used = r.OptText(3)) {
      auto t = model::ParseTime(*used);
      if (!t) return Fail(fmt::format("scan passkey: invalid last_used_at \"{}\"", *used));
      s.LastUsedAt = *t;
    }
    out.push_back(std::move(s));
  }
  return out;
}

Status webauthnStore::deleteCredential(std::string_view owner, std::string_view passkey_id) {
  auto del = db_.Exec(fmt::format("DELETE FROM {} WHERE id = ? AND {} = ?", credentials_, owner_), {passkey_id, owner});
  if (!del) return Wrap("delete passkey", del.error());
  // The owner is part of the WHERE clause, so another profile's passkey id changes no row and gets
  // the same answer as an id that does not exist.
  if (del->changes == 0) return Fail("passkey not found", "not_found");
  return Ok();
}

Result<bool> webauthnStore::hasCredentials(std::string_view owner) {
  // EXISTS yields one row, 0 or 1, even for an owner without passkeys. Unlike in ensureHandle, a
  // missing row is therefore no normal outcome and needs no case of its own.
  auto row = db_.QueryRow(fmt::format("SELECT EXISTS (SELECT 1 FROM {} WHERE {} = ?)", credentials_, owner_), {owner});
  if (!row) return Wrap("check passkeys", row.error());
  return row->Int(0) != 0;
}

// ---- attestation record ----

std::string EncodeAttestationRecord(const webauthn::CredentialAttestation& a) {
  json::Writer w;
  w.BeginObject();
  // Base64, because these fields are raw bytes and JSON strings must be valid Unicode text.
  if (!a.ClientDataJSON.empty()) w.Field("clientDataJSON", settings::EncodeBase64(a.ClientDataJSON));
  if (!a.ClientDataHash.empty()) w.Field("clientDataHash", settings::EncodeBase64(a.ClientDataHash));
  if (!a.AuthenticatorData.empty()) w.Field("authenticatorData", settings::EncodeBase64(a.AuthenticatorData));
  if (a.PublicKeyAlgorithm != 0) w.Field("publicKeyAlgorithm", a.PublicKeyAlgorithm);
  if (!a.Object.empty()) w.Field("object", settings::EncodeBase64(a.Object));
  w.EndObject();
  return w.Str();
}

Result<webauthn::CredentialAttestation> DecodeAttestationRecord(std::string_view text) {
  // The last argument turns exceptions off: malformed text gives a discarded value, which the next
  // line turns into an error.
  auto doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return Fail("not a JSON object");
  webauthn::CredentialAttestation a;
  // A missing or null key leaves the field empty, which mirrors the encoder leaving empty fields
  // out. A value of another type or bad Base64 is an error that names the key.
  auto bytes = [&](const char* key, std::string& out) -> Status {
    auto it = doc.find(key);
    if (it == doc.end() || it->is_null()) return Ok();
    if (!it->is_string()) return Fail(fmt::format("{} is not a string", key));
    auto b = settings::DecodeBase64(it->get<std::string>());
    if (!b) return Wrap(key, b.error());
    out = std::move(*b);
    return Ok();
  };
  for (auto [key, out] : {std::pair{"clientDataJSON", &a.ClientDataJSON}, std::pair{"clientDataHash", &a.ClientDataHash},
                          std::pair{"authenticatorData", &a.AuthenticatorData}, std::pair{"object", &a.Object}}) {
    if (auto st = bytes(key, *out); !st) return tl::unexpected(st.error());
  }
  if (auto it = doc.find("publicKeyAlgorithm"); it != doc.end() && !it->is_null()) {
    // The number is not converted from other forms: "-7" as a string or 7.5 is refused.
    if (!it->is_number_integer()) return Fail("publicKeyAlgorithm is not an integer");
    a.PublicKeyAlgorithm = it->get<int64_t>();
  }
  return a;
}

// ---- the ceremonies of LocalAuth ----

Result<std::string> LocalAuth::ensureWebAuthnHandle(std::string_view rpid, std::string_view profile_id) {
  return localWebAuthnStore(*db_).ensureHandle(rpid, profile_id);
}

Result<std::vector<webauthn::Credential>> LocalAuth::loadWebAuthnCredentials(std::string_view rpid,
                                                                             std::string_view profile_id) {
  return localWebAuthnStore(*db_).loadCredentials(rpid, profile_id);
}

// The ceremony is stored last, so a begin that fails leaves an earlier pending ceremony in place.
// A user handle created on the way remains and is used again next time.
Result<std::string> LocalAuth::BeginPasskeyRegistration(std::string_view profile_id, const http::Request& req) {
  auto rp = newWebAuthnForRequest(req);
  if (!rp) return tl::unexpected(rp.error());
  auto profile = getProfile(*db_, profile_id);
  if (!profile) return Wrap("begin passkey registration", profile.error());
  // A reference into rp, which must stay alive and unmoved as long as rpid is used.
  const std::string& rpid = rp->config().RPID;
  auto handle = ensureWebAuthnHandle(rpid, profile_id);
  if (!handle) return tl::unexpected(handle.error());
  auto creds = loadWebAuthnCredentials(rpid, profile_id);
  if (!creds) return tl::unexpected(creds.error());
  // Tells the authenticator which passkeys the profile already has here, so that it does not make
  // another on the same device. The ids are copied because creds is moved into the user below.
  std::vector<webauthn::CredentialDescriptor> exclude;
  for (const webauthn::Credential& c : *creds) exclude.push_back({c.ID, c.Transports});
  webauthn::User user = UserOf(*profile, std::move(*handle));
  user.Credentials = std::move(*creds);
  auto begin = rp->BeginRegistration(user, exclude, Now());
  if (!begin) return Wrap("begin passkey registration", begin.error());
  ceremonies_.put(profile_id, CeremonyKind::Registration, std::move(begin->Session));
  return std::move(begin->JSON);
}

Status LocalAuth::FinishPasskeyRegistration(std::string_view profile_id, std::string_view label,
                                            const http::Request& req) {
  // Taken before any other step, so every later failure, even a database error, uses up the
  // challenge and the browser has to begin again.
  auto state = ceremonies_.take(profile_id, CeremonyKind::Registration, Now());
  if (!state) return tl::unexpected(state.error());
  auto rp = newWebAuthnForRequest(req);
  if (!rp) return tl::unexpected(rp.error());
  auto profile = getProfile(*db_, profile_id);
  if (!profile) return Wrap("finish passkey registration", profile.error());
  const std::string& rpid = rp->config().RPID;
  // Returns the handle stored by the begin, provided both requests name the same host.
  auto handle = ensureWebAuthnHandle(rpid, profile_id);
  if (!handle) return tl::unexpected(handle.error());
  auto cred = rp->FinishRegistration(UserOf(*profile, std::move(*handle)), *state, req.body);
  if (!cred) return Wrap("finish passkey registration", cred.error());
  std::string_view name = label.empty() ? kDefaultPasskeyName : label;
  return localWebAuthnStore(*db_).saveCredential(rpid, profile_id, *cred, name);
}

Result<std::string> LocalAuth::BeginPasskeyLogin(std::string_view profile_id, const http::Request& req) {
  auto rp = newWebAuthnForRequest(req);
  if (!rp) return tl::unexpected(rp.error());
  auto profile = getProfile(*db_, profile_id);
  if (!profile) return Wrap("begin passkey login", profile.error());
  const std::string& rpid = rp->config().RPID;
  // The credentials first: this route needs no session, and a request naming a host without
  // passkeys must not leave a user handle behind.
  auto creds = loadWebAuthnCredentials(rpid, profile_id);
  if (!creds) return tl::unexpected(creds.error());
  if (creds->empty()) return Fail("no passkeys registered for this profile");
  auto handle = ensureWebAuthnHandle(rpid, profile_id);
  if (!handle) return tl::unexpected(handle.error());
  webauthn::User user = UserOf(*profile, std::move(*handle));
  user.Credentials = std::move(*creds);
  auto begin = rp->BeginLogin(user, Now());
  if (!begin) return Wrap("begin passkey login", begin.error());
  // Also displaces a registration the profile had pending, because the store holds one ceremony
  // per profile.
  ceremonies_.put(profile_id, CeremonyKind::Login, std::move(begin->Session));
  return std::move(begin->JSON);
}

Result<bool> LocalAuth::FinishPasskeyLogin(std::string_view profile_id, const http::Request& req) {
  auto state = ceremonies_.take(profile_id, CeremonyKind::Login, Now());
  if (!state) return tl::unexpected(state.error());
  auto rp = newWebAuthnForRequest(req);
  if (!rp) return tl::unexpected(rp.error());
  auto profile = getProfile(*db_, profile_id);
  if (!profile) return Wrap("finish passkey login", profile.error());
  const std::string& rpid = rp->config().RPID;
  auto handle = ensureWebAuthnHandle(rpid, profile_id);
  if (!handle) return tl::unexpected(handle.error());
  // Read again rather than carried over from the begin, so a passkey deleted in between is no
  // longer among the user's credentials.
  auto creds = loadWebAuthnCredentials(rpid, profile_id);
  if (!creds) return tl::unexpected(creds.error());
  webauthn::User user = UserOf(*profile, std::move(*handle));
  user.Credentials = std::move(*creds);
  auto used = rp->FinishLogin(user, *state, req.body);
  if (!used) return Wrap("finish passkey login", used.error());
  // The returned credential carries the new counter and clone warning. If they cannot be stored
  // the login fails too, since the next login compares against the stored counter.
  if (auto st = localWebAuthnStore(*db_).touchCredential(rpid, *used, model::Time::FromSysTime(Now())); !st) {
    return tl::unexpected(st.error());
  }
  // Refusals come back as errors, so false is never returned.
  return true;
}

Result<std::vector<model::PasskeySummary>> LocalAuth::ListPasskeys(std::string_view profile_id,
                                                                   const http::Request& req) {
  // Uses the host directly without building a relying party, so a host that could not be one is no
  // error here; the query just finds nothing.
  return localWebAuthnStore(*db_).listCredentials(profile_id, rpIDAndOrigin(req).first);
}

Status LocalAuth::DeletePasskey(std::string_view profile_id, std::string_view passkey_id) {
  // One transaction: the passkey is gone and the profile's earlier sessions have ended, or
  // neither.
  return db_->Tx([&](db::Conn&) -> Status {
    // An unknown id returns before EndSessions, so a failed delete logs nobody out.
    if (auto st = localWebAuthnStore(*db_).deleteCredential(profile_id, passkey_id); !st) return st;
    return EndSessions(profile_id);
  });
}

}  // namespace kamvoral::auth
