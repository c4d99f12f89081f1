/*
 * Serves the settings page and stores what its forms post, for the profile found in the request
 * context or else the default one. A page request gathers settings, profiles, charging sources and
 * passkeys into one data record, renders it into a buffer and sends it only when rendering
 * succeeded. A save filters and validates the posted pairs before one transaction writes them,
 * while each charging-source post runs a single SQL statement tied to the profile. Successful
 * writes answer with a redirect back to the page. One constant Handlers object is shared by all
 * routes.
 */
#include "features/settings/handlers.h"

#include <cmath>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "features/settings/keys.h"
#include "internal/json/decode.h"
#include "features/settings/pages/frame.h"
#include "features/tco/queries.h"
#include "internal/auth/form.h"
#include "internal/base/log.h"
#include "internal/base/strings.h"
#include "internal/base/ulid.h"
#include "internal/i18n/localizer.h"
#include "internal/settings/quote.h"
#include "internal/settings/secrets.h"
#include "internal/ui/layout.h"
#include "internal/ui/nav.h"

namespace kamvoral::settings_feature {

namespace {

// Doubles as the id of the default profile and as the fallback when the request has no profile.
// SaveSettings also compares against it to choose how a secret is dropped.
constexpr std::string_view kDefaultProfile = "default";
constexpr std::string_view kBadChargeSource = "Bezeichnung und ein gültiger Preis (CHF/kWh) sind erforderlich";

// An address and the secret that goes with it: when a save changes the address, the secret the
// old one was given is not handed to the new one.
constexpr std::pair<std::string_view, std::string_view> kAddressSecrets[] = {
    {"smtp_host", "smtp_password"},
    {"backup_endpoint", "backup_secret_access_key"},
};

// Returns a view into the argument, so the text passed in must outlive the result. Empty or
// all-blank input gives an empty view. For " ab " the first kept index is 1 and the last is 2, so
// the length is 2 - 1 + 1 = 2.
std::string_view TrimSpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\r\v\f";
  size_t b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(kSpace) - b + 1);
}

struct ChargeSourceForm {
  std::string label;
  double price = 0;
};

// The trimmed label and the price of a charging-source form, or nothing when either is unfit.
std::optional<ChargeSourceForm> ReadChargeSource(const http::Request& req) {
  ChargeSourceForm f;
  f.label = std::string(TrimSpace(auth::FormValue(req, "label")));
  // Kept in a named string because price is a view into it; trimming the temporary directly would
  // leave the view dangling. The label above needs no such step, as it is copied before its
  // temporary ends.
  const std::string price_field = auth::FormValue(req, "chf_per_kwh");
  const std::string_view price = TrimSpace(price_field);
  auto v = str::ParseDouble(price);
  // strtod also reads hexadecimal and blanks in front; a price is written in decimal.
  const bool decimal = !price.empty() && price.find_first_not_of("0123456789.eE+-") == std::string_view::npos;
  // Zero is a valid price. The character filter already stops "inf", "nan" and "0x" forms, but it
  // lets text such as "1-2" through, so the parse result still has to be checked.
  if (f.label.empty() || !decimal || !v || !std::isfinite(*v) || *v < 0) return std::nullopt;
  f.price = *v;
  return f;
}

}  // namespace

settings::Store Handlers::storeForRequest(const http::Request& req) const {
  return settings::New(db_, profileID(req));
}

// The profile is there only if an earlier step stored it in the context; this function reads it
// and does not authenticate anyone.
std::string Handlers::profileID(const http::Request& req) {
  const model::Profile* p = auth::ProfileFromCtx(req.ctx);
  return p ? p->ID : std::string(kDefaultProfile);
}

Result<std::vector<model::ChargeSource>> Handlers::listChargeSources(std::string_view profile_id) const {
  return tco::Queries(db_).ListChargeSources(profile_id);
}

