/*
 * Registers the HTTP routes that add, use, list and delete passkeys, leaving the work itself to
 * LocalAuth. Registration and login each take two calls: begin returns the options as JSON for the
 * browser, and finish checks the browser's reply and then issues a session. Routes that manage
 * passkeys are limited to the profile's own browser by OwnProfile, while the login routes have to
 * work without a session.
 */
#include "internal/auth/passkey_routes.h"

#include "internal/auth/profiles.h"
#include "internal/auth/route_rules.h"
#include "internal/base/log.h"
#include "internal/json/writer.h"

namespace kamvoral::auth {

namespace {
void Options(http::Response& res, std::string json) {
  json += '\n';
  res.Json(200, std::move(json));
}

// An empty list is answered as null, not as [], so a client has to handle both. The field
// last_used_at is left out for a passkey that has not been used.
void ListAnswer(http::Response& res, const std::vector<model::PasskeySummary>& list) {
  json::Writer w;
  if (list.empty()) {
    w.Null();
  } else {
    w.BeginArray();
    for (const model::PasskeySummary& p : list) {
      w.BeginObject().Field("id", p.ID).Field("name", p.Name).Field("created_at", FormatRFC3339(p.CreatedAt));
      if (p.LastUsedAt) w.Field("last_used_at", FormatRFC3339(*p.LastUsedAt));
      w.EndObject();
    }
    w.EndArray();
  }
  res.Json(200, w.Answer());
}
}  // namespace

void registerPasskeyRoutes(http::Router& r, std::shared_ptr<LocalAuth> la, bool demo_mode) {
  r.Post("/api/profiles/{id}/passkey/register/begin", [la, demo_mode](http::Request& req, http::Response& res) {
    // The guards get the response because a refusal is answered there; the handler just returns.
    // DemoGuard comes first, and OwnProfile is not run after it has refused.
    if (!DemoGuard(demo_mode, res) || !OwnProfile(req, res)) return;
    std::string id = req.Param("id");
    auto options = la->BeginPasskeyRegistration(id, req);
    if (!options) {
      log::Error("begin passkey registration", {{"error", options.error().message}, {"profileID", id}});
      res.Text(500, kInternalError);
      return;
    }
    Options(res, std::move(*options));
  });

  r.Post("/api/profiles/{id}/passkey/register/finish", [la, demo_mode](http::Request& req, http::Response& res) {
    if (!DemoGuard(demo_mode, res) || !OwnProfile(req, res)) return;
    std::string id = req.Param("id");
    if (auto st = la->FinishPasskeyRegistration(id, req.Query("label"), req); !st) {
      log::Warn("finish passkey registration", {{"error", st.error().message}, {"profileID", id}});
      res.Text(400, "Passkey registration failed");
      return;
    }
    // A first passkey makes an open profile protected, so without a session this browser would be
    // asked to log in at its next request. The passkey is already registered by now, so a failure
    // is only logged.
    if (auto st = la->IssueSession(res, id); !st) {
      log::Error("issue session after passkey registration", {{"error", st.error().message}, {"profileID", id}});
    }
    res.NoContent();
  });

  r.Post("/api/profiles/{id}/passkey/login/begin", [la](http::Request& req, http::Response& res) {
    std::string id = req.Param("id");
    auto options = la->BeginPasskeyLogin(id, req);
    if (!options) {
      log::Warn("begin passkey login", {{"error", options.error().message}, {"profileID", id}});
      res.Text(400, "No passkeys registered");
      return;
    }
    Options(res, std::move(*options));
  });

  r.Post("/api/profiles/{id}/passkey/login/finish", [la](http::Request& req, http::Response& res) {
    std::string id = req.Param("id");
    auto ok = la->FinishPasskeyLogin(id, req);
    // An error and a reply that did not verify give the client the same 401; the log tells them
    // apart.
    if (!ok || !*ok) {
      log::Warn("finish passkey login", {{"error", ok ? std::string("not verified") : ok.error().message}, {"profileID", id}});
      res.Text(401, "Passkey login failed");
      return;
    }
    // Unlike after registration, a failure here is a 500: a login that leaves no session has
    // achieved nothing.
    if (auto st = la->IssueSession(res, id); !st) {
      log::Error("issue session after passkey login", {{"error", st.error().message}, {"profileID", id}});
      res.Text(500, kInternalError);
      return;
    }
    // The session alone does not select a profile, as CurrentProfile goes by the profile_id
    // cookie. It is set only once the session has been issued, so a failed login leaves the
    // browser's choice as it was.
    SetProfileCookie(res, id);
    res.NoContent();
  });

  r.Get("/api/profiles/{id}/passkeys", [la](http::Request& req, http::Response& res) {
    if (!OwnProfile(req, res)) return;
    std::string id = req.Param("id");
    auto list = la->ListPasskeys(id, req);
    if (!list) {
      log::Error("list passkeys", {{"error", list.error().message}, {"profileID", id}});
      res.Text(500, kInternalError);
      return;
    }
    ListAnswer(res, *list);
  });

  r.Delete("/api/profiles/{id}/passkeys/{passkeyID}", [la](http::Request& req, http::Response& res) {
    if (!OwnProfile(req, res)) return;
    std::string id = req.Param("id");
    if (auto st = la->DeletePasskey(id, req.Param("passkeyID")); !st) {
      res.Text(400, st.error().message);
      return;
    }
    // Deleting ended the sessions issued so far; this browser keeps the profile, which may still
    // be protected by its password or other passkeys.
    if (auto st = la->IssueSession(res, id); !st) {
      log::Error("issue session after passkey delete", {{"error", st.error().message}, {"profileID", id}});
    }
    res.NoContent();
  });
}

}  // namespace kamvoral::auth
