// The vehicle page as the browser gets it: GET /fahrzeug/{id} through the whole router over a
// database.
#include <regex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "features/tco/live/testing.h"

namespace kamvoral::tco {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::All;
using testing::Unescape;

// Returns the signals on the body tag as JSON. The attribute value is HTML-escaped, so the pattern
// can read up to the next plain quote, and Unescape has to run before the parser sees the text.
// When no such attribute is found the result is a null JSON value, which the comparisons in the
// test then report as a mismatch.
nlohmann::json BodySignals(const std::string& page) {
  std::smatch m;
  if (!std::regex_search(page, m, std::regex("<body[^>]* data-signals__ifmissing=\"([^\"]*)\""))) return nullptr;
  return nlohmann::json::parse(Unescape(m[1]));
}

// The element from `open` to the first `close` after it.
std::string Slice(const std::string& page, const std::string& open, const std::string& close) {
  // The result includes both markers. A missing opening marker gives an empty string, a missing
  // closing marker gives the rest of the page. Nesting is not tracked: an inner element with the
  // same closing tag would end the slice early.
  size_t a = page.find(open);
  if (a == std::string::npos) return "";
  size_t b = page.find(close, a + open.size());
  return page.substr(a, b == std::string::npos ? std::string::npos : b + close.size() - a);
}

class CarDetailPage : public testing::RouterFixture {};

TEST_F(CarDetailPage, TabBarInOrderWithCountsAndTheKeyOfThePage) {
  Car("c1");
  for (int i = 0; i < 3; ++i) {
    // Three fills: f0 on 2024-02-10 at 2000 km, f1 on 2024-03-10 at 3000 km and f2 on 2024-04-10
    // at 4000 km. They must show up in the count of the energy tab and stay out of the journal's.
    Entry({"f" + std::to_string(i), "c1", "2024-0" + std::to_string(i + 2) + "-10", "fuel", 90, 2000 + 1000 * i, 50.0,
           std::string("L")});
  }
  Entry({"w1", "c1", "2024-06-01", "werkstatt", 400, 6000});
  Entry({"w2", "c1", "2024-07-01", "werkstatt", 300, 7000});

  auto page = Get("/fahrzeug/c1");
  ASSERT_EQ(page.status, 200);
  // The pattern stops before the closing quote of the class, so it matches the active tab as well
  // as the inactive ones. ElementsAre fixes the order and also fails on an extra tab, such as one
  // for the battery.
  EXPECT_THAT(All(page.body, "<a href=\"/fahrzeug/c1\\?tab=([a-z]+)\" class=\"car-tab"),
              ElementsAre("overview", "journal", "energie", "fixkosten", "wartung", "serviceheft"));
  EXPECT_THAT(All(page.body, "\\?tab=([a-z]+)\" class=\"car-tab car-tab--active\""), ElementsAre("overview"));
  // Cuts one tab link out of the bar, from its query string to the end of the anchor, so that a
  // count found there belongs to that tab and not to a neighbour.
  auto count = [&](const std::string& key) {
    return Slice(page.body, "?tab=" + key + "\"", "</a>");
  };
  EXPECT_THAT(count("journal"), HasSubstr("<span class=\"car-tab__count\">2</span>"));
  EXPECT_THAT(count("energie"), HasSubstr("<span class=\"car-tab__count\">3</span>"));
  EXPECT_THAT(count("overview"), Not(HasSubstr("car-tab__count")));
  EXPECT_THAT(count("fixkosten"), Not(HasSubstr("car-tab__count")));
  auto s = BodySignals(page.body);
  EXPECT_EQ(s["detailTab"], "overview");
  EXPECT_EQ(s["carId"], "c1");
  EXPECT_EQ(s["tabId"].get<std::string>().size(), 26u);

  // Three ways to miss a tab: wrong case, an unknown name, and a tab that exists but not for this
  // car's drivetrain. They answer with the overview, recognised by its breakdown heading; the
  // journal request below shows that other tabs lack that heading.
  for (const char* tab : {"Journal", "xyz", "batterie"}) {
    auto other = Get(std::string("/fahrzeug/c1?tab=") + tab);
    EXPECT_THAT(other.body, HasSubstr("<h3 class=\"section-head__title\">Aufschlüsselung</h3>")) << tab;
  }
  auto journal = Get("/fahrzeug/c1?tab=journal");
  EXPECT_THAT(All(journal.body, "\\?tab=([a-z]+)\" class=\"car-tab car-tab--active\""), ElementsAre("journal"));
  EXPECT_THAT(journal.body, Not(HasSubstr("Aufschlüsselung")));

  // Changing the drivetrain adds the battery tab at the end and leaves the order of the other six
  // as it was.
  Exec("UPDATE cars SET drivetrain = 'elektro' WHERE id = 'c1'");
  EXPECT_THAT(All(Get("/fahrzeug/c1").body, "<a href=\"/fahrzeug/c1\\?tab=([a-z]+)\" class=\"car-tab"),
              ElementsAre("overview", "journal", "energie", "fixkosten", "wartung", "serviceheft", "batterie"));
}

TEST_F(CarDetailPage, ButtonsAndBadgesFollowTheViewersRole) {
  Car("c1");
  Entry({"e1", "c1", "2024-01-10", "buy", 20000, 1000});
  Profile("p2");
  const std::string buttons = "class=\"btn btn--secondary([^\"]*)\"[^>]* data-on:click=\"([^\"]*)\"";

  // Without a cookie the request runs as the default profile, which owns the car; p2 is selected
  // further down through the profile_id cookie.
  auto owner = Get("/fahrzeug/c1").body;
  EXPECT_THAT(owner, HasSubstr("<div class=\"car-detail\" id=\"car-c1\">"));
  EXPECT_THAT(owner, Not(HasSubstr("car-badge-shared")));
  // The slice ends at the first closing div, so it holds the whole button row as long as no button
  // contains a div of its own.
  std::string actions = Slice(owner, "<div class=\"car-hero__actions\">", "</div>");
  EXPECT_THAT(All(actions, "<span>([^<]*)</span></button>"),
              ElementsAre("Als Hauptfahrzeug festlegen", "Bearbeiten", "Kilometerstand", "Teilen", "Löschen"));
  EXPECT_THAT(Unescape(actions), HasSubstr("data-on:click=\"@post('/api/cars/c1/odometer/new')\""));
  EXPECT_THAT(owner, HasSubstr("car-hero__img--dropzone"));

  // An editor keeps the first three of the owner's five buttons; sharing and deleting stay with
  // the owner.
  Share("s1", "c1", "p2", "editor");
  auto editor = Get("/fahrzeug/c1", "profile_id=p2").body;
  EXPECT_THAT(editor, HasSubstr("<div class=\"car-detail\" id=\"car-c1\">"));
  EXPECT_THAT(editor, HasSubstr("Geteilt · Bearbeiter"));
  EXPECT_THAT(All(Slice(editor, "<div class=\"car-hero__actions\">", "</div>"), "<span>([^<]*)</span></button>"),
              ElementsAre("Als Hauptfahrzeug festlegen", "Bearbeiten", "Kilometerstand"));

  // The existing share is changed in place, so the same profile now asks for the same car with
  // fewer rights.
  Exec("UPDATE car_shares SET role = 'viewer' WHERE id = 's1'");
  auto viewer = Get("/fahrzeug/c1", "profile_id=p2").body;
  EXPECT_THAT(viewer, HasSubstr("<div class=\"car-detail car-detail--readonly\" id=\"car-c1\">"));
  // The container is still rendered for a viewer, but empty, so this matches the opening and
  // closing tags with nothing between them.
  EXPECT_THAT(viewer, HasSubstr("<div class=\"car-hero__actions\"></div>"));
  EXPECT_THAT(viewer, HasSubstr("Geteilt · Betrachter"));
  EXPECT_THAT(viewer, Not(HasSubstr("car-hero__img--dropzone")));
  EXPECT_THAT(viewer, Not(HasSubstr("/ausweis\"")));
  // The hidden upload form stays in the viewer's page even though the drop zone on the picture is
  // gone.
  EXPECT_THAT(viewer, HasSubstr("<form id=\"photo-form-c1\" enctype=\"multipart/form-data\" style=\"display:none\">"));

  // A sold vehicle offers no odometer reading.
  Entry({"e9", "c1", "2024-09-10", "sell", 15000, 9000});
  EXPECT_THAT(Get("/fahrzeug/c1").body, Not(HasSubstr("odometer/new")));
}

TEST_F(CarDetailPage, SummaryAmountsInTheRequestsLanguage) {
  Car("c1");
  Entry({"e1", "c1", "2024-01-10", "buy", 20000, 1000});
  Entry({"w1", "c1", "2024-06-01", "werkstatt", 12345.5, 6000});
  auto de = Get("/fahrzeug/c1").body;
  // The amount is rounded to whole francs, 12345.5 becoming 12346, and grouped with an apostrophe,
  // which the HTML carries as an escape.
  EXPECT_THAT(de, HasSubstr("<span class=\"summary-value--service\">12&#39;346</span>"));
  EXPECT_THAT(de, HasSubstr("<span class=\"summary-label\">Netto TCO (gesch.):</span>"));
  // The language is the profile's choice; the locale cookie only mirrors it.
  Setting("default", "locale", "en");
  // Cookie and profile disagree here on purpose: the comma in the number shows that the profile's
  // setting won.
  EXPECT_THAT(Get("/fahrzeug/c1", "kamvoral_locale=de").body,
              HasSubstr("<span class=\"summary-value--service\">12,346</span>"));
  // Back to German, since the labels checked below are the German ones.
  Setting("default", "locale", "de");
  Entry({"e9", "c1", "2024-09-10", "sell", 15000, 9000});
  auto sold = Get("/fahrzeug/c1").body;
  // With the sell entry in place the label loses its mark for an estimate.
  EXPECT_THAT(sold, HasSubstr("<span class=\"summary-label\">Netto TCO:</span>"));
  EXPECT_THAT(sold, HasSubstr("<span class=\"car-status-sold\">Verkauft</span>"));
}

TEST_F(CarDetailPage, RuleBasedNarrativeWithTheAIOff) {
  Car("c1");
  Entry({"e1", "c1", "2023-01-10", "buy", 20000, 1000});
  Entry({"w1", "c1", "2024-06-01", "werkstatt", 2500, 16000});
  Setting("default", "ai_enabled", "false");
  auto page = Get("/fahrzeug/c1").body;
  std::string block = Slice(page, "<div class=\"cost-insight\">", "</p></div>");
  // An empty slice means the block is absent; stopping here prints the page instead of failing on
  // the checks that follow.
  ASSERT_FALSE(block.empty()) << page;
  EXPECT_THAT(block, ::testing::ContainsRegex("<p class=\"cost-insight__text\">[^<]+"));
  EXPECT_THAT(page, Not(HasSubstr("ai-disclaimer")));
  // Rendering the page also stores the narrative. One row with the source "heuristic" shows that
  // it came from the rules and was written once.
  auto rows = DB().Acquire()->Query("SELECT source FROM car_insights WHERE car_id = 'c1'");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].Text(0), "heuristic");
}

}  // namespace
}  // namespace kamvoral::tco
