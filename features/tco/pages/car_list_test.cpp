/*
 * Renders the vehicle list or a single row into a string and looks for the expected HTML fragments
 * in it. Each test starts from the plain vehicle built by Vehicle, changes the fields it is about
 * and renders again through List or Row. Both helpers pass the fixed time kNow, so results that
 * depend on the date do not change with the day the tests run. Expected texts are in the escaped
 * form that reaches the browser, and German unless a locale is given.
 */
#include "features/tco/pages/car_list.h"

#include <chrono>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/ui/testing.h"

namespace kamvoral::tco::pages {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using model::Date;
using ui::testing::Ctx;

// 10:00 UTC on 1 March 2025.
const model::Time kNow = model::Time(Date::FromCivil(2025, 3, 1)) + std::chrono::hours(10);

// Sets just the id, the name parts and the role. Nickname, plate, photo, entries and inspection
// dates stay unset, and tests rely on that when they expect a badge or bar to be missing.
CarAnalysis Vehicle(std::string id, std::string role = "owner") {
  CarAnalysis a;
  a.Car.ID = std::move(id);
  a.Car.Make = "BMW";
  a.Car.Model = "530d";
  a.Car.ModelYear = 2012;
  a.ViewerRole = std::move(role);
  return a;
}

// A failed render is reported but does not stop the test; the text written so far is still
// returned.
std::string List(const std::vector<CarAnalysis>& cars, const ViewOpts& opts = {}, std::string_view locale = "de") {
  html::Writer w;
  EXPECT_TRUE(CarList(w, Ctx(locale), cars, opts, kNow));
  return w.Str();
}

std::string Row(const CarAnalysis& a, std::string_view locale = "de") {
  html::Writer w;
  EXPECT_TRUE(CarRow(w, Ctx(locale), a, kNow));
  return w.Str();
}

// Default options sort downwards, so the arrow is ▼ and the link offers the opposite,
// list_sort_desc=false. The second half flips the direction and checks both again.
TEST(CarList, SortBarKeepsEveryViewOptionAndFlipsTheDirection) {
  ViewOpts opts;
  opts.Toggles["seg_capital"] = true;
  std::string html = List({Vehicle("a"), Vehicle("b"), Vehicle("c")}, opts);
  EXPECT_THAT(html, HasSubstr("<div id=\"car-list\"><div class=\"car-list-sort-bar\">"));
  EXPECT_THAT(html, HasSubstr(">Fahrzeugliste · 3</span>"));
  EXPECT_THAT(html, HasSubstr("<input type=\"hidden\" name=\"seg_capital\" value=\"true\">"));
  EXPECT_THAT(html, HasSubstr("<option value=\"buy_date\" selected>Kaufdatum</option>"));
  EXPECT_THAT(html, HasSubstr("list_sort_desc=false"));
  EXPECT_THAT(html, HasSubstr("seg_capital=true"));
  EXPECT_THAT(html, HasSubstr(">▼</a>"));

  opts.ListSortDesc = false;
  opts.ListSortField = "nonsense";
  html = List({Vehicle("a")}, opts);
  EXPECT_THAT(html, HasSubstr(">▲</a>"));
  EXPECT_THAT(html, HasSubstr("list_sort_desc=true"));
  // The unknown field matches no option. The leading space in the search text is part of the
  // attribute as SortBar writes it.
  EXPECT_THAT(html, Not(HasSubstr(" selected")));
  opts.ListSortField = "";
  EXPECT_THAT(List({Vehicle("a")}, opts), HasSubstr("<option value=\"buy_date\" selected>"));
}

// Covers nickname with year, nickname without year and no nickname, in that order, on the same
// vehicle.
TEST(CarList, NamesSubModelAndYear) {
  CarAnalysis a = Vehicle("c1");
  a.Car.Nickname = "Blitz";
  EXPECT_THAT(Row(a), HasSubstr(">Blitz <span class=\"car-row__submodel\">BMW 530d (2012)</span></a>"));
  a.Car.ModelYear = 0;
  EXPECT_THAT(Row(a), HasSubstr(">Blitz <span class=\"car-row__submodel\">BMW 530d</span></a>"));
  a.Car.Nickname.reset();
  a.Car.ModelYear = 2012;
  EXPECT_THAT(Row(a), HasSubstr("><span class=\"car-make\">BMW</span> 530d (2012)</a>"));
}

TEST(CarList, MetaLineBadgesAndCounts) {
  CarAnalysis a = Vehicle("c1");
  a.KmDriven = 123456;
  a.YearsHeld = 2.34;
  a.Car.LicensePlate = "ZH <1>";
  a.Entries.resize(1);
  std::string html = Row(a);
  // German groups thousands with an apostrophe, which appears escaped as &#39;, while English uses
  // a comma. The 2.34 years are shown with one decimal, as 2.3.
  EXPECT_THAT(html, HasSubstr("<span>123&#39;456 km · 2.3 J.</span>"));
  EXPECT_THAT(html, HasSubstr("<span class=\"car-status-owned\">Im Besitz</span>"));
  EXPECT_THAT(html, HasSubstr("<span class=\"car-badge-plate\">ZH &lt;1&gt;</span>"));
  EXPECT_THAT(html, HasSubstr(">1 Eintrag</span>"));
  EXPECT_THAT(html, Not(HasSubstr("car-status-mfk")));  // no inspection dates
  EXPECT_THAT(Row(a, "en"), HasSubstr("<span>123,456 km · 2.3 J.</span>"));
  a.Entries.resize(2);
  EXPECT_THAT(Row(a), HasSubstr(">2 Einträge</span>"));
  a.Entries.clear();
  // French uses the singular for zero, unlike German.
  EXPECT_THAT(Row(a, "fr"), HasSubstr(">0 entrée</span>"));

  // The badge's 90-day window: 91 days away (90 whole days left) is soon, 92 is fine.
  a.Car.MFKNextDue = Date::FromCivil(2025, 3, 1).AddDays(91);
  // The current time is 10:00, so midnight on 31 May is 90 days and 14 hours away, which counts as
  // 90 whole days. One day later it is 91, outside the window.
  EXPECT_THAT(Row(a), HasSubstr("<span class=\"car-status-mfk-soon\">MFK bald fällig: 31.05.2025</span>"));
  a.Car.MFKNextDue = Date::FromCivil(2025, 3, 1).AddDays(92);
  EXPECT_THAT(Row(a), HasSubstr("<span class=\"car-status-mfk-ok\">MFK OK bis 01.06.2025</span>"));
  // The due date is still set here, so the missing badge is due to the sale alone.
  a.IsSold = true;
  html = Row(a);
  EXPECT_THAT(html, HasSubstr("<span class=\"car-status-sold\">Verkauft</span>"));
  EXPECT_THAT(html, Not(HasSubstr("car-status-mfk")));
}

TEST(CarList, ActionsByRole) {
  struct Case {
    std::string role;
    const char* shared;  // "" for none
    bool edit, admin;
  } cases[] = {
      {"owner", "", true, true},
      {"editor", "Geteilt · Bearbeiter", true, false},
      {"viewer", "Geteilt · Betrachter", false, false},
  };
  for (const Case& c : cases) {
    std::string html = Row(Vehicle("c1", c.role));
    if (*c.shared) {
      EXPECT_THAT(html, HasSubstr(c.shared)) << c.role;
    } else {
      EXPECT_THAT(html, Not(HasSubstr("car-badge-shared"))) << c.role;
    }
    // The search text carries the quotes as &#39; because the whole action is escaped for its
    // attribute.
    EXPECT_EQ(html.find("@post(&#39;/api/cars/c1/edit&#39;)") != std::string::npos, c.edit) << c.role;
    EXPECT_EQ(html.find("btn--danger") != std::string::npos, c.admin) << c.role;
  }
  EXPECT_THAT(Row(Vehicle("c1", "viewer")), HasSubstr("<div class=\"car-actions car-row__actions\"></div>"));

  CarAnalysis primary = Vehicle("c1");
  primary.Car.IsPrimary = true;
  std::string html = Row(primary);
  // For a vehicle that is already the primary one, the star button removes the mark, hence
  // @delete; the title changes with it.
  EXPECT_THAT(html, HasSubstr("car-action-btn--primary is-primary\" data-on:click=\"@delete(&#39;/api/cars/c1/primary&#39;)\""));
  EXPECT_THAT(html, HasSubstr("title=\"Hauptfahrzeug\""));
  EXPECT_THAT(Row(Vehicle("c1")), HasSubstr("title=\"Als Hauptfahrzeug festlegen\""));
}

TEST(CarList, DeleteQuestionKeepsAnApostropheInsideItsString) {
  CarAnalysis a = Vehicle("c1");
  a.Car.Nickname = "Dad's van";
  std::string html = Row(a, "en");
  // The name's quote is escaped for the script string, then for the attribute.
  EXPECT_THAT(html, HasSubstr("confirm(&#39;Really delete vehicle «Dad\\u0027s van»?&#39;) &amp;&amp; @delete(&#39;/api/cars/c1&#39;)"));
}

TEST(CarList, CostBarUsesTheDefaultSegmentsAndPhotoOrPlaceholder) {
  CarAnalysis a = Vehicle("c1");
  // Without costs the total is not above zero, so CostBar returns before writing anything.
  EXPECT_THAT(Row(a), Not(HasSubstr("cost-mini")));  // nothing spent
  EXPECT_THAT(Row(a), HasSubstr("car-row__img car-row__img--ph"));
  a.Car.PhotoUpdatedAt = model::Time::FromUnixSeconds(1700000000);
  // The version is the update time in Unix seconds. The alternative text falls back to make, model
  // and year, as there is no nickname.
  EXPECT_THAT(Row(a), HasSubstr("src=\"/api/cars/c1/photo/thumb?v=1700000000\" alt=\"BMW 530d (2012)\" loading=\"lazy\""));
}

}  // namespace
}  // namespace kamvoral::tco::pages
