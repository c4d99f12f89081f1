/*
 * Tests the section pages through the router: a page is requested, its initial signals are decoded
 * from the body attribute, and their values, order and the visible text are checked. The fixture's
 * helpers write vehicles, entries, profiles, shares and settings between requests, so several
 * tests load one address twice and expect the second answer to follow the change. The expected
 * texts are German, the language in which a page is drawn before a test sets another.
 */
#include "features/tco/live/handlers.h"

#include <ctime>
#include <regex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "features/tco/live/testing.h"
#include "internal/html/writer.h"

namespace kamvoral::tco {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// tm_year counts from 1900, so 124 stands for 2024. Local time is used because the page falls back
// to the local year.
int ThisYear() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return tm.tm_year + 1900;
}

// The body's initial signals, decoded from the attribute, members in document order.
nlohmann::ordered_json BodySignals(const std::string& page) {
  std::smatch m;
  // A page without the attribute gives a null value instead of an exception.
  if (!std::regex_search(page, m, std::regex("<body[^>]* data-signals__ifmissing=\"([^\"]*)\""))) return nullptr;
  std::string text = m[1];
  // The ampersand is decoded last: "&amp;lt;" has to end as the text "&lt;", and decoding it first
  // would turn it into "<".
  for (auto [from, to] : {std::pair{"&#34;", "\""}, {"&#39;", "'"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}}) {
    for (size_t p; (p = text.find(from)) != std::string::npos;) text.replace(p, std::string_view(from).size(), to);
  }
  return nlohmann::ordered_json::parse(text);
}

class SectionPages : public testing::RouterFixture {};

