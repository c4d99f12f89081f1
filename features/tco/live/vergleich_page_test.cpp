// The comparison page as the browser gets it: GET /vergleich through the whole router.
#include <regex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "features/tco/live/testing.h"

namespace kamvoral::tco {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::All;
using testing::Unescape;
using Json = nlohmann::json;

// The attribute pattern can stop at the first quote because quotes inside the config are
// HTML-escaped, so the text has to be unescaped before it is parsed. Anything but exactly one
// chart gives a null value. Indexing that yields empty data, so the size checks in the tests fail
// instead of throwing.
Json Chart(const std::string& page) {
  auto configs = All(page, "<tco-chart class=\"comparison-chart\" data-group-separator=\"[^\"]*\" "
                           "data-config=\"([^\"]*)\" data-ignore-morph>");
  return configs.size() == 1 ? Json::parse(Unescape(configs[0])) : Json();
}

class VergleichPage : public testing::RouterFixture {
 protected:
  // A vehicle bought at 10000 km and read again later: driven `km` kilometres for `cost`.
  void Driven(const std::string& id, std::int64_t km, double cost, const std::string& sold = "") {
    Car(id);
    // An UPDATE changes nothing unless the row exists, so the vehicle has to be created first. The
    // id doubles as the model, which keeps several vehicles of one test apart.
    Exec("UPDATE cars SET make = 'Make', model = ? WHERE id = ?", {id, id});
    Entry({id + "-buy", id, "2022-01-10", "buy", 20000, 10000});
    // The distance comes only from the gap between two odometer readings: `Driven("a", 2000, 500)`
    // enters 10000 and then 12000.
    Entry({id + "-ws", id, "2023-06-10", "werkstatt", cost, 10000 + km});
    // The sale repeats the last reading, so selling a vehicle adds no kilometres.
    if (!sold.empty()) Entry({id + "-sell", id, sold, "sell", 15000, 10000 + km});
  }
};

TEST_F(VergleichPage, NeedsTwoDrivenVehicles) {
  Driven("a", 2000, 500);
  Car("parked");
  // One reading gives no distance, so this second vehicle does not count towards the two that the
  // comparison needs.
  Entry({"p-buy", "parked", "2022-01-10", "buy", 9000, 5000});
  const std::string page = Get("/vergleich").body;
  EXPECT_THAT(page, HasSubstr("<main id=\"app\"><div class=\"section-hint\">Der Vergleich benötigt mindestens zwei "
                              "Fahrzeuge.</div></main>"));
}

TEST_F(VergleichPage, RankedCardsWithTheWinner) {
  Driven("a", 2000, 500);
  Driven("b", 20000, 3000);
  const std::string page = Get("/vergleich").body;
  EXPECT_THAT(page, HasSubstr("<div id=\"comparison-panel\" class=\"comparison-panel\"><div class=\"section-head "
                              "comparison-sort-bar\"><div class=\"section-head__titles\"><p class=\"eyebrow\">Vollkosten · "
                              "inflationsbereinigt, Preise 2026</p><h2 class=\"section-head__title\">Kosten pro "
                              "Kilometer</h2>"));
  EXPECT_THAT(page, HasSubstr("<option value=\"all_in\" selected>"));
  EXPECT_EQ(All(page, "<a class=\"(cmp-card cmp-card--winner)\"").size(), 1u);
  // Both cards are ranked, but only the second carries a rank number; the winner's card is
  // recognised by its class instead.
  EXPECT_EQ(All(page, "<span class=\"cmp-card__rank\">(\\d+)</span>"), std::vector<std::string>{"2"});
  EXPECT_THAT(page, HasSubstr("style=\"view-transition-name: comparison-card-a\""));
  EXPECT_THAT(page, HasSubstr("style=\"view-transition-name: comparison-card-b\""));
  EXPECT_THAT(page, HasSubstr("<span class=\"cmp-hero__val\">"));
  EXPECT_THAT(page, HasSubstr("<span class=\"cmp-hero__month\">≈ CHF "));
  EXPECT_THAT(page, HasSubstr("<div class=\"comparison-header\">KOSTEN · CHF/km</div>"));
  EXPECT_EQ(Chart(page)["yAxis"]["data"].size(), 2u);

  // Two segments only: the scope names them; the capital chip is off and switches it on.
  const std::string two = Get("/vergleich?seg_upkeep=false&seg_invest=false&seg_fixed=false").body;
  // The request turns off three of the six segments and capital is off by default, which leaves
  // depreciation and energy to be named.
  EXPECT_THAT(two, HasSubstr("<p class=\"eyebrow\">Wertverlust + Energie · inflationsbereinigt, Preise 2026</p>"));
  auto capital = All(two, "<a (class=\"cmp-filter cmp-seg--capital[^>]*)>");
  ASSERT_EQ(capital.size(), 1u);
  EXPECT_THAT(capital[0], HasSubstr("cmp-filter--off"));
  EXPECT_THAT(capital[0], HasSubstr("aria-pressed=\"false\""));
  // The chip's link flips its own segment and keeps the rest of the selection, so the upkeep that
  // was switched off must still be off in it.
  EXPECT_THAT(capital[0], HasSubstr("seg_capital=true"));
  EXPECT_THAT(capital[0], HasSubstr("seg_upkeep=false"));
}

TEST_F(VergleichPage, GroupsRankTheirOwn) {
  Driven("car1", 2000, 500);
  Driven("car2", 20000, 3000);
  Driven("moto1", 5000, 5000);
  // The helper leaves a vehicle in the default group, so this one is moved by hand to obtain two
  // groups.
  Exec("UPDATE cars SET vehicle_group = 'moto' WHERE id = 'moto1'");
  const std::string page = Get("/vergleich").body;
  EXPECT_EQ(All(page, "<div class=\"(comparison-group)\">").size(), 2u);
  EXPECT_EQ(All(page, "</svg>([^<]*)</h3>"), (std::vector<std::string>{"PKW", "Motorrad"}));
  // Ranking starts afresh in each group, hence two winners among three vehicles, while the single
  // chart below still holds all three.
  EXPECT_EQ(All(page, "<a class=\"(cmp-card cmp-card--winner)\"").size(), 2u);
  EXPECT_EQ(Chart(page)["yAxis"]["data"].size(), 3u);
}

TEST_F(VergleichPage, SortedByDistanceKeepsTheRanks) {
  Driven("cheap", 2000, 100);
  Driven("far", 30000, 9000);
  const std::string page = Get("/vergleich?sort_field=km_driven&sort_desc=true").body;
  EXPECT_THAT(page, HasSubstr("<h2 class=\"section-head__title\">Laufleistung</h2>"));
  // The open end of the class pattern takes in winner and ordinary cards alike, so the ids come
  // out in page order.
  auto cards = All(page, "<a class=\"cmp-card[^\"]*\" href=\"/fahrzeug/([^\"]*)\"");
  EXPECT_EQ(cards, (std::vector<std::string>{"far", "cheap"}));
  auto winner = All(page, "<a class=\"cmp-card cmp-card--winner\" href=\"/fahrzeug/([^\"]*)\"");
  // Sorting by distance changes the order of the cards but not the ranking by cost, so one card
  // still bears the winner mark.
  ASSERT_EQ(winner.size(), 1u);
  EXPECT_THAT(page, HasSubstr("<option value=\"km_driven\" selected>"));
  EXPECT_THAT(page, HasSubstr("sort-dir-btn\" title=\"Sortierrichtung umkehren\" href=\"/vergleich?"));
  // The direction button links to the opposite of the current order: the page was requested with
  // true, so the link says false.
  EXPECT_THAT(page, HasSubstr("sort_desc=false"));
  EXPECT_THAT(page, HasSubstr(">▼</a>"));
}

TEST_F(VergleichPage, OwnershipTab) {
  Driven("a", 2000, 500);
  Driven("b", 20000, 3000, "2024-05-01");
  const std::string page = Get("/vergleich?chart=besitzdauer").body;
  EXPECT_THAT(page, HasSubstr("<div class=\"comparison-header\">BESITZDAUER</div>"));
  EXPECT_THAT(page, HasSubstr("class=\"segmented__item segmented__item--active\" role=\"tab\" aria-selected=\"true\">"
                              "Besitzdauer</a>"));
  Json c = Chart(page);
  EXPECT_EQ(c["dataZoom"].size(), 2u);
  std::vector<std::string> labels;
  // The second series carries the visible label of each bar. The checks below look for a matching
  // ending anywhere in the list, so they do not depend on the order of the bars.
  for (const Json& bar : c["series"][1]["data"]) labels.push_back(bar["label"]["formatter"]);
  EXPECT_THAT(labels, ::testing::Contains(::testing::EndsWith("– heute")));
  // The sale on 2024-05-01 closes the period as month and year; the vehicle without a sale runs
  // until today.
  EXPECT_THAT(labels, ::testing::Contains(::testing::EndsWith("– 05.2024")));
}

}  // namespace
}  // namespace kamvoral::tco
