/*
 * Maps the HTTP routes for profiles and password login onto Auth and LocalAuth. A handler checks
 * its input and the right to act, calls the auth object, and turns the result into JSON, plain
 * text or a redirect. Helpers that return false have already answered, so the handler just
 * returns. The password routes, and the passkey routes registered with them, exist only when the
 * auth object is a LocalAuth.
 */
#include "internal/auth/routes.h"


#include "internal/auth/form.h"
#include "internal/auth/passkey_routes.h"
#include "internal/auth/profiles.h"
#include "internal/auth/route_rules.h"
#include "internal/base/log.h"
#include "internal/base/strings.h"
#include "internal/db/db.h"
#include "internal/json/decode.h"
#include "internal/json/writer.h"

namespace kamvoral::auth {

namespace {
constexpr std::string_view kInternal = kInternalError;
constexpr std::string_view kAccount = "/settings?tab=account";

// A protected profile is renamed or deleted only from a session of that profile: the request
// must be served for it, which the authentication layer does only with a valid session.
// Returns false when it has answered.
bool MayChangeProfile(Auth& auth, const http::Request& req, http::Response& res, std::string_view id) {
  auto list = auth.ListProfiles();
  if (!list) {
    log::Error("list profiles", {{"error", list.error().message}});
    res.Text(500, kInternal);
    return false;
  }
  for (const model::Profile& p : *list) {
    if (p.ID != id) continue;
    // An unprotected profile needs no match, so this test concerns protected ones alone.
    if (p.Protected && ProfileIDFromCtx(req.ctx) != id) {
      res.Text(403, "forbidden");
      return false;
    }
    break;
  }
  // An id that is not in the list passes too; the rename or delete that follows decides what
  // becomes of it, and its error is answered with 400.
  return true;
}

void ListHandler(Auth& auth, http::Response& res) {
  auto list = auth.ListProfiles();
  if (!list) {
    log::Error("list profiles", {{"error", list.error().message}});
    res.Text(500, kInternal);
    return;
  }
  json::Writer w;
  w.BeginArray();
  for (const model::Profile& p : *list) WriteProfileJSON(w, p);
  w.EndArray();
  res.Json(200, w.Answer());
}

void CreateHandler(Auth& auth, const http::Request& req, http::Response& res) {
  auto name = DecodeName(req.body);
  // An unreadable body and an empty name get the same answer, before anything is created.
  if (!name || name->empty()) {
    res.Text(400, "name required");
    return;
  }
  auto p = auth.CreateProfile(*name);
  if (!p) {
    // The error's own message goes to the client here, while a failed list is logged and answered
    // with a fixed text.
    res.Text(400, p.error().message);
    return;
  }
  json::Writer w;
  WriteProfileJSON(w, *p);
  res.Json(201, w.Answer());
}
}  // namespace

namespace {
struct NameBody {
  std::string name;
};
void DecodeFields(json::Object& o, NameBody& b) { o.Field("name", b.name); }
}  // namespace

// Returns nullopt for text that does not parse, a document that is not an object, or a failed
// decode. An empty name is returned as it is, so callers test for it separately.
std::optional<std::string> DecodeName(std::string_view body) {
  auto doc = json::Parse(body);
  if (!doc || !doc->is_object()) return std::nullopt;
  NameBody b;
  if (!json::DecodeValue(*doc, json::Path(), b)) return std::nullopt;
  return b.name;
}

void RegisterProfileRoutes(http::Router& r, std::shared_ptr<Auth> auth) {
  r.Group("/api/profiles", [&](http::Router& g) {
    // Serves the collection both with and without a trailing slash. The handlers capture auth by
    // value, so each shares ownership and stays valid after this function returns.
    for (std::string_view root : {"", "/"}) {
      g.Get(root, [auth](http::Request&, http::Response& res) { ListHandler(*auth, res); });
      g.Post(root, [auth](http::Request& req, http::Response& res) { CreateHandler(*auth, req, res); });
    }
    g.Post("/{id}/switch", [](http::Request& req, http::Response& res) {
      SetProfileCookie(res, req.Param("id"));
      // A 303 makes the browser fetch the target with GET, so reloading that page does not repeat
      // the POST.
      res.Redirect(303, "/");
    });
    g.Patch("/{id}", [auth](http::Request& req, http::Response& res) {
      auto name = DecodeName(req.body);
      if (!name || name->empty()) {
        res.Text(400, "name required");
        return;
      }
      std::string id = req.Param("id");
      if (!MayChangeProfile(*auth, req, res, id)) return;
      if (auto st = auth->RenameProfile(id, *name); !st) {
        res.Text(400, st.error().message);
        return;
      }
      res.NoContent();
    });
    g.Delete("/{id}", [auth](http::Request& req, http::Response& res) {
      std::string id = req.Param("id");
      if (!MayChangeProfile(*auth, req, res, id)) return;
      if (auto st = auth->DeleteProfile(id); !st) {
        res.Text(400, st.error().message);
        return;
      }
      res.NoContent();
    });
  });
}

void setupPasswordAuthRoutes(http::Router& r, std::shared_ptr<Auth> auth, bool demo_mode) {
  std::shared_ptr<LocalAuth> la = std::dynamic_pointer_cast<LocalAuth>(auth);
  // With another kind of Auth the cast gives null and none of the routes below are registered.
  if (!la) return;

  r.Post("/api/profiles/{id}/login", [la](http::Request& req, http::Response& res) {
    std::string id = req.Param("id");
    // The connection's own address: forwarding headers are for logging and can be forged.
    std::string client = ClientHost(req.peer_addr.empty() ? req.remote_addr : req.peer_addr);
    const std::string failed = std::string(kAccount) + "&login_error=1";
    // client is a host without its port, so reconnecting from another port meets the same count.
    // Refused attempts never reach Failed, so they do not prolong the lock: one set at 12:00 ends
    // at 12:15 however many follow.
    if (la->Limiter().Locked(id, client, la->Now())) {
      res.Redirect(303, failed);
      return;
    }
    // The result has two layers: no value means the check could not be made, while a value of
    // false means the password was wrong.
    auto ok = la->VerifyPassword(id, FormValue(req, kPasswordField));
    if (!ok && db::IsNoRows(ok.error())) {
      // No such profile: refused like a wrong password. Not counted either, so that made-up
      // ids take no room among the attempts of real profiles.
      res.Redirect(303, failed);
      return;
    }
    // A failed check says nothing about the password, so it is not counted against the pair.
    if (!ok) {
      log::Error("verify password", {{"error", ok.error().message}, {"profileID", id}});
      res.Text(500, kInternal);
      return;
    }
    if (!*ok) {
      la->Limiter().Failed(id, client, la->Now());
      res.Redirect(303, failed);
      return;
    }
    // The password was right, so the failures are cleared even if issuing the session fails below.
    la->Limiter().Succeeded(id, client);
    if (auto st = la->IssueSession(res, id); !st) {
      log::Error("issue session", {{"error", st.error().message}, {"profileID", id}});
      res.Text(500, kInternal);
      return;
    }
    // Set only after the session was issued, so a failed login does not switch the browser to this
    // profile.
    SetProfileCookie(res, id);
    res.Redirect(303, "/");
  });

  r.Post("/api/profiles/{id}/logout", [la](http::Request&, http::Response& res) {
    la->ClearSession(res);
    res.Redirect(303, "/");
  });

  r.Post("/api/profiles/{id}/password", [la, demo_mode](http::Request& req, http::Response& res) {
    // The || stops at the first gate that refuses, so only one of them writes an answer.
    if (!DemoGuard(demo_mode, res) || !OwnProfile(req, res)) return;
    std::string id = req.Param("id");
    auto prot = la->IsProtected(id);
    if (!prot) {
      log::Error("check protected", {{"error", prot.error().message}, {"profileID", id}});
      res.Text(500, kInternal);
      return;
    }
    // The current password is asked for only if the profile is already protected; otherwise this
    // request may set a first one without it.
    if (*prot) {
      auto ok = la->VerifyPassword(id, FormValue(req, kCurrentPasswordField));
      if (!ok) {
        log::Error("verify current password", {{"error", ok.error().message}, {"profileID", id}});
        res.Text(500, kInternal);
        return;
      }
      if (!*ok) {
        res.Redirect(303, std::string(kAccount) + "&password_error=current");
        return;
      }
    }
    if (auto st = la->SetPassword(id, FormValue(req, kNewPasswordField)); !st) {
      res.Redirect(303, std::string(kAccount) + "&password_error=short");
      return;
    }
    if (auto st = la->IssueSession(res, id); !st) {
      // The new password is already stored at this point, so a failed session is logged and the
      // redirect still reports success.
      log::Error("issue session after password set", {{"error", st.error().message}, {"profileID", id}});
    }
    res.Redirect(303, kAccount);
  });

  r.Post("/api/profiles/{id}/password/clear", [la](http::Request& req, http::Response& res) {
    if (!OwnProfile(req, res)) return;
    std::string id = req.Param("id");
    // Unlike the route that sets a password, this one asks for the current password without
    // consulting IsProtected.
    auto ok = la->VerifyPassword(id, FormValue(req, kCurrentPasswordField));
    if (!ok) {
      log::Error("verify current password", {{"error", ok.error().message}, {"profileID", id}});
      res.Text(500, kInternal);
      return;
    }
    if (!*ok) {
      res.Redirect(303, std::string(kAccount) + "&password_error=current");
      return;
    }
    // From here on the order matters: a session issued before the clearing would be ended by it.
    if (auto st = la->ClearPassword(id); !st) {
      log::Error("clear password", {{"error", st.error().message}, {"profileID", id}});
      res.Text(500, kInternal);
      return;
    }
    // Clearing ended the sessions issued so far; this browser keeps the profile, which may still
    // be protected by its passkeys.
    if (auto st = la->IssueSession(res, id); !st) {
      // The password is already cleared, so this failure too is only logged.
      log::Error("issue session after password clear", {{"error", st.error().message}, {"profileID", id}});
    }
    res.Redirect(303, kAccount);
  });

  // Passes on la, not auth, as the passkey routes are registered only for a LocalAuth.
  registerPasskeyRoutes(r, la, demo_mode);
}

}  // namespace kamvoral::auth
