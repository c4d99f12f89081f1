/*
 * Renders the main element, the empty state and the header actions into strings and checks
 * fragments of their German markup. WithAI builds the context that the tests start from, and
 * Render turns one set of arguments into its output. The first test varies the view, the cars and
 * the car id; the second varies the two AI flags.
 */
#include "features/tco/pages/main_content.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/ai/provider.h"
#include "internal/ui/testing.h"

namespace kamvoral::tco::pages {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// A failed render is reported but does not end the test; what was written up to then still goes to
// the caller's checks.
std::string Render(const MainArgs& a, const http::Context& ctx) {
  html::Writer w;
  EXPECT_TRUE(MainContent(w, ctx, a));
  return w.Take();
}

http::Context WithAI(bool enabled, bool key) {
  auto ctx = ui::testing::Ctx("de");
  ai::State s;
  s.Enabled = enabled;
  s.KeyPresent = key;
  ai::WithState(ctx, s);
  return ctx;
}

TEST(MainContent, OneSectionInsideTheAppElement) {
  auto ctx = WithAI(false, false);
  // The list holds c1 or nothing, so the c2 row asks for a car that is not in it.
  CarAnalysis car;
  car.Car.ID = "c1";
  struct {
    const char* view;
    bool with_car;
    const char* car_id;
    const char* want;
  } cases[] = {
      {"uebersicht", false, "", "Willkommen bei Kamvoral"},
      {"termine", false, "", "Willkommen bei Kamvoral"},
      {"fahrzeug-detail", false, "c1", "Fahrzeug nicht gefunden"},
      {"fahrzeug-detail", true, "c2", "Fahrzeug nicht gefunden"},
      {"fahrzeug-detail", true, "c1", "car-detail"},
      {"termine", true, "", "<div class=\"termine\">"},
      {"fahrzeuge", true, "", "<div id=\"car-list\">"},
      {"vergleich", true, "", "Der Vergleich benötigt mindestens zwei Fahrzeuge."},
      {"irgendwas", true, "", "Übersicht"},
  };
  for (const auto& c : cases) {
    MainArgs a;
    a.View = c.view;
    a.CarID = c.car_id;
    if (c.with_car) a.Cars.push_back(car);
    std::string out = Render(a, ctx);
    EXPECT_THAT(out, StartsWith("<main id=\"app\">")) << c.view;
    EXPECT_THAT(out, ::testing::EndsWith("</main>")) << c.view;
    EXPECT_THAT(out, HasSubstr(c.want)) << c.view << " " << c.car_id;
  }
}

TEST(EmptyState, DropZoneOnlyWithTheAIAndAKey) {
  // One flag without the other must hide the drop zone just as having neither does.
  for (auto [enabled, key] : {std::pair{false, true}, {true, false}, {false, false}}) {
    html::Writer w;
    ASSERT_TRUE(EmptyState(w, WithAI(enabled, key)));
    EXPECT_THAT(w.Str(), Not(HasSubstr("empty-dropzone")));
    EXPECT_THAT(w.Str(), HasSubstr("<button type=\"button\" class=\"btn btn--primary btn--lg\" "
                                   "data-on:click=\"@post('/api/cars/new')\">+ Erstes Fahrzeug hinzufügen</button>"));
    html::Writer top;
    ASSERT_TRUE(TCOHeaderActions(top, WithAI(enabled, key)));
    EXPECT_THAT(top.Str(), Not(HasSubstr("ausweis-scan-form")));
  }
  // With both flags set the button for a new car stays, but drops from primary to secondary style
  // beside the drop zone.
  html::Writer w;
  ASSERT_TRUE(EmptyState(w, WithAI(true, true)));
  EXPECT_THAT(w.Str(), HasSubstr("<label for=\"empty-ausweis-input\" class=\"empty-dropzone\""));
  EXPECT_THAT(w.Str(), HasSubstr("<form id=\"empty-ausweis-form\" enctype=\"multipart/form-data\" hidden>"));
  EXPECT_THAT(w.Str(), HasSubstr("if (evt.dataTransfer.files.length)"));
  EXPECT_THAT(w.Str(), HasSubstr("class=\"btn btn--secondary\" data-on:click=\"@post('/api/cars/new')\""));
  html::Writer top;
  ASSERT_TRUE(TCOHeaderActions(top, WithAI(true, true)));
  EXPECT_THAT(top.Str(), HasSubstr("name=\"ausweis\""));
  EXPECT_THAT(top.Str(), HasSubstr("@post('/api/tco-wizard')"));
}

}  // namespace
}  // namespace kamvoral::tco::pages
