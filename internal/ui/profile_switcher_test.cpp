#include "internal/ui/profile_switcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/ui/testing.h"

#include "internal/i18n/localizer.h"

namespace kamvoral::ui {
namespace {

using testing::Ctx;
using testing::P;

using ::testing::HasSubstr;
using ::testing::Not;

std::string Switcher(const std::vector<model::Profile>& ps, std::string_view active, bool demo = false,
                     std::string_view lang = "de") {
  html::Writer w;
  ProfileSwitcher(w, Ctx(lang), ps, active, demo);
  return w.Take();
}

constexpr const char* kAnna = "01JAAAAAAAAAAAAAAAAAAAAAAA";

TEST(ProfileSwitcher, OnlyTheDefaultProfile) {
  const std::string s = Switcher({P("default", "Mein Profil")}, "default");
  EXPECT_EQ(s,
            "<div class=\"profile-switcher\"><span class=\"profile-switcher-label\">Profil:</span> "
            "<span class=\"profile-switcher-active\">Mein Profil "
            "<button type=\"button\" class=\"profile-switcher-rename\" title=\"Profil umbenennen\" "
            "data-on:click=\"const n=prompt('Neuer Profilname:','Mein Profil');if(n){const "
            "t=n.trim();if(t){fetch('/api/profiles/default',{method:'PATCH',headers:"
            "{'Content-Type':'application/json'},body:JSON.stringify({name:t})})"
            ".then(function(r){if(r.ok){location.reload()}})}}\">"
            "<svg class=\"icon\" aria-hidden=\"true\" focusable=\"false\"><use href=\"/static/icons.svg#i-pencil\">"
            "</use></svg></button> </span> "
            "<button type=\"button\" class=\"profile-switcher-btn profile-switcher-add\" "
            "title=\"Neues Profil erstellen\" data-on:click=\"const n=prompt('Profilname:');"
            "if(n){const t=n.trim();if(t){fetch('/api/profiles',{method:'POST',headers:"
            "{'Content-Type':'application/json'},body:JSON.stringify({name:t})})"
            ".then(async function(r){if(r.ok){location.reload()}else{alert(await r.text())}})}}\">"
            "+ Profil</button></div>");
  EXPECT_THAT(Switcher({P("default", "Mein Profil")}, "default", /*demo=*/true),
              Not(HasSubstr("profile-switcher-add")));
}

TEST(ProfileSwitcher, ActiveProfileProtectedOrNot) {
  const std::string prot = Switcher({P("default", "Mein Profil"), P(kAnna, "Anna", true)}, kAnna);
  EXPECT_THAT(prot, HasSubstr("<span class=\"profile-switcher-active\">Anna <svg class=\"icon\" aria-hidden=\"true\" "
                              "focusable=\"false\"><use href=\"/static/icons.svg#i-key-round\"></use></svg>"
                              "<button type=\"button\" class=\"profile-switcher-rename\""));
  EXPECT_THAT(prot, HasSubstr("</button> <form method=\"post\" action=\"/api/profiles/" + std::string(kAnna) +
                              "/logout\" style=\"display:inline\"><button type=\"submit\" "
                              "class=\"profile-switcher-rename\" title=\"Abmelden\">Abmelden</button></form></span>"));

  const std::string open = Switcher({P("default", "Mein Profil"), P(kAnna, "Anna")}, kAnna);
  EXPECT_THAT(open, Not(HasSubstr("i-key-round")));
  EXPECT_THAT(open, Not(HasSubstr("/logout")));
}

TEST(ProfileSwitcher, OtherProfiles) {
  // The protected default profile and the protected Anna: login forms, passkey buttons, and a
  // delete button for Anna only.
  const std::string s =
      Switcher({P("default", "Mein Profil", true), P(kAnna, "Anna", true), P("01JBBBBBBBBBBBBBBBBBBBBBBB", "Beat")},
               "01JBBBBBBBBBBBBBBBBBBBBBBB");
  EXPECT_THAT(s, HasSubstr("<span class=\"profile-switcher-item\"><form class=\"profile-switcher-login\" "
                           "method=\"post\" action=\"/api/profiles/default/login\">"));
  EXPECT_THAT(s, HasSubstr("<input type=\"password\" name=\"password\" class=\"profile-switcher-login-input\" "
                           "placeholder=\"Anna\" aria-label=\"Zu Anna wechseln\" required> "
                           "<button type=\"submit\" class=\"profile-switcher-btn\" title=\"Zu Anna wechseln\">"
                           "Anmelden</button></form><button type=\"button\" class=\"profile-switcher-rename\" "
                           "title=\"Mit Passkey anmelden\" data-on:click=\"__passkeyLogin('" +
                           std::string(kAnna) + "')\">"));
  EXPECT_THAT(s, Not(HasSubstr("/api/profiles/default/switch")));
  EXPECT_THAT(s, Not(HasSubstr("/api/profiles/" + std::string(kAnna) + "/switch")));
  EXPECT_EQ(s.find("title=\"Mein Profil löschen\""), std::string::npos);
  EXPECT_THAT(s, HasSubstr("<button type=\"button\" class=\"profile-switcher-delete\" title=\"Anna löschen\" "
                           "data-on:click=\"if(confirm('Profil «Anna» wirklich löschen?'))"
                           "{fetch('/api/profiles/" +
                           std::string(kAnna) +
                           "',{method:'DELETE'}).then(function(r){if(r.ok){location.reload()}})}\">"
                           "×</button></span> "));

  // Unprotected others switch with a button showing their name.
  const std::string t = Switcher({P("default", "Mein Profil"), P(kAnna, "Anna")}, kAnna);
  EXPECT_THAT(t, HasSubstr("<span class=\"profile-switcher-item\"><form method=\"post\" "
                           "action=\"/api/profiles/default/switch\" style=\"display:inline\">"
                           "<button type=\"submit\" class=\"profile-switcher-btn\" title=\"Zu Mein Profil wechseln\">"
                           "Mein Profil</button></form></span> "));
  EXPECT_THAT(t, Not(HasSubstr("profile-switcher-delete")));
}

TEST(ProfileSwitcher, UnknownActiveIdListsEveryoneAsOther) {
  const std::string s = Switcher({P("default", "Mein Profil"), P(kAnna, "Anna")}, "gone");
  EXPECT_THAT(s, Not(HasSubstr("profile-switcher-active")));
  EXPECT_THAT(s, HasSubstr("/api/profiles/default/switch"));
  EXPECT_THAT(s, HasSubstr("/api/profiles/" + std::string(kAnna) + "/switch"));
}

TEST(ProfileSwitcher, NamesStayText) {
  const std::string name = "O'Brien <b>\"x\"\\ `${1}`";
  const std::string s = Switcher({P("default", "Mein Profil"), P(kAnna, name)}, "default");
  EXPECT_THAT(s, Not(HasSubstr("<b>")));
  EXPECT_THAT(s, HasSubstr(">O&#39;Brien &lt;b&gt;&#34;x&#34;\\ `${1}`</button>"));
  // Inside the confirmation the name is one JS string: no quote, back quote or $ left bare.
  EXPECT_THAT(s, HasSubstr("confirm('Profil «O\\u0027Brien \\u003cb\\u003e\\u0022x\\u0022\\\\ "
                           "\\u0060\\u0024{1}\\u0060» wirklich löschen?')"));
  const std::string a = Switcher({P("default", "Mein Profil"), P(kAnna, name)}, kAnna);
  EXPECT_THAT(a, HasSubstr("prompt('Neuer Profilname:','O\\u0027Brien \\u003cb\\u003e"));
}

TEST(ProfileSwitcher, FourLanguages) {
  for (const char* lang : {"de", "fr", "it", "en"}) {
    const i18n::Localizer loc = i18n::NewLocalizer(lang);
    const std::string s = Switcher({P("default", "Mein Profil"), P(kAnna, "Anna")}, "default", false, lang);
    EXPECT_THAT(s, HasSubstr(">" + html::Escape(loc.T("layout.profile_label")) + "</span> ")) << lang;
    EXPECT_THAT(s, HasSubstr(">" + html::Escape(loc.T("layout.new_profile_button")) + "</button></div>")) << lang;
    EXPECT_THAT(s, HasSubstr("title=\"" + html::Escape(loc.Tf("layout.profile_switch_to", {{"Name", "Anna"}})) + "\""))
        << lang;
  }
}

}  // namespace
}  // namespace kamvoral::ui
