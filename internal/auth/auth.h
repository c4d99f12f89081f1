// Profiles and local authentication. A profile is one person using the installation; every
// request is served for one active profile. A profile may be protected by a password or by
// passkeys; a browser proves its right to a protected profile with a signed session cookie.
//
//   auto la = auth::NewLocalAuth(db);            // Result<std::shared_ptr<LocalAuth>>
//   router.Use((*la)->Middleware());             // puts the active profile into req.ctx
//   const model::Profile* p = auth::ProfileFromCtx(req.ctx);
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/auth/login_page.h"
#include "internal/auth/passkeys.h"
#include "internal/auth/ratelimit.h"
#include "internal/auth/session.h"
#include "internal/base/result.h"
#include "internal/db/cached.h"
#include "internal/db/db.h"
#include "internal/http/message.h"
#include "internal/model/records.h"

namespace kamvoral::auth {

// The authenticator as the router and the features see it.
class Auth {
 public:
  virtual ~Auth() = default;
  virtual Result<model::Profile> CreateProfile(std::string_view name) = 0;
  // The active profile named by the request's profile_id cookie, else the default profile.
  virtual Result<model::Profile> CurrentProfile(const http::Request& req) = 0;
  virtual Status DeleteProfile(std::string_view id) = 0;
  virtual Result<std::vector<model::Profile>> ListProfiles() = 0;
  // The authentication layer of the chain: decides the active profile of every request, or
  // answers with the login page.
  virtual http::Middleware Middleware() = 0;
  virtual Status RenameProfile(std::string_view id, std::string_view name) = 0;
};

using Clock = std::function<std::chrono::system_clock::time_point()>;

struct LocalAuthOptions {
  // The time source of sessions and of the login rate limit; the system clock when empty.
  Clock clock;
};

// The authenticator of a self-hosted installation: profiles in the database, passwords hashed
// with bcrypt, sessions in a signed cookie. Built once at start and shared by all requests.
class LocalAuth final : public Auth, public std::enable_shared_from_this<LocalAuth> {
 public:
  Result<model::Profile> CreateProfile(std::string_view name) override;
  Result<model::Profile> CurrentProfile(const http::Request& req) override;
  Status DeleteProfile(std::string_view id) override;
  Result<std::vector<model::Profile>> ListProfiles() override;
  http::Middleware Middleware() override;
  Status RenameProfile(std::string_view id, std::string_view name) override;

  // Whether the profile has a password or at least one passkey. Error "check protected: ...".
  Result<bool> IsProtected(std::string_view profile_id);
  // Stores the bcrypt hash of a password of 8 to 72 bytes and ends every session issued for the
  // profile before.
  Status SetPassword(std::string_view profile_id, std::string_view password);
  // Removes the password and ends every session issued for the profile before.
  Status ClearPassword(std::string_view profile_id);
  // False for a profile without a password; an error for an unknown profile.
  Result<bool> VerifyPassword(std::string_view profile_id, std::string_view password);

  // Adds the session cookie for the profile to the response; it replaces any earlier session of
  // the browser.
  Status IssueSession(http::Response& res, std::string_view profile_id);
  // Adds an expiring session cookie.
  void ClearSession(http::Response& res);
  // Ends every session issued for the profile so far (password changes, deleted passkeys).
  Status EndSessions(std::string_view profile_id);

  // Whether the request carries a valid session for the profile.
  bool validSessionFor(const http::Request& req, std::string_view profile_id);
  // The first profile with neither password nor passkey, default first, then the oldest;
  // absent when every profile is protected.
  Result<std::optional<model::Profile>> firstUnprotectedProfile();

  // Passkeys (passkeys.cpp). The relying party is the request's host; a profile has at most one
  // pending ceremony, which expires 120 s after its begin and is consumed by its finish.
  //
  // Creation options ({"publicKey":{...}}) for a new passkey of the profile, excluding its
  // passkeys under this relying party.
  Result<std::string> BeginPasskeyRegistration(std::string_view profile_id, const http::Request& req);
  // Checks the browser's new credential in the request body and stores it under the label, or
  // "Passkey" when the label is empty.
  Status FinishPasskeyRegistration(std::string_view profile_id, std::string_view label,
                                   const http::Request& req);
  // Request options allowing every passkey of the profile under this relying party; error
  // "no passkeys registered for this profile" when it has none here.
  Result<std::string> BeginPasskeyLogin(std::string_view profile_id, const http::Request& req);
  // Checks the browser's assertion in the request body; true on success, with the passkey's
  // counter and time of use stored.
  Result<bool> FinishPasskeyLogin(std::string_view profile_id, const http::Request& req);
  // The profile's passkeys under the request's relying party, oldest first.
  Result<std::vector<model::PasskeySummary>> ListPasskeys(std::string_view profile_id, const http::Request& req);
  // Deletes one passkey of the profile (any relying party) and ends the sessions issued for the
  // profile before; "passkey not found" when the profile has no passkey of that id.
  Status DeletePasskey(std::string_view profile_id, std::string_view passkey_id);

  // Failed password logins per profile and client address.
  LoginLimiter& Limiter() { return limiter_; }

  const std::shared_ptr<db::DB>& DB() const { return db_; }
  std::chrono::system_clock::time_point Now() const;

  // Use NewLocalAuth.
  LocalAuth(std::shared_ptr<db::DB> db, SessionCodec codec, LocalAuthOptions opts);

 private:
  Result<std::string> sessionGeneration(std::string_view profile_id);
  Result<std::string> ensureWebAuthnHandle(std::string_view rpid, std::string_view profile_id);
  Result<std::vector<webauthn::Credential>> loadWebAuthnCredentials(std::string_view rpid,
                                                                     std::string_view profile_id);
  void serveLogin(http::Request& req, http::Response& res, const model::Profile& active);

  // What every request reads to pick its profile: the profiles in list order and the session
  // generations, kept until the database changes.
  struct Front {
    std::vector<model::Profile> profiles;  // default first, then by creation, oldest first
    std::map<std::string, std::string, std::less<>> generations;  // profile id -> generation
  };
  static Result<Front> loadFront(db::Conn& c);

  std::shared_ptr<db::DB> db_;
  db::Cached<Front> front_;
  SessionCodec codec_;
  ceremonyStore ceremonies_;
  LocalAuthOptions opts_;
  LoginLimiter limiter_;
};

// Builds the session codec from the stored session secret (created on first use).
// Error "new local auth: ...".
Result<std::shared_ptr<LocalAuth>> NewLocalAuth(std::shared_ptr<db::DB> db,
                                                LocalAuthOptions opts = {});

// The active profile that the authentication layer stored in a request context, or nullptr.
const model::Profile* ProfileFromCtx(const http::Context& ctx);
// Its id, or "" when none is stored (callers then act for "default").
std::string ProfileIDFromCtx(const http::Context& ctx);
// The id of the profile a request acts for: the stored one, or "default" when none is stored.
std::string ActiveProfileID(const http::Context& ctx);
// Stores the active profile; the authentication layer does this for every request it serves
// (exposed for tests of later layers).
void StoreProfile(http::Context& ctx, model::Profile p);

}  // namespace kamvoral::auth
