/*
 * Decides which profile a request runs as and whether it must log in first. The middleware picks
 * the profile by cookie, checks its session, and then serves the request, falls back to an
 * unprotected profile, lets a login route through or answers with the login page. Profiles and
 * session generations are read together by loadFront and reached through front_, which the request
 * path uses instead of querying them itself. A session cookie holds the profile ID, the time of
 * issue and the generation; changing a password renews the stored generation, so cookies issued
 * earlier stop matching. A caller that wants its browser to stay logged in must issue a new
 * session after the renewal.
 */
#include <fmt/format.h>

#include "internal/auth/auth.h"
#include "internal/auth/password.h"
#include "internal/auth/profiles.h"
#include "internal/base/log.h"
#include "internal/base/strings.h"
#include "internal/base/ulid.h"
#include "internal/i18n/locale.h"
#include "internal/i18n/localizer.h"
#include "internal/model/vocab.h"
#include "internal/settings/secrets.h"
#include "internal/settings/settings.h"

namespace kamvoral::auth {

namespace {
constexpr std::string_view kSessionCookie = "session";

// The request context's slot for the active profile; only this file reads or writes it.
struct ActiveProfile {
  model::Profile profile;
};
// Two contexts that differ in one of these fields get different keys; a field left out here would
// make them look alike.
void CacheKey(const ActiveProfile& a, http::KeyWriter& w) {
  const model::Profile& p = a.profile;
  w.Add(std::string_view(p.ID)).Add(std::string_view(p.Name)).Add(p.Email).Add(p.ExternalID).Add(p.IsDefault);
  w.Add(p.CreatedAt.UnixMicros()).Add(p.AccountID).Add(p.Protected);
}

// A session of a profile counts only while the profile's generation is the one it was issued
// under; the generation is renewed when a password is set, changed or cleared, or a passkey is
// deleted. The rows sit beside the session secret.
std::string GenerationKey(std::string_view profile_id) {
  // With an empty ID this gives the bare prefix, which loadFront uses to find the rows of all
  // profiles.
  return fmt::format("session_generation:{}", profile_id);
}

// Turns 16 random bytes into 32 hex digits, the high half of a byte first: 0xa7 becomes "a7".
// Generations are only compared for equality, so a new value just has to differ from the old one.
std::string NewGeneration() {
  unsigned char raw[16];
  RandomBytes(raw, sizeof raw);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

// Inserts the row or replaces its value, so a profile without a generation needs no setup. It
// works on the caller's connection, which lets SetPassword and ClearPassword run it inside their
// own transaction.
Status WriteGeneration(db::Conn& c, std::string_view profile_id) {
  auto st = c.Exec(
      "INSERT INTO app_secrets (key, value) VALUES (?, ?) "
      "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
      {GenerationKey(profile_id), NewGeneration()});
  if (!st) return tl::unexpected(st.error());
  return Ok();
}

Result<SessionCodec> newSessionCodec(db::DB& db) {
  auto secret = settings::SessionSecret(db);
  if (!secret) return Wrap("session secret", secret.error());
  auto key = settings::DecodeBase64(*secret);
  if (!key) return Wrap("decode session secret", key.error());
  return SessionCodec(std::move(*key), kSessionMaxAge);
}

// The requests that reach their handlers while every profile is protected and the browser has
// no session: the static files and the three login routes.
bool PassesLoginGate(const http::Request& req) {
  if (str::StartsWith(req.path, "/static/")) return true;
  if (req.method != "POST") return false;
  // "/api/profiles/p1/login" splits into 5 parts, the first empty because of the leading slash;
  // "/api/profiles/p1/passkey/login/begin" splits into 7. Other lengths are refused, so a trailing
  // slash does not pass either.
  auto parts = str::Split(req.path, '/');
  // "", "api", "profiles", id, rest...
  if (parts.size() < 5 || !parts[0].empty() || parts[1] != "api" || parts[2] != "profiles" ||
      parts[3].empty()) {
    return false;
  }
  if (parts.size() == 5) return parts[4] == "login";
  if (parts.size() == 7) {
    return parts[4] == "passkey" && parts[5] == "login" && (parts[6] == "begin" || parts[6] == "finish");
  }
  return false;
}

// The slash in the prefix matters: "/apiary" is a page, not an API path.
bool IsAPIPath(std::string_view path) { return path == "/api" || str::StartsWith(path, "/api/"); }
}  // namespace

// Null when no profile was stored, as for a request that came through the login gate. The pointer
// leads into the context's own slot, so it must not outlive the context.
const model::Profile* ProfileFromCtx(const http::Context& ctx) {
  const ActiveProfile* a = ctx.Get<ActiveProfile>();
  return a ? &a->profile : nullptr;
}

std::string ProfileIDFromCtx(const http::Context& ctx) {
  const model::Profile* p = ProfileFromCtx(ctx);
  return p ? p->ID : std::string();
}

// Falls back to the default profile's ID where ProfileIDFromCtx would give an empty string.
std::string ActiveProfileID(const http::Context& ctx) {
  std::string id = ProfileIDFromCtx(ctx);
  return id.empty() ? std::string(model::kDefaultProfileID) : id;
}

void StoreProfile(http::Context& ctx, model::Profile p) { ctx.Set(ActiveProfile{std::move(p)}); }

// Members are initialised in the order of their declaration, so db_ has to be declared before
// front_: it copies the pointer that front_ then moves from.
LocalAuth::LocalAuth(std::shared_ptr<db::DB> db, SessionCodec codec, LocalAuthOptions opts)
    : db_(db), front_(std::move(db), loadFront), codec_(std::move(codec)), opts_(std::move(opts)) {}

// Puts the default profile first, then the others from oldest to newest. firstUnprotectedProfile
// takes the first match, so this order decides which profile an unauthenticated browser gets; the
// ID settles equal creation times.
Result<LocalAuth::Front> LocalAuth::loadFront(db::Conn& c) {
  Front f;
  auto rows = c.Query(fmt::format("SELECT {} FROM profiles p ORDER BY p.is_default DESC, "
                                  "p.created_at ASC, p.id ASC",
                                  kProfileColumns));
  if (!rows) return Wrap("list profiles", rows.error());
  f.profiles.reserve(rows->size());
  for (const db::Row& r : *rows) {
    // A row that does not read is left out, as a lookup of it alone would fail.
    if (auto p = scanProfile(r)) f.profiles.push_back(std::move(*p));
  }
  const std::string prefix = GenerationKey("");
  // SQLite's substr counts from 1: the prefix has 19 characters, so the profile ID starts at 20.
  // Comparing the prefix this way also avoids LIKE, where the underscore in it would match any
  // character.
  auto gens = c.Query("SELECT substr(key, ?), value FROM app_secrets WHERE substr(key, 1, ?) = ?",
                      {prefix.size() + 1, prefix.size(), prefix});
  if (!gens) return Wrap("session generations", gens.error());
  for (const db::Row& r : *gens) f.generations.emplace(r.Text(0), r.Text(1));
  return f;
}

Result<std::shared_ptr<LocalAuth>> NewLocalAuth(std::shared_ptr<db::DB> db, LocalAuthOptions opts) {
  // Must come before the return, which moves db away.
  auto codec = newSessionCodec(*db);
  if (!codec) return Wrap("new local auth", codec.error());
  return std::make_shared<LocalAuth>(std::move(db), std::move(*codec), std::move(opts));
}

// A clock from the options replaces the system time both when a session is issued and when it is
// checked, so the two stay comparable.
std::chrono::system_clock::time_point LocalAuth::Now() const {
  return opts_.clock ? opts_.clock() : std::chrono::system_clock::now();
}

Result<model::Profile> LocalAuth::CreateProfile(std::string_view name) { return createProfile(*db_, name); }
Status LocalAuth::DeleteProfile(std::string_view id) { return deleteProfile(*db_, id); }
Result<std::vector<model::Profile>> LocalAuth::ListProfiles() { return listProfiles(*db_); }
Status LocalAuth::RenameProfile(std::string_view id, std::string_view name) {
  return renameProfile(*db_, id, name);
}

Result<bool> LocalAuth::IsProtected(std::string_view profile_id) {
  auto row = db_->QueryRow("SELECT password_hash FROM profiles WHERE id = ?", {profile_id});
  if (!row) return Wrap("check protected", row.error());
  // A password settles the question; passkeys are looked up only without one.
  if (!row->Text(0).empty()) return true;
  auto pk = hasPasskeys(*db_, profile_id);
  if (!pk) return Wrap("check protected", pk.error());
  return *pk;
}

Status LocalAuth::SetPassword(std::string_view profile_id, std::string_view password) {
  // Hashed before the transaction opens, so a failure here leaves the database untouched and the
  // hashing does not prolong the transaction.
  auto hash = hashPassword(password);
  if (!hash) return tl::unexpected(hash.error());
  return db_->Tx([&](db::Conn& c) -> Status {
    auto upd = c.Exec("UPDATE profiles SET password_hash = ? WHERE id = ?", {*hash, profile_id});
    if (!upd) return Wrap("set password", upd.error());
    // No row changed means there is no such profile; returning here keeps a generation from being
    // written for it.
    if (upd->changes == 0) return Fail("profile not found", "not_found");
    if (auto st = WriteGeneration(c, profile_id); !st) return Wrap("set password", st.error());
    return Ok();
  });
}

Status LocalAuth::ClearPassword(std::string_view profile_id) {
  return db_->Tx([&](db::Conn& c) -> Status {
    auto upd = c.Exec("UPDATE profiles SET password_hash = NULL WHERE id = ?", {profile_id});
    if (!upd) return Wrap("clear password", upd.error());
    if (upd->changes == 0) return Fail("profile not found", "not_found");
    if (auto st = WriteGeneration(c, profile_id); !st) return Wrap("clear password", st.error());
    return Ok();
  });
}

Status LocalAuth::EndSessions(std::string_view profile_id) {
  auto lock = db_->Acquire();
  if (auto st = WriteGeneration(*lock, profile_id); !st) return Wrap("end sessions", st.error());
  return Ok();
}

Result<bool> LocalAuth::VerifyPassword(std::string_view profile_id, std::string_view password) {
  auto row = db_->QueryRow("SELECT password_hash FROM profiles WHERE id = ?", {profile_id});
  if (!row) return Wrap("verify password", row.error());
  const std::string& hash = row->Text(0);
  // A profile without a password matches no password, not even an empty one; this is a plain false
  // and not an error.
  if (hash.empty()) return false;
  return checkPassword(hash, password);
}

// A profile without a generation row has the empty generation. IssueSession puts that into the
// cookie and validSessionFor finds it equal, so such sessions hold until the first generation is
// written.
Result<std::string> LocalAuth::sessionGeneration(std::string_view profile_id) {
  auto front = front_.Get();
  if (!front) return tl::unexpected(front.error());
  auto it = (*front)->generations.find(profile_id);
  return it == (*front)->generations.end() ? std::string() : it->second;
}

// Reads the generation at the time of the call, so it has to run after a password change or
// passkey deletion has renewed it; a cookie made before would already be void. The cookie's
// lifetime is the same kSessionMaxAge the codec was built with.
Status LocalAuth::IssueSession(http::Response& res, std::string_view profile_id) {
  auto gen = sessionGeneration(profile_id);
  if (!gen) return Wrap("encode session", gen.error());
  int64_t now = std::chrono::duration_cast<std::chrono::seconds>(Now().time_since_epoch()).count();
  sessionPayload p{std::string(profile_id), now, *gen};
  http::CookieSpec c;
  c.name = std::string(kSessionCookie);
  c.value = codec_.Encode(kSessionCookie, p.Marshal(), now);
  c.max_age = kSessionMaxAge;
  res.SetCookie(c);
  return Ok();
}

void LocalAuth::ClearSession(http::Response& res) {
  http::CookieSpec c;
  c.name = std::string(kSessionCookie);
  c.value = "";
  c.max_age = -1;  // Max-Age=0
  res.SetCookie(c);
}

// The cookie must decode, name this very profile and carry its present generation. A session of
// one profile therefore opens no other, and a failed generation lookup counts as no session.
bool LocalAuth::validSessionFor(const http::Request& req, std::string_view profile_id) {
  auto cookie = req.Cookie(kSessionCookie);
  if (!cookie || cookie->empty()) return false;
  int64_t now = std::chrono::duration_cast<std::chrono::seconds>(Now().time_since_epoch()).count();
  auto text = codec_.Decode(kSessionCookie, *cookie, now);
  if (!text) return false;
  auto p = sessionPayload::Unmarshal(*text);
  if (!p || p->ProfileID != profile_id) return false;
  auto gen = sessionGeneration(profile_id);
  return gen && *gen == p->Generation;
}

Result<std::optional<model::Profile>> LocalAuth::firstUnprotectedProfile() {
  auto front = front_.Get();
  if (!front) return tl::unexpected(front.error());
  for (const model::Profile& p : (*front)->profiles) {
    if (!p.Protected) return std::optional<model::Profile>(p);
  }
  return std::optional<model::Profile>();
}

// The profile_id cookie only states a choice; whether it is granted is for Middleware to decide.
// An ID that matches no profile, such as that of a deleted one, falls through to the default
// profile.
Result<model::Profile> LocalAuth::CurrentProfile(const http::Request& req) {
  auto front = front_.Get();
  if (!front) return Wrap("scan profile", front.error());
  const auto& profiles = (*front)->profiles;
  if (auto id = req.Cookie("profile_id"); id && !id->empty()) {
    for (const model::Profile& p : profiles) {
      if (p.ID == *id) return p;
    }
  }
  for (const model::Profile& p : profiles) {
    if (p.IsDefault) return p;
  }
  return Wrap("scan profile", db::NoRowsError());
}

void LocalAuth::serveLogin(http::Request& req, http::Response& res, const model::Profile& active) {
  auto pk = hasPasskeys(*db_, active.ID);
  // A failed lookup only hides the passkey button; the password form is still shown.
  bool has_passkey = pk && *pk;
  i18n::Localizer loc = i18n::NewLocalizer(i18n::ResolveLocale(db_, active.ID, req.Header("Accept-Language")));
  // Pages get the login page as a page; API calls, writes and streams get it with 401 so that no
  // script reads it as success.
  bool page = (req.method == "GET" || req.method == "HEAD") && !IsAPIPath(req.path);
  renderLoginRequired(res, loc, active, has_passkey, page ? 200 : 401);
}

http::Middleware LocalAuth::Middleware() {
  // The returned function holds a shared owner, so the object lives as long as the middleware
  // does. It must already be owned by a shared_ptr, as NewLocalAuth arranges, or shared_from_this
  // throws.
  std::shared_ptr<LocalAuth> self = shared_from_this();
  return [self](http::Request& req, http::Response& res, const http::Handler& next) {
    auto serve = [&](model::Profile p) {
      StoreProfile(req.ctx, std::move(p));
      next(req, res);
    };
    auto active = self->CurrentProfile(req);
    if (!active) {
      log::Error("resolve active profile", {{"error", active.error().message}});
      res.Text(500, "Internal server error");
      return;
    }
    if (!active->Protected || self->validSessionFor(req, active->ID)) {
      serve(std::move(*active));
      return;
    }
    // The chosen profile is locked, so the request runs as the first open profile instead. An
    // error in this lookup is treated like finding none and leads on to the login gate.
    if (auto open = self->firstUnprotectedProfile(); open && *open) {
      serve(std::move(**open));
      return;
    }
    // Passed on without StoreProfile, so these handlers find no active profile in the context and
    // must take the ID from the path.
    if (PassesLoginGate(req)) {
      next(req, res);
      return;
    }
    self->serveLogin(req, res, *active);
  };
}

}  // namespace kamvoral::auth