std::vector<model::PasskeySummary> Handlers::passkeysForRequest(std::string_view profile_id,
                                                                const http::Request& req) const {
  // The cast gives null for a null auth_ as well as for another kind of authenticator, so both end
  // in an empty list.
  auto local = std::dynamic_pointer_cast<auth::LocalAuth>(auth_);
  if (!local) return {};
  auto keys = local->ListPasskeys(profile_id, req);
  if (!keys) {
    log::Error("list passkeys", {{"error", keys.error().message}, {"profileID", std::string(profile_id)}});
    return {};
  }
  return std::move(*keys);
}

void Handlers::SettingsPage(http::Request& req, http::Response& res) const {
  const settings::Store store = storeForRequest(req);
  auto all = store.All();
  if (!all) {
    log::Error("failed to load settings", {{"error", all.error().message}});
    res.Text(500, "Internal server error");
    return;
  }
  const i18n::Localizer loc = i18n::FromCtx(req.ctx);

  pages::SettingsData d;
  // A stored locale survives the emplace below, which adds a key only when it is missing: with
  // "it" stored, an English page still starts the select at "it".
  d.settings = pages::Settings(all->begin(), all->end());
  // With no language stored the select starts at the language the page is shown in, so that a
  // save keeps it.
  d.settings.emplace("locale", ui::RequestLanguage(req.ctx));
  // Only the names of secrets that have a value are recorded here. An IsSet that fails counts as
  // not stored.
  for (std::string_view key : {"ocr_api_key", "smtp_password", "backup_secret_access_key"}) {
    if (auto set = store.IsSet(key); set && *set) d.stored_secrets.emplace(key);
  }

  if (const model::Profile* p = auth::ProfileFromCtx(req.ctx)) {
    d.profile_id = p->ID;
    d.profile_name = p->Name;
    d.is_default = p->ID == kDefaultProfile;
  } else {
    d.profile_id = std::string(kDefaultProfile);
    d.profile_name = loc.T("layout.default_profile_name");
    d.is_default = true;
  }
  // auth_ may be null; the profile list then stays empty, just as when listing fails.
  if (auth_) {
    if (auto profiles = auth_->ListProfiles()) d.profiles = std::move(*profiles);
  }
  // Needs d.profile_id, so it has to come after the branch that sets it, as does the passkey
  // lookup further down.
  if (auto sources = listChargeSources(d.profile_id)) {
    d.sources = std::move(*sources);
  } else {
    log::Error("failed to load charge sources", {{"error", sources.error().message}});
  }
  d.tab = std::string(pages::ActiveTab(req.Query("tab")));
  // Any non-empty value counts, whatever it says; "login_error=" with nothing after it does not.
  d.login_error = !req.Query("login_error").empty();
  d.password_error = req.Query("password_error");
  d.passkeys = passkeysForRequest(d.profile_id, req);
  d.demo = demo_;

  ui::LayoutOpts o;
  o.Title = loc.T("settings.title");
  o.Active = std::string(ui::nav::kEinstellungen);
  // A copy, not a move: o is handed over to the layout while the content callback still reads d.
  o.Profiles = d.profiles;
  o.ActiveProfileID = d.profile_id;
  o.Version = version_;
  o.DemoMode = demo_;
  // Holds d by reference, so the layout has to run it before this method returns, as it does
  // below.
  auto content = [&d](html::Writer& w, const http::Context& ctx) -> Status {
    w << "<main id=\"app\">";
    if (auto st = pages::SettingsContent(w, ctx, d); !st) return st;
    w << "</main>";
    return Ok();
  };
  html::Writer w(64 << 10);
  if (auto st = ui::Layout(std::move(o), nullptr, content)(w, req.ctx); !st) {
    // Nothing has been sent yet: the half-written page is dropped.
    log::Error("failed to render settings", {{"error", st.error().message}});
    res.Text(500, "Internal server error");
    return;
  }
  res.Html(200, w.Take());
}

