/*
 * Renders the cockpit section from view data filled in by hand and looks for exact pieces of its
 * HTML. No rollup runs here, so figures that belong together, such as a month and its total, have
 * to be kept in agreement by the test itself. The first test has neither reminders nor a main
 * vehicle and renders in German; the second has both and renders in English.
 */
#include "features/tco/pages/cockpit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "features/tco/pages/cockpit_testing.h"
#include "internal/ui/testing.h"

namespace kamvoral::tco::pages {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::D;
using testing::E;

class CockpitSectionTest : public testing::ZurichTest {
 protected:
  // A failed render is recorded without stopping the test, so the text checks still run on what
  // was written.
  std::string Render(const CockpitView& v, std::string_view lang = "de") {
    html::Writer w;
    EXPECT_TRUE(CockpitSectionOf(w, ui::testing::Ctx(lang), v));
    return w.Take();
  }
  // Early in the year, so the 2025 kilometres are a partial figure; the first test expects them
  // marked as projected.
  model::Time now_ = model::LocalMidnight(2025, 4, 2);
};

TEST_F(CockpitSectionTest, KeyFiguresWithoutReminders) {
  CockpitView v;
  v.Year = 2025;
  v.Now = now_;
  v.Rollup.Total = 500;
  v.Rollup.Km = 3000;
  v.Prev.Total = 500;
  v.Prev.Km = 10000;
  v.HasPrev = true;
  const std::string out = Render(v);
  EXPECT_THAT(out, HasSubstr("<div class=\"kpi-delta kpi-delta--bad\">+0.0% <span class=\"kpi-delta__note\">vs. 2024"));
  // The thousands apostrophe arrives as an HTML entity, so a plain one wouldn't match.
  EXPECT_THAT(out, HasSubstr("<div class=\"kpi__value\">3&#39;000<span class=\"kpi__unit\">km</span></div>"
                             "<div class=\"kpi-delta kpi-delta--neutral\">"));
  EXPECT_THAT(out, HasSubstr(" <span class=\"kpi-delta__note\">hochgerechnet · vs. 2024</span>"));
  EXPECT_THAT(out, HasSubstr("<div class=\"kpi__value\">0</div><div class=\"kpi-delta kpi-delta--neutral\">"
                             "Nichts fällig</div></a>"));
  // Monthly amounts and reminders are left at their defaults, so neither block is expected.
  EXPECT_THAT(out, Not(HasSubstr("kpi-spark")));
  EXPECT_THAT(out, Not(HasSubstr("activity-list")));
  EXPECT_THAT(out, HasSubstr("<nav class=\"quick-links\" aria-label=\"Schnellaktionen\"><a class=\"quick-link\" "
                             "href=\"/vergleich\"><span class=\"icon-chip icon-chip--muted icon-chip--sm\">"));
  EXPECT_THAT(out, HasSubstr("<p class=\"section-hint\">Noch keine Einträge erfasst.</p>"));
}

TEST_F(CockpitSectionTest, PrimaryPanelAndRecentEntries) {
  CarAnalysis a;
  a.Car.ID = "c9";
  a.Car.Make = "VW";
  a.Car.Model = "Golf";
  a.Car.ModelYear = 0;
  a.Car.Nickname = "Blitz";
  a.Car.VIN = "WVW123";
  a.Car.Drivetrain = "diesel";
  a.KmEnd = 0;
  CockpitView v;
  v.Year = 2025;
  v.Now = now_;
  // The view holds a pointer, so `a` has to outlive the rendering.
  v.Primary = &a;
  v.PrimaryCur.Monthly[0] = 120;
  v.PrimaryCur.Total = 120;
  v.OpenReminders = {{"c9", "Blitz", "mfk", "calendar", "MFK", "in 3 Tagen", 3, "soon"},
                     {"c9", "Blitz", "service", "wrench", "Öl", "in 9 Tagen", 9, "soon"}};
  v.HasSoonest = true;
  // Set separately from the list; 3 has to agree with its first reminder.
  v.SoonestDueDays = 3;
  model::Entry e = E(D(2025, 3, 1), "tires", -42.5);
  e.Description = "Rückvergütung";
  v.Recent = {{e, a.Car}};
  const std::string out = Render(v, "en");
  EXPECT_THAT(out, HasSubstr("<h3 class=\"haupt__name\">Blitz</h3><p class=\"haupt__submodel\">VW Golf</p>"
                             "<p class=\"haupt__vin\">WVW123</p>"));
  EXPECT_THAT(out, HasSubstr("<div class=\"haupt__img-lg haupt__img-lg--ph\">"));
  EXPECT_THAT(out, HasSubstr("<span class=\"icon-chip icon-chip--sm icon-chip--service\">"));
  EXPECT_THAT(out, HasSubstr("<div class=\"haupt__status-title\">MFK</div><div class=\"haupt__status-sub\">in 3 Tagen"));
  EXPECT_THAT(out, HasSubstr("<dt>Current odometer</dt><dd>0 km</dd></div><div class=\"haupt__spec\"><dt>Fuel</dt>"));
  // A model year of 0 leaves its row out, whereas an odometer of 0 is still shown.
  EXPECT_THAT(out, Not(HasSubstr("Model year")));
  EXPECT_THAT(out, HasSubstr("<div class=\"haupt__spec\"><dt>VIN</dt><dd>WVW123</dd></div></dl>"));
  EXPECT_THAT(out, HasSubstr("<div class=\"haupt-spark-wrap\"><svg class=\"haupt-spark\""));
  EXPECT_THAT(out, HasSubstr("Due in 3 days"));
  EXPECT_THAT(out, HasSubstr("<a class=\"activity-row\" href=\"/fahrzeug/c9\"><span class=\"icon-chip "
                             "icon-chip--service\">"));
  // The second reminder is listed as well, with the vehicle's nickname after its label.
  EXPECT_THAT(out, HasSubstr("<div class=\"activity-row__title\">Öl <span class=\"activity-row__sub\">· Blitz</span>"));
  EXPECT_THAT(out, HasSubstr("<tr class=\"entry-row\"><td class=\"entry-date\">2025-03-01</td><td class=\"entry-desc\">"
                             "<a class=\"text-link\" href=\"/fahrzeug/c9\">Blitz</a></td><td class=\"entry-desc\">"
                             "<span class=\"badge\" data-cat=\"repair\">"));
  // A negative amount keeps its sign and gets two decimals; the description stays as entered,
  // whatever the page language.
  EXPECT_THAT(out, HasSubstr("<td class=\"entry-desc\">Rückvergütung</td><td class=\"entry-amount\">-42.50</td>"));
}

}  // namespace
}  // namespace kamvoral::tco::pages
