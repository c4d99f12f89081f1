#include "internal/ui/nav.h"

#include <ctime>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/ui/testing.h"

#include "internal/i18n/localizer.h"

namespace kamvoral::ui {
namespace {

using testing::Ctx;

using ::testing::HasSubstr;
using ::testing::Not;

std::string SidebarFor(std::string_view active, const http::Context& ctx) {
  LayoutOpts o;
  o.Active = std::string(active);
  html::Writer w;
  EXPECT_TRUE(Sidebar(w, ctx, o));
  return w.Take();
}

size_t Count(const std::string& s, std::string_view needle) {
  size_t n = 0;
  for (size_t at = s.find(needle); at != std::string::npos; at = s.find(needle, at + 1)) n++;
  return n;
}

TEST(NavItems, TableInOrder) {
  auto items = NavItems(Ctx("de"));
  ASSERT_EQ(items.size(), 6u);
  const std::vector<std::vector<std::string>> want = {
      {"uebersicht", "/", "Übersicht", "clipboard-list"},
      {"fahrzeuge", "/fahrzeuge", "Fahrzeuge", "car"},
      {"vergleich", "/vergleich", "Vergleich", "scale"},
      {"termine", "/termine", "Termine", "calendar-clock"},
      {"dokumente", "/dokumente", "Dokumente", "receipt"},
      {"einstellungen", "/settings", "Einstellungen", "settings"},
  };
  for (size_t i = 0; i < want.size(); i++) {
    EXPECT_EQ(items[i].ID, want[i][0]);
    EXPECT_EQ(items[i].Href, want[i][1]);
    EXPECT_EQ(items[i].Label, want[i][2]);
    EXPECT_EQ(items[i].Icon, want[i][3]);
  }
  std::vector<std::string> fr;
  for (const NavItem& it : NavItems(Ctx("fr"))) fr.push_back(it.Label);
  EXPECT_EQ(fr, (std::vector<std::string>{"Aperçu", "Véhicules", "Comparaison", "Échéances",
                                          "Documents", "Paramètres"}));
}

TEST(Sidebar, MarksExactlyTheActiveEntry) {
  const std::string s = SidebarFor("fahrzeuge", Ctx("de"));
  EXPECT_EQ(Count(s, "side-link--active"), 1u);
  EXPECT_THAT(s, HasSubstr("<a class=\"side-link side-link--active\" href=\"/fahrzeuge\">"
                           "<svg class=\"icon\" aria-hidden=\"true\" focusable=\"false\">"
                           "<use href=\"/static/icons.svg#i-car\"></use></svg>"
                           "<span class=\"side-link__label\">Fahrzeuge</span></a>"));
  for (const char* none : {"Fahrzeuge", "", "fahrzeug"}) {
    EXPECT_EQ(Count(SidebarFor(none, Ctx("de")), "side-link--active"), 0u) << none;
  }
  EXPECT_THAT(s, HasSubstr("<aside class=\"sidebar\"><a class=\"sidebar__brand\" href=\"/\">"
                           "<span class=\"sidebar__wordmark\">Kamvoral</span> "
                           "<span class=\"sidebar__tagline\">Betriebskosten-Journal · Schweiz</span></a>"
                           "<nav class=\"sidebar__nav\" aria-label=\"Übersicht\">"));
  EXPECT_THAT(s, HasSubstr("<a class=\"side-link\" href=\"/settings\">"));
  EXPECT_THAT(s, HasSubstr("<div class=\"sidebar__foot\"><div class=\"sidebar__privacy\">"));
  EXPECT_THAT(s, HasSubstr("#i-key-round\"></use></svg><span class=\"sidebar__privacy-text\">"
                           "<strong>Daten bleiben bei Ihnen</strong> <span class=\"sidebar__privacy-sub\">"
                           "100% lokal · CH/EU Sync (opt-in)</span></span></div></div></aside>"));
  EXPECT_THAT(SidebarFor("dokumente", Ctx("fr")), HasSubstr("<span class=\"side-link__label\">Échéances</span>"));
}

TEST(Greeting, ByTheHour) {
  struct Case {
    int hour;
    const char* de;
    const char* en;
  } cases[] = {
      {0, "Guten Morgen, Anna.", "Good morning, Anna."},
      {11, "Guten Morgen, Anna.", "Good morning, Anna."},
      {12, "Guten Tag, Anna.", "Good afternoon, Anna."},
      {17, "Guten Tag, Anna.", "Good afternoon, Anna."},
      {18, "Guten Abend, Anna.", "Good evening, Anna."},
      {23, "Guten Abend, Anna.", "Good evening, Anna."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GreetingForHour(Ctx("de"), "Anna", c.hour), c.de) << c.hour;
    EXPECT_EQ(GreetingForHour(Ctx("en"), "Anna", c.hour), c.en) << c.hour;
  }
  EXPECT_EQ(GreetingForHour(Ctx("de"), "", 9), "Guten Morgen, .");
  // The name is data, never a template.
  EXPECT_EQ(GreetingForHour(Ctx("de"), "{{.Name}}", 9), "Guten Morgen, {{.Name}}.");

  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const int hour = local.tm_hour;
  const std::string g = Greeting(Ctx("de"), "Anna");
  // The hour may have turned between the two readings.
  EXPECT_TRUE(g == GreetingForHour(Ctx("de"), "Anna", hour) ||
              g == GreetingForHour(Ctx("de"), "Anna", (hour + 1) % 24))
      << g;
}

TEST(Initials, Cases) {
  struct Case {
    const char* name;
    const char* want;
  } cases[] = {
      {"Mein Profil", "MP"},
      {"anna", "AN"},
      {"Anna Maria Keller", "AK"},
      {"ö", "Ö"},
      {"  jean-luc \t  picard  ", "JP"},
      {"   ", "?"},
      {"", "?"},
      {"élodie", "ÉL"},
      // No-break, em and ideographic spaces split words; ß has no single upper-case letter.
      {"\xC2\xA0zoë\xE2\x80\x83ßmith\xE3\x80\x80", "Zß"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Initials(c.name), c.want) << c.name;
  }
}

}  // namespace
}  // namespace kamvoral::ui