void Handlers::SaveSettings(http::Request& req, http::Response& res) const {
  const settings::Store store = storeForRequest(req);

  auto parsed = json::Parse(req.body);
  if (!parsed || !parsed->is_object()) {
    res.Text(400, "Invalid JSON body");
    return;
  }
  const json::Doc& body = *parsed;
  // Owns copies of the keys and values that pass the filters. The posted lambda returns pointers
  // into this vector, so it must not change once validation starts.
  std::vector<std::pair<std::string, std::string>> pairs;
  pairs.reserve(body.size());
  // The type check comes before the filters, so a number under a key that would be passed over
  // still refuses the whole body.
  for (const auto& [key, value] : body.items()) {
    if (!value.is_string()) {
      res.Text(400, "Invalid JSON body");
      return;
    }
    const std::string& v = value.get_ref<const std::string&>();
    // An empty secret means "unchanged", because the page blanks secrets and its forms post them
    // back that way. Since the pair is left out here, the address check below sees no new secret,
    // and a changed host with a blank password field still drops the old password.
    if (settings::IsSecretKey(key) && v.empty()) continue;
    if (IsSystemMaintained(key)) continue;
    // Passing over a locked key, instead of refusing it, lets the remaining values of the same
    // form be stored.
    if (demo_ && IsLockedInDemo(key)) continue;
    pairs.emplace_back(key, v);
  }

  // Every pair is checked before anything is written, so a refusal stores nothing. A key that
  // nothing in the program reads is refused like an invalid value.
  for (const auto& [key, value] : pairs) {
    // A sent key is quoted as far as it helps to recognise it, like a sent value.
    const std::string shown = str::Clip(key);
    // The key is tested first, so Validate only sees known settings. Both outcomes end up in one
    // Status and share the answer below; the first refused pair ends the request.
    Status st = settings::IsKnownKey(key)
                    ? settings::Validate(key, value)
                    : Fail("settings: key " + settings::Quote(shown) + " is not a setting");
    if (!st) {
      log::Warn("failed to save setting", {{"key", shown}, {"error", st.error().message}});
      res.Text(422, "Invalid value for key " + shown + ": " + st.error().message);
      return;
    }
  }
  // Null means the key was not posted or was filtered out above. A posted empty value gives a
  // pointer to an empty string, so clearing an address counts as changing it.
  auto posted = [&pairs](std::string_view key) -> const std::string* {
    for (const auto& [k, v] : pairs) {
      if (k == key) return &v;
    }
    return nullptr;
  };
  const bool shared_default = store.ProfileID() == kDefaultProfile;
  auto st = db_->Tx([&](db::Conn& c) -> Status {
    // Which secrets lose their address: read inside the transaction, so no other save lands
    // between the comparison and the write.
    std::vector<std::string_view> dropped;
    for (const auto& [address, secret] : kAddressSecrets) {
      const std::string* now = posted(address);
      // Nothing to drop when the address is not part of this save, or when a new secret comes with
      // it and overwrites the old one.
      if (!now || posted(secret)) continue;
      // Has to be read before SetAll, after which the old address would be gone and no change
      // could be seen. For a profile without a row of its own this is the address inherited from
      // the default profile.
      const std::string before = store.GetWithDefault(address, "");
      // Moving from "mx1" to "mx2" or to "" drops the secret; setting an address for the first
      // time does not.
      if (!before.empty() && before != *now) dropped.push_back(secret);
    }
    // Errors here and in the loop are returned to Tx, so that the new values and the dropped
    // secrets stand or fall together.
    if (auto s = store.SetAll(pairs); !s) return s;
    for (std::string_view secret : dropped) {
      // The default profile's row goes; another profile gets an empty row of its own, which also
      // keeps the default profile's secret from showing through under the new address.
      auto r = shared_default
                   ? c.Exec("DELETE FROM settings WHERE profile_id = ? AND key = ?", {store.ProfileID(), secret})
                   : c.Exec("INSERT INTO settings (profile_id, key, value, updated_at) "
                            "VALUES (?, ?, '', CURRENT_TIMESTAMP) ON CONFLICT (profile_id, key) "
                            "DO UPDATE SET value = '', updated_at = CURRENT_TIMESTAMP",
                            {store.ProfileID(), secret});
      if (!r) return tl::unexpected(r.error());
    }
    return Ok();
  });
  if (!st) {
    // The cause goes to the log alone; the client gets a fixed text.
    log::Error("failed to save settings", {{"profileID", store.ProfileID()}, {"error", st.error().message}});
    res.Text(500, "Internal server error");
    return;
  }
  res.Redirect(303, "/settings");
}

