/*
 * Renders the vehicle page and its overview panel to strings and looks for fragments of HTML in
 * them, and checks the lookup by id directly. Owned supplies a plain vehicle, each test changes
 * the few fields it is about, and Frame or Overview renders the result. The fragments include
 * exact markup, blanks and German texts, so a change to any of these in the page code has to be
 * repeated here.
 */
#include "features/tco/pages/car_detail.h"

#include <cmath>
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "features/tco/pages/car_overview.h"
#include "internal/ui/testing.h"

namespace kamvoral::tco::pages {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The owner role brings the editing controls. Photo, battery, nickname and sale are left unset,
// and tests rely on that, for example to get the upload placeholder.
CarAnalysis Owned() {
  CarAnalysis a;
  a.Car.ID = "c1";
  a.Car.Make = "Škoda";
  a.Car.Model = "Octavia";
  a.Car.ModelYear = 2019;
  a.ViewerRole = "owner";
  return a;
}

// Uses EXPECT_TRUE because the ASSERT macros return without a value and so do not compile in a
// function that returns a string.
std::string Frame(const CarAnalysis& a, std::string_view tab = "overview", std::string_view lang = "de") {
  html::Writer w;
  EXPECT_TRUE(CarDetailSection(w, ui::testing::Ctx(lang), tab, std::nullopt, a));
  return w.Take();
}

std::string Overview(const CarAnalysis& a, const std::optional<InsightView>& v) {
  html::Writer w;
  EXPECT_TRUE(carOverviewPanel(w, ui::testing::Ctx("de"), v, a));
  return w.Take();
}

TEST(CarDetailSection, DeleteConfirmationKeepsQuotesOfTheNameInsideTheScriptString) {
  CarAnalysis a = Owned();
  a.Car.Nickname = "Ma's \"Blitz\"\\";
  std::string out = Frame(a);
  EXPECT_THAT(out, HasSubstr("data-on:click=\"if (confirm(&#39;Fahrzeug \\u0022Ma\\u0027s \\u0022Blitz\\u0022\\\\\\u0022 "
                             "wirklich löschen?&#39;)) { @delete(&#39;/api/cars/c1&#39;) }\""));
}

TEST(CarDetailSection, PhotoDropTakesOnlyAFileAndOnlyForEditors) {
  CarAnalysis a = Owned();
  std::string out = Frame(a);
  EXPECT_THAT(out, HasSubstr("data-on:drop__prevent__stop=\"if (evt.dataTransfer.files.length) { const dt = new "
                             "DataTransfer(); dt.items.add(evt.dataTransfer.files[0]);"));
  // The same vehicle seen by a viewer loses the drop handlers and gets the bare placeholder, while
  // the hidden input is still written.
  a.ViewerRole = "viewer";
  out = Frame(a);
  EXPECT_THAT(out, Not(HasSubstr("data-on:drop")));
  EXPECT_THAT(out, HasSubstr("<div class=\"car-hero__img car-hero__img--ph\">"));
  EXPECT_THAT(out, HasSubstr("<input type=\"file\" id=\"photo-input-c1\" name=\"photo\""));
}

// The registration date and the name have to be the same in both languages, but the inspection
// date changes its format: 2027-05-04 in English, 04.05.2027 in German.
TEST(CarDetailSection, NameLinesAndDatesIgnoringTheLanguage) {
  CarAnalysis a = Owned();
  a.Car.FirstRegistration = model::Date::FromCivil(2015, 3, 1);
  a.Car.MFKNextDue = model::Date::FromCivil(2027, 5, 4);
  for (const char* lang : {"de", "en"}) {
    std::string out = Frame(a, "overview", lang);
    EXPECT_THAT(out, HasSubstr(": 01.03.2015")) << lang;
    EXPECT_THAT(out, HasSubstr("<h2 class=\"car-hero__name\"><span class=\"car-make\">Škoda</span> Octavia (2019)</h2>"));
  }
  EXPECT_THAT(Frame(a, "overview", "en"), HasSubstr("<div class=\"stat__value\">2027-05-04 </div>"));
  EXPECT_THAT(Frame(a), HasSubstr("<div class=\"stat__value\">04.05.2027 </div>"));

  a.Car.Nickname = "Blitz";
  // The paragraph has to close right after the model, which shows that a year of 0 leaves neither
  // brackets nor a trailing blank.
  a.Car.ModelYear = 0;
  a.Car.LicensePlate = "ZH 1";
  std::string out = Frame(a);
  EXPECT_THAT(out, HasSubstr("<h2 class=\"car-hero__name\">Blitz<span class=\"car-badge-plate\">ZH 1</span></h2>"
                             "<p class=\"car-hero__submodel\">Škoda Octavia</p>"));
  // An empty nickname has to act like a missing one, so the heading returns to make and model.
  a.Car.Nickname = "";
  EXPECT_THAT(Frame(a), HasSubstr("<span class=\"car-make\">Škoda</span> Octavia<span"));
}

// "Aufschlüsselung" serves as the mark of the overview panel. Without a battery the key "batterie"
// leads there with no tab highlighted, and "Overview" with a capital letter highlights none
// either. Setting the drivetrain to "phev" makes the battery tab and its panel appear.
TEST(CarDetailSection, BatteryTabAndUnknownKeys) {
  CarAnalysis a = Owned();
  EXPECT_THAT(Frame(a, "batterie"), HasSubstr("Aufschlüsselung"));
  EXPECT_THAT(Frame(a, "batterie"), Not(HasSubstr("car-tab--active")));
  EXPECT_THAT(Frame(a, "Overview"), Not(HasSubstr("car-tab--active")));
  a.Car.Drivetrain = "phev";
  EXPECT_THAT(Frame(a, "batterie"), HasSubstr("?tab=batterie\" class=\"car-tab car-tab--active\""));
  EXPECT_THAT(Frame(a, "batterie"), Not(HasSubstr("Aufschlüsselung")));
}

TEST(findAnalysis, MatchesTheIdExactly) {
  std::vector<CarAnalysis> cars;
  EXPECT_EQ(findAnalysis(cars, "c1"), nullptr);
  cars.push_back(Owned());
  EXPECT_EQ(findAnalysis(cars, "C1"), nullptr);
  // Comparing addresses proves that the result points into the vector and is not a copy.
  EXPECT_EQ(findAnalysis(cars, "c1"), &cars[0]);
}

TEST(carOverviewPanel, InsightBlock) {
  CarAnalysis a = Owned();
  EXPECT_THAT(Overview(a, std::nullopt), Not(HasSubstr("cost-insight")));
  // An insight without content has to look the same as no insight at all.
  EXPECT_THAT(Overview(a, InsightView{}), Not(HasSubstr("cost-insight")));
  InsightView v{.Narrative = "Teuer.", .Updating = true};
  std::string out = Overview(a, v);
  EXPECT_THAT(out, HasSubstr("<p class=\"cost-insight__text\">Teuer. <span class=\"cost-insight__updating\">"
                             "wird aktualisiert …</span></p></div>"));
  v.Updating = false;
  v.AIOn = true;
  v.Provider = ai::Resolve("mistral");
  out = Overview(a, v);
  EXPECT_THAT(out, HasSubstr("<p class=\"cost-insight__text\">Teuer. </p><div class=\"ai-disclaimer\""));
}

// Workshop and fixed costs stay visible with 0, while the other items listed here vanish when they
// have no figure.
TEST(carOverviewPanel, SummaryItemsAppearOnlyWithTheirFigures) {
  CarAnalysis a = Owned();
  std::string out = Overview(a, std::nullopt);
  EXPECT_THAT(out, Not(HasSubstr("cost-dna")));
  EXPECT_THAT(out, HasSubstr("<div class=\"summary-row\"><span class=\"summary-label\">Werkstatt:</span> <span "
                             "class=\"summary-value--service\">0</span> <span class=\"summary-label\">Steuern+Vers.:"));
  for (const char* absent : {"Umbau/Invest:", "Kalkulatorische", "Restwert", "summary-sub"}) {
    EXPECT_THAT(out, Not(HasSubstr(absent))) << absent;
  }
  EXPECT_THAT(out, HasSubstr("Steuern+Vers.:</span> <span class=\"summary-value--fixed\">0</span>"));
  EXPECT_THAT(out, HasSubstr("<div class=\"chart-container\">"));

  a.SellEstimate = {.Value = 8000, .Source = "collector", .HasValue = true};
  // A total that is not a number has to come out as a dash. The residual value in the same output
  // carries a real minus sign, not a hyphen, and its thousands separator is escaped as &#39;.
  a.TotalCost = std::numeric_limits<double>::quiet_NaN();
  out = Overview(a, std::nullopt);
  EXPECT_THAT(out, HasSubstr("Restwert (Sammlerwert):</span> <span class=\"summary-value--asset\">−8&#39;000</span>"));
  EXPECT_THAT(out, HasSubstr("<span class=\"summary-value--tco\">–</span>"));
  // A manual estimate and a sold vehicle each hide the residual value on their own, so the flag is
  // reset before the second case.
  a.SellEstimate.IsManual = true;
  EXPECT_THAT(Overview(a, std::nullopt), Not(HasSubstr("Restwert")));
  a.SellEstimate.IsManual = false;
  a.IsSold = true;
  out = Overview(a, std::nullopt);
  EXPECT_THAT(out, Not(HasSubstr("Restwert")));
  EXPECT_THAT(out, HasSubstr("Netto TCO:</span>"));
}

}  // namespace
}  // namespace kamvoral::tco::pages