TEST_F(SectionPages, SignalsInTheirOrderWithAValidatedYear) {
  // 1899 lies one below the accepted range, so the page has to show the current year.
  auto page = Get("/uebersicht?year=1899");
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(page.headers.Get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_THAT(page.body, HasSubstr("<title>Übersicht – "));
  EXPECT_THAT(page.body, HasSubstr("data-init=\"@get(&#39;/api/sse&#39;)\""));
  auto s = BodySignals(page.body);
  std::vector<std::string> keys;
  for (auto& [k, v] : s.items()) keys.push_back(k);
  // The order can be checked only because the signals are parsed as ordered_json; the plain json
  // type would sort the names.
  EXPECT_THAT(keys, ElementsAre("tabId", "view", "chart", "detailTab", "year", "carId", "sort_field", "sort_desc",
                                "seg_depreciation", "seg_upkeep", "seg_invest", "seg_fixed", "seg_energy",
                                "seg_capital", "list_sort_field", "list_sort_desc", "page_locale", "page_profile"));
  // A ULID is written with 26 characters.
  EXPECT_EQ(s["tabId"].get<std::string>().size(), 26u);
  EXPECT_EQ(s["view"], "uebersicht");
  EXPECT_EQ(s["year"], ThisYear());
  EXPECT_EQ(s["seg_capital"], false);
  EXPECT_EQ(s["list_sort_desc"], true);
  EXPECT_EQ(s["page_locale"], "de");
  Setting("default", "locale", "fr");
  EXPECT_EQ(BodySignals(Get("/fahrzeuge").body)["page_locale"], "fr") << "the language the page is drawn in";
  Setting("default", "locale", "de");
  EXPECT_EQ(s["page_profile"], "default");
  Profile("anna");
  EXPECT_EQ(BodySignals(Get("/fahrzeuge", "profile_id=anna").body)["page_profile"], "anna") << "the profile it shows";

  struct {
    const char* query;
    int year;
  } years[] = {{"1900", 1900}, {"2200", 2200}, {"2201", ThisYear()}, {"abc", ThisYear()}, {"", ThisYear()},
               {"%2B2000", 2000}};
  // Both ends of the range are accepted and 2201 is not. "%2B2000" decodes to "+2000", which
  // parses as 2000; a bare plus in a query would stand for a space.
  for (const auto& c : years) {
    EXPECT_EQ(BodySignals(Get(std::string("/uebersicht?year=") + c.query).body)["year"], c.year) << c.query;
  }
  EXPECT_NE(BodySignals(Get("/").body)["tabId"], s["tabId"]) << "every load makes a new tab";
}

TEST_F(SectionPages, ChartTabAndVehicleOfThePage) {
  // Chart names are compared exactly, so capitals fall back to the first chart.
  EXPECT_EQ(BodySignals(Get("/vergleich?chart=KM").body)["chart"], "kosten");
  EXPECT_EQ(BodySignals(Get("/vergleich?chart=km").body)["chart"], "km");
  EXPECT_EQ(BodySignals(Get("/vergleich?chart=besitzdauer").body)["chart"], "besitzdauer");

  auto detail = Get("/fahrzeug/x?tab=settings");
  // A vehicle that does not exist still gives a whole page with 200; its id stays in the signals
  // as the path named it, and an unknown tab becomes "overview".
  EXPECT_EQ(detail.status, 200);
  auto s = BodySignals(detail.body);
  EXPECT_EQ(s["detailTab"], "overview");
  EXPECT_EQ(s["carId"], "x");
  EXPECT_EQ(s["view"], "fahrzeug-detail");
  EXPECT_THAT(detail.body, HasSubstr("Fahrzeug nicht gefunden"));
  EXPECT_THAT(detail.body, HasSubstr("href=\"/fahrzeuge\""));
  EXPECT_EQ(BodySignals(Get("/fahrzeug/x?tab=journal").body)["detailTab"], "journal");

  // Views other than the cockpit do not resolve a year and pass 0 on.
  EXPECT_EQ(BodySignals(Get("/termine").body)["year"], 0);
  EXPECT_EQ(BodySignals(Get("/fahrzeuge").body)["year"], 0);
}

TEST_F(SectionPages, QueryTextReachesTheSignalsUnchanged) {
  // The sort field decodes to a"b\c","x":1. Written without escaping it would close its string and
  // add a member "x"; the count of 18 shows that none was added. "TRUE" in capitals does not count
  // as true.
  auto s = BodySignals(Get("/vergleich?sort_field=a%22b%5Cc%22%2C%22x%22%3A1&sort_desc=TRUE&seg_energy=false").body);
  EXPECT_EQ(s["sort_field"], "a\"b\\c\",\"x\":1");
  EXPECT_EQ(s.size(), 18u);
  EXPECT_EQ(s["sort_desc"], false);
  EXPECT_EQ(s["seg_energy"], false);
}

TEST_F(SectionPages, FreshDatabaseShowsTheWelcome) {
  for (const char* path : {"/", "/vergleich", "/fahrzeuge", "/termine"}) {
    auto page = Get(path);
    EXPECT_THAT(page.body, HasSubstr("<div class=\"empty-state\">")) << path;
    EXPECT_THAT(page.body, HasSubstr("Willkommen bei Kamvoral")) << path;
    EXPECT_THAT(page.body, HasSubstr("+ Erstes Fahrzeug hinzufügen")) << path;
    EXPECT_THAT(page.body, Not(HasSubstr("ausweis-scan-form"))) << path;
    EXPECT_THAT(page.body, Not(HasSubstr("empty-dropzone"))) << path;
  }
  // The loop above has already loaded /fahrzeuge, perhaps within this same second. The upload area
  // can appear only if the setting changes the stamp, so that the kept page no longer matches.
  Setting("default", "ocr_api_key", "sk-test");
  auto page = Get("/fahrzeuge");
  EXPECT_THAT(page.body, HasSubstr("class=\"empty-dropzone\""));
  EXPECT_THAT(page.body, HasSubstr("JPG · PNG · WebP · HEIC · PDF"));
  EXPECT_THAT(page.body, HasSubstr("<form id=\"ausweis-scan-form\" class=\"ausweis-scan-form\" "
                                   "enctype=\"multipart/form-data\">"));
}

TEST_F(SectionPages, VehiclesReplaceTheWelcome) {
  Car("c1");
  Entry({"e1", "c1", "2024-01-10", "buy", 20000, 1000});
  Entry({"e2", "c1", "2024-06-10", "fuel", 90, 6000, 50.0, std::string("L")});
  auto page = Get("/fahrzeuge");
  EXPECT_THAT(page.body, Not(HasSubstr("Willkommen bei Kamvoral")));
  EXPECT_THAT(page.body, HasSubstr("<main id=\"app\">"));
  auto detail = Get("/fahrzeug/c1");
  EXPECT_THAT(detail.body, Not(HasSubstr("Fahrzeug nicht gefunden")));

  // Another profile does not see the vehicle.
  Profile("p2");
  EXPECT_THAT(Get("/fahrzeug/c1", "profile_id=p2").body, HasSubstr("Fahrzeug nicht gefunden"));
  EXPECT_THAT(Get("/fahrzeuge", "profile_id=p2").body, HasSubstr("Willkommen bei Kamvoral"));
  // The same address and profile answered "not found" a moment ago; the new share must show on the
  // next load, even as a mere viewer.
  Share("s1", "c1", "p2", "viewer");
  EXPECT_THAT(Get("/fahrzeug/c1", "profile_id=p2").body, Not(HasSubstr("Fahrzeug nicht gefunden")));
}

// This page does not pass through renderSection, so it carries neither signals nor an init action,
// yet its navigation entry is marked as active.
TEST_F(SectionPages, DocumentsPageOpensNoStream) {
  auto page = Get("/dokumente");
  EXPECT_EQ(page.status, 200);
  EXPECT_THAT(page.body, Not(HasSubstr("data-signals__ifmissing")));
  EXPECT_THAT(page.body, Not(HasSubstr("data-init")));
  EXPECT_THAT(page.body, HasSubstr("side-link--active\" href=\"/dokumente\""));
}

TEST_F(SectionPages, ApiRoutesMatchExactly) {
  // Literal segments win over parameters; later handlers replace the 501 answers.
  struct {
    const char* method;
    const char* target;
    int status;
  } cases[] = {
      {"POST", "/api/cars/c1/entries/import/tankbuch/nope", 404},
      {"GET", "/api/cars", 405},
      {"PATCH", "/api/entries/e1", 405},
  };
  // 405 means that the path is known but not with this method; a path that matches nothing gives
  // 404.
  for (const auto& c : cases) EXPECT_EQ(Do(c.method, c.target, "{}").status, c.status) << c.method << " " << c.target;
}

}  // namespace
}  // namespace kamvoral::tco