void Handlers::AddChargeSource(http::Request& req, http::Response& res) const {
  auto f = ReadChargeSource(req);
  if (!f) {
    res.Text(400, kBadChargeSource);
    return;
  }
  // The id is generated here and the profile comes from the context, so the form decides neither.
  auto r = db_->Exec("INSERT INTO charge_sources (id, profile_id, label, chf_per_kwh) VALUES (?, ?, ?, ?)",
                     {NewULID(), profileID(req), f->label, f->price});
  if (!r) {
    log::Error("failed to add charge source", {{"error", r.error().message}});
    res.Text(500, "Internal server error");
    return;
  }
  res.Redirect(303, "/settings");
}

void Handlers::UpdateChargeSource(http::Request& req, http::Response& res) const {
  auto f = ReadChargeSource(req);
  if (!f) {
    res.Text(400, kBadChargeSource);
    return;
  }
  const std::string id = req.Param("id");
  // The profile is part of the condition, so the id of another profile's source matches no row and
  // changes nothing. No match is not an error for the statement, hence the redirect.
  auto r = db_->Exec("UPDATE charge_sources SET label = ?, chf_per_kwh = ? WHERE id = ? AND profile_id = ?",
                     {f->label, f->price, id, profileID(req)});
  if (!r) {
    log::Error("failed to update charge source", {{"error", r.error().message}, {"id", id}});
    res.Text(500, "Internal server error");
    return;
  }
  res.Redirect(303, "/settings");
}

void Handlers::DeleteChargeSource(http::Request& req, http::Response& res) const {
  const std::string id = req.Param("id");
  // Tied to the profile like the update. Deleting the same id twice matches nothing the second
  // time and redirects all the same.
  auto r = db_->Exec("DELETE FROM charge_sources WHERE id = ? AND profile_id = ?", {id, profileID(req)});
  if (!r) {
    log::Error("failed to delete charge source", {{"error", r.error().message}, {"id", id}});
    res.Text(500, "Internal server error");
    return;
  }
  res.Redirect(303, "/settings");
}

void SetupRoutes(http::Router& r, std::shared_ptr<db::DB> db, std::string version,
                 std::shared_ptr<auth::Auth> auth, bool demo_mode) {
  // Each route's lambda holds a copy of this pointer, so the object lives as long as any of the
  // routes does. The pointee is const, which limits the routes to const methods and lets requests
  // share it without a lock on its members.
  auto h = std::make_shared<const Handlers>(std::move(db), std::move(auth), std::move(version), demo_mode);
  // The page is built off the I/O threads, as every page that is built anew.
  r.Get("/settings", [h](http::Request& req, http::Response& res) { h->SettingsPage(req, res); }, {.offload = true});
  r.Post("/api/settings", [h](http::Request& req, http::Response& res) { h->SaveSettings(req, res); });
  r.Post("/api/charge-sources", [h](http::Request& req, http::Response& res) { h->AddChargeSource(req, res); });
  // The name in braces is the one the handlers pass to req.Param, so the two must be changed
  // together.
  r.Post("/api/charge-sources/{id}",
         [h](http::Request& req, http::Response& res) { h->UpdateChargeSource(req, res); });
  r.Post("/api/charge-sources/{id}/delete",
         [h](http::Request& req, http::Response& res) { h->DeleteChargeSource(req, res); });
}

}  // namespace kamvoral::settings_feature
