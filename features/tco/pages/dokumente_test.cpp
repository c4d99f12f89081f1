/*
 * Runs the documents handler directly, without a server or middleware, and looks for fragments of
 * the returned HTML. What middleware would put into the request context, the language and the
 * active profile, is stored there by hand. A stub authenticator supplies a fixed profile list or a
 * fixed failure. One test covers the full shell with two profiles, the other the fallbacks when
 * neither a profile nor the list is available.
 */
#include "features/tco/pages/dokumente.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/i18n/localizer.h"

namespace kamvoral::tco::pages {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The default flag follows from the id, so a fixture can't have the id "default" without being the
// default profile.
model::Profile P(std::string id, std::string name) {
  model::Profile p;
  p.ID = std::move(id);
  p.Name = std::move(name);
  p.IsDefault = p.ID == "default";
  return p;
}

// An authenticator that only lists profiles.
class ListOnly final : public auth::Auth {
 public:
  // Takes a result rather than a plain list, so the same stub can also play a failing store.
  explicit ListOnly(Result<std::vector<model::Profile>> list) : list_(std::move(list)) {}
  Result<model::Profile> CreateProfile(std::string_view) override { return Fail("unused"); }
  // Fails on purpose: the page still renders because the shell reads the active profile from the
  // request context, not from here.
  Result<model::Profile> CurrentProfile(const http::Request&) override { return Fail("unused"); }
  Status DeleteProfile(std::string_view) override { return Fail("unused"); }
  // Returns a copy, so repeated calls give the same answer; the second test relies on this when it
  // renders the page and then builds the shell options again.
  Result<std::vector<model::Profile>> ListProfiles() override { return list_; }
  // An empty middleware is enough, as the handler is called directly and nothing is wrapped.
  http::Middleware Middleware() override { return nullptr; }
  Status RenameProfile(std::string_view, std::string_view) override { return Fail("unused"); }

 private:
  Result<std::vector<model::Profile>> list_;
};

http::Response Get(const ShellDeps& deps, http::Request& req) {
  http::Response res;
  Dokumente(deps, req, res);
  return res;
}

TEST(Dokumente, PlaceholderInTheShell) {
  ShellDeps deps{std::make_shared<ListOnly>(std::vector<model::Profile>{P("default", "Mein Profil"),
                                                                         P("01JAAAAAAAAAAAAAAAAAAAAAAA", "Anna")}),
                 "2.0.1", false};
  http::Request req;
  req.method = "GET";
  req.path = "/dokumente";
  // Must be stored before the request is handled; without it the page would fall back to the
  // profile id "default".
  auth::StoreProfile(req.ctx, P("01JAAAAAAAAAAAAAAAAAAAAAAA", "Anna"));
  i18n::WithLocalizer(req.ctx, i18n::NewLocalizer("de"));

  http::Response res = Get(deps, req);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.headers.Get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_THAT(res.body, StartsWith("<!doctype html><html lang=\"de\" data-profile=\"01JAAAAAAAAAAAAAAAAAAAAAAA\">"));
  EXPECT_THAT(res.body, HasSubstr("<title>Dokumente – Kamvoral</title>"));
  EXPECT_THAT(res.body, HasSubstr("</head><body><div class=\"app-shell\" lang=\"de\">"));
  // The active class proves that the navigation key set by the handler matches the link to this
  // page.
  EXPECT_THAT(res.body, HasSubstr("<a class=\"side-link side-link--active\" href=\"/dokumente\">"));
  EXPECT_THAT(res.body, HasSubstr("<p class=\"topbar__eyebrow\">Dokumente</p><h1 class=\"topbar__title\">Dokumente</h1>"));
  // Anna is active; the menu offers the default profile.
  EXPECT_THAT(res.body, HasSubstr("<span class=\"avatar\">AN</span>"));
  EXPECT_THAT(res.body, HasSubstr("Zu Mein Profil wechseln"));
  EXPECT_THAT(res.body, HasSubstr(
      "<main id=\"app\"><div class=\"empty-state\"><div class=\"empty-state-icon\">"
      "<svg class=\"icon icon--xl\" aria-hidden=\"true\" focusable=\"false\"><use href=\"/static/icons.svg#i-receipt\">"
      "</use></svg></div><p class=\"eyebrow\">Bald verfügbar</p><h2 class=\"empty-state-title\">Dokumente</h2>"
      "<p class=\"empty-state-description\">Belege, Verträge und Fahrzeugpapiere an einem Ort — diese Funktion "
      "kommt bald.</p></div></main><footer"));
  EXPECT_THAT(res.body, HasSubstr("Kamvoral v2.0.1</span>"));
  // The page has no live channel, so the address of the event stream must not appear anywhere in
  // it.
  EXPECT_THAT(res.body, Not(HasSubstr("/api/sse")));
}

TEST(Dokumente, WithoutProfileOrList) {
  // The failing list must not fail the page: status 200 is still expected, with the shell's
  // profile list empty. The demo flag is on to check the banner as well.
  ShellDeps deps{std::make_shared<ListOnly>(Fail("list profiles: database is locked")), "", true};
  http::Request req;
  i18n::WithLocalizer(req.ctx, i18n::NewLocalizer("en"));
  http::Response res = Get(deps, req);
  EXPECT_EQ(res.status, 200);
  EXPECT_THAT(res.body, StartsWith("<!doctype html><html lang=\"en\" data-profile=\"default\">"));
  EXPECT_THAT(res.body, HasSubstr("<div class=\"demo-banner\">"));
  // No profile is known: the avatar shows "?" and no switch entries.
  EXPECT_THAT(res.body, HasSubstr("<span class=\"avatar\">?</span>"));
  EXPECT_THAT(res.body, Not(HasSubstr("avatar-menu__form")));
  EXPECT_THAT(res.body, Not(HasSubstr("avatar-menu__item\" data-on:click=\"const n=prompt")));

  // Checks the same fallback on the options themselves, where an empty list is visible directly
  // and not only through missing menu entries.
  ui::LayoutOpts o = ShellOpts(deps, req);
  EXPECT_EQ(o.ActiveProfileID, "default");
  EXPECT_TRUE(o.Profiles.empty());
}

}  // namespace
}  // namespace kamvoral::tco::pages
