// The cockpit as the browser gets it: GET /uebersicht through the whole router over a database.
#include <ctime>
#include <regex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "features/tco/live/testing.h"
#include "internal/model/date.h"

namespace kamvoral::tco {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::Unescape;
using Json = nlohmann::json;

// The year of the local calendar day, which can differ from the UTC year for some hours around New
// Year.
int ThisYear() { return model::LocalDay(model::Now()).Year(); }

// The text of the first element that opens with `open`, up to its closing tag `close`.
std::string Slice(const std::string& page, const std::string& open, const std::string& close) {
  // The closing marker is searched after the opening one, not from its start. That matters for the
  // cost tile below, whose opening marker itself begins with the text used as the closing marker.
  // Without the offset the slice would end at once.
  size_t a = page.find(open);
  if (a == std::string::npos) return "";
  size_t b = page.find(close, a + open.size());
  return page.substr(a, b == std::string::npos ? std::string::npos : b + close.size() - a);
}

// The data-config of every chart element in the fragment, parsed.
std::vector<Json> Charts(const std::string& fragment) {
  // Finds charts in page order. The pattern expects the config directly before the
  // data-ignore-morph attribute, so an element written in another order is not returned. The regex
  // is a named variable because the iterator keeps a pointer to it.
  std::vector<Json> out;
  std::regex re("<tco-chart[^>]* data-config=\"([^\"]*)\" data-ignore-morph>");
  for (auto it = std::sregex_iterator(fragment.begin(), fragment.end(), re); it != std::sregex_iterator(); ++it) {
    out.push_back(Json::parse(Unescape((*it)[1])));
  }
  return out;
}

// Sets up one car with a purchase for 40000 and two workshop bills, 1000 in March 2024 and 1100 in
// March 2025. The helpers cut single panels out of the page, so that a number found there cannot
// come from another part of the cockpit.
class CockpitPage : public testing::RouterFixture {
 protected:
  void SetUp() override {
    // The base fixture is set up first, since the rows below are written through it.
    RouterFixture::SetUp();
    Car("c1");
    Exec("UPDATE cars SET make = 'BMW', model = '530d', model_year = 2012 WHERE id = 'c1'");
    Entry({"e1", "c1", "2024-01-01", "buy", 40000, 0});
    Entry({"e2", "c1", "2024-03-10", "werkstatt", 1000, 0});
    Entry({"e3", "c1", "2025-03-10", "werkstatt", 1100, 0});
  }
  // A tile contains nested divs, so its own closing tag cannot serve as the end. The slice runs up
  // to and including the opening tag of the next tile.
  std::string Tile1(const std::string& page) {
    return Slice(page, "<div class=\"kpi\"><div class=\"kpi__label\">Gesamtkosten", "<div class=\"kpi\">");
  }
  std::string TrendPanel(const std::string& page) {
    return Slice(page, "Kostenentwicklung</h2>", "</section>");
  }
  std::string DistributionPanel(const std::string& page) {
    return Slice(page, "Kostenverteilung · dieses Jahr</h2>", "</section>");
  }
};

TEST_F(CockpitPage, TotalCostAgainstTheYearBefore) {
  auto y25 = Get("/uebersicht?year=2025");
  ASSERT_EQ(y25.status, 200);
  // 1100 against 1000 is a rise of 10.0 %, marked as bad because these are costs.
  EXPECT_THAT(Tile1(y25.body), HasSubstr("<div class=\"kpi__value\">CHF 1&#39;100</div><div class=\"kpi-delta "
                                         "kpi-delta--bad\">+10.0% <span class=\"kpi-delta__note\">vs. 2024</span>"));
  auto y24 = Get("/uebersicht?year=2024");
  // The tile shows 1000 and not 41000: the purchase price is left out. The year before has no
  // costs to compare with, so the change is omitted altogether.
  EXPECT_THAT(Tile1(y24.body), HasSubstr("<div class=\"kpi__value\">CHF 1&#39;000</div>"));
  EXPECT_THAT(Tile1(y24.body), Not(HasSubstr("kpi-delta")));

  // 950 against 1000 is a fall of 5.0 %, marked as good. The page uses the real minus sign U+2212,
  // not a hyphen; the escape takes four hex digits, so the 5 after it is already part of the
  // number.
  Exec("UPDATE entries SET amount = 950 WHERE id = 'e3'");
  EXPECT_THAT(Tile1(Get("/uebersicht?year=2025").body),
              HasSubstr("<div class=\"kpi-delta kpi-delta--good\">\u22125.0% <span"));
}

TEST_F(CockpitPage, AYearWithoutCosts) {
  auto page = Get("/uebersicht?year=2019").body;
  EXPECT_THAT(Tile1(page), HasSubstr("<div class=\"kpi__value\">CHF 0</div>"));
  EXPECT_THAT(TrendPanel(page), HasSubstr("<p class=\"section-hint\">Noch keine Kosten in diesem Jahr erfasst.</p>"));
  EXPECT_THAT(DistributionPanel(page),
              HasSubstr("<p class=\"section-hint\">Noch keine Kosten in diesem Jahr erfasst.</p>"));
  // The picker: this year, 2025, 2024 and 2019, newest first, 2019 chosen.
  std::smatch m;
  // The options are copied into a string of their own, which has to live as long as the iterators
  // that walk over it.
  ASSERT_TRUE(std::regex_search(page, m, std::regex("<select[^>]*>(.*?)</select>")));
  std::string options = m[1];
  std::vector<std::string> years;
  std::regex opt("<option value=\"(\\d+)\"( selected)?");
  for (auto it = std::sregex_iterator(options.begin(), options.end(), opt); it != std::sregex_iterator(); ++it) {
    // The second group matches only on the selected option. A star is added there, so one list
    // checks order and selection together.
    years.push_back((*it)[1].str() + ((*it)[2].matched ? "*" : ""));
  }
  // 2019 has no entries and is in the picker because the address asks for it. When the current
  // year is 2025 it would be listed twice here, so the first element is dropped.
  std::vector<std::string> want{std::to_string(ThisYear()), "2025", "2024", "2019*"};
  if (ThisYear() == 2025) want.erase(want.begin());
  EXPECT_EQ(years, want);
}

TEST_F(CockpitPage, OpenReminderInTheTileAndTheRail) {
  // Ten days ahead is close enough for the inspection to count as an open reminder in both places.
  const model::Date due = model::LocalDay(model::Now()).AddDays(10);
  Exec("UPDATE cars SET mfk_next_due = ? WHERE id = 'c1'", {model::FormatDate(due)});
  auto page = Get("/uebersicht").body;
  const std::string tile = Slice(page, "<a class=\"kpi kpi--link\" href=\"/termine\">", "</a>");
  // The number of days is left out: the text before it and the text after it are checked
  // separately.
  EXPECT_THAT(tile, HasSubstr("<div class=\"kpi__value\">1</div><div class=\"kpi-delta kpi-delta--warn\">Fällig in "));
  EXPECT_THAT(tile, HasSubstr(" Tagen</div>"));
  const std::string rail = Slice(page, "<aside class=\"cockpit__rail\">", "</aside>");
  std::regex row("<a class=\"activity-row\" href=\"([^\"]*)\"");
  std::vector<std::string> hrefs;
  for (auto it = std::sregex_iterator(rail.begin(), rail.end(), row); it != std::sregex_iterator(); ++it) {
    hrefs.push_back((*it)[1]);
  }
  // Comparing the whole list also proves that the rail holds one reminder and no second row for
  // the same date.
  EXPECT_EQ(hrefs, std::vector<std::string>{"/fahrzeug/c1"});

  // Overdue: the tile says by how much, never "in -3 days".
  Exec("UPDATE cars SET mfk_next_due = ? WHERE id = 'c1'",
       {model::FormatDate(model::Now().UTCDate().AddDays(-3))});
  page = Get("/uebersicht").body;
  // The due date was set to three days before the current UTC date, and the tile turns that into a
  // positive count of overdue days.
  EXPECT_THAT(page, HasSubstr("<div class=\"kpi-delta kpi-delta--warn\">3 Tage überfällig</div>"));
  EXPECT_THAT(page, Not(HasSubstr("Fällig in -")));
}

TEST_F(CockpitPage, PrimaryVehiclePanel) {
  Exec("UPDATE cars SET is_primary = 1 WHERE id = 'c1'");
  const std::string panel = Slice(Get("/uebersicht").body, "<section class=\"panel haupt\">", "</section>");
  // The heading is put together from the make, model and model year written in SetUp.
  EXPECT_THAT(panel, HasSubstr("<h3 class=\"haupt__name\">BMW 530d (2012)</h3>"));
  EXPECT_THAT(panel, HasSubstr("<dt>Aktueller KM-Stand</dt>"));
  EXPECT_THAT(panel, HasSubstr("<div class=\"haupt__status-title\">Alles in Ordnung</div>"));
  EXPECT_THAT(panel, HasSubstr("<a class=\"btn btn--secondary haupt__open\" href=\"/fahrzeug/c1\">"));
  EXPECT_THAT(panel, HasSubstr("<span>Fahrzeug öffnen</span></a>"));

  // The car keeps its primary flag, but once sold it no longer fills the panel, which falls back
  // to the text for having no vehicle.
  Entry({"e4", "c1", "2025-06-01", "sell", 15000, 0});
  EXPECT_THAT(Slice(Get("/uebersicht").body, "<section class=\"panel haupt\">", "</section>"),
              HasSubstr("<p class=\"section-hint\">Noch kein Fahrzeug angelegt.</p>"));
}

TEST_F(CockpitPage, TrendChartOfAPastYear) {
  auto charts = Charts(TrendPanel(Get("/uebersicht?year=2024").body));
  ASSERT_EQ(charts.size(), 1u);
  const Json& c = charts[0];
  EXPECT_EQ(c["xAxis"]["data"],
            Json::parse(R"j(["Jan","Feb","Mär","Apr","Mai","Jun","Jul","Aug","Sep","Okt","Nov","Dez"])j"));
  // The bill from March 2024 sits at index 2. January stays at 0 although the car was bought then,
  // so the chart leaves out the purchase as the tile does.
  EXPECT_EQ(c["series"][0]["data"], Json::parse("[0,0,1000,0,0,0,0,0,0,0,0,0]"));
  // The entries are all at km 0, so there is no distance to divide the costs by. The cost per
  // kilometre is therefore null in the twelve months, which is not the same as a cost of 0.
  EXPECT_EQ(c["series"][1]["data"], Json(std::vector<std::nullptr_t>(12, nullptr)));
  EXPECT_EQ(c["legend"]["data"], Json::parse(R"j(["Kosten (CHF)","Ø Kosten / km"])j"));
}

TEST_F(CockpitPage, DonutOrPieOfTheDistribution) {
  const std::string both = DistributionPanel(Get("/uebersicht?year=2025").body);
  EXPECT_THAT(both, HasSubstr("<tco-chart class=\"cost-pie-echarts\""));
  auto charts = Charts(both);
  ASSERT_EQ(charts.size(), 1u);
  // With costs in both years the chart has two rings: the year before inside, from 30 to 46 %, and
  // the chosen year outside, from 56 to 78 %. The gap between 46 and 56 keeps them apart.
  EXPECT_EQ(charts[0]["series"][0]["name"], "2024");
  EXPECT_EQ(charts[0]["series"][0]["radius"], Json::parse(R"(["30%","46%"])"));
  EXPECT_EQ(charts[0]["series"][1]["name"], "2025");
  EXPECT_EQ(charts[0]["series"][1]["radius"], Json::parse(R"(["56%","78%"])"));

  // Without e2 the year 2024 holds just the purchase, which does not count as a cost here. With
  // nothing to compare, the panel shows a plain SVG pie for 2025.
  Exec("DELETE FROM entries WHERE id = 'e2'");
  const std::string one = DistributionPanel(Get("/uebersicht?year=2025").body);
  EXPECT_THAT(one, Not(HasSubstr("tco-chart")));
  // One category takes up the whole pie, so a circle is drawn: an SVG arc whose start and end
  // coincide would draw nothing.
  EXPECT_THAT(one, HasSubstr("<svg viewBox=\"0 0 200 200\" class=\"cost-pie-chart\"><circle "));
  EXPECT_THAT(one, HasSubstr("<span class=\"legend-value\">100%</span>"));
}

}  // namespace
}  // namespace kamvoral::tco
