// The tabs of the vehicle page as the browser gets them: GET /fahrzeug/{id}?tab=… through the
// whole router over a database, for the owner and for profiles holding a share.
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

// The tab's <section> and everything in it.
std::string Panel(const std::string& page) {
  // The first panel opening is paired with the last closing tag of the page, so sections nested in
  // the tab stay inside the result. This relies on no other section following the panel.
  size_t a = page.find("<section class=\"panel");
  size_t b = page.rfind("</section>");
  if (a == std::string::npos || b == std::string::npos) return "";
  // The 10 is the length of the closing tag, which is kept in the result.
  return page.substr(a, b + 10 - a);
}

// Fixture for the tabs of car c1. Tests create that car first, then add rows through the helpers
// and read a tab back as HTML, still escaped; checks on attributes with quotes run it through
// Unescape.
class CarTabsPage : public testing::RouterFixture {
 protected:
  // An empty cookie means the request of the owner. The status is checked with EXPECT because
  // ASSERT cannot be used in a function that returns a value; the tab name in the message tells
  // which request failed.
  std::string Tab(const std::string& tab, const std::string& cookie = "") {
    auto r = Get("/fahrzeug/c1?tab=" + tab, cookie);
    EXPECT_EQ(r.status, 200) << tab;
    return Panel(r.body);
  }
  // Inserts a charge without start or end date, so it counts as in force until a test sets one of
  // them.
  void Charge(const std::string& id, double amount, const std::string& period) {
    Exec("INSERT INTO recurring_charges (id, car_id, category, amount, period) VALUES (?, 'c1', 'tax', ?, ?)",
         {id, amount, period});
  }
  // Goes through the booklet route instead of writing to the table, so the records take the same
  // path as those a user confirms. The scheduled mileage is added to the JSON only when a test
  // gives one; the braces around rec make a list with one record.
  void Record(const std::string& date, std::int64_t km, std::optional<std::int64_t> scheduled = std::nullopt) {
    nlohmann::json rec = {{"date", date}, {"performed_km", km}, {"catalog_items", "oil"}, {"included", true}};
    if (scheduled) rec["scheduled_km"] = *scheduled;
    nlohmann::json body = {{"records", {rec}}, {"batch_id", ""}, {"store_source", false}};
    ASSERT_EQ(Do("POST", "/api/cars/c1/booklet", body.dump()).status, 204);
  }
};

TEST_F(CarTabsPage, FixedCostsPerYearAndTheSumInForceToday) {
  Car("c1");
  auto empty = Tab("fixkosten");
  EXPECT_THAT(empty, HasSubstr("<p class=\"form-hint\">Noch keine wiederkehrenden Kosten erfasst. "));
  EXPECT_THAT(empty, Not(HasSubstr("<table")));
  EXPECT_THAT(empty, Not(HasSubstr("summary-row")));
  EXPECT_THAT(Unescape(empty), HasSubstr("data-on:click=\"@post('/api/cars/c1/charges/new')\""));

  // The table shows yearly amounts: 100 a month becomes 1200, 400 a year stays 400. The sum below
  // is 1600. Cells are printed without grouping, the sum with it, which is why the two checks use
  // different number formats.
  Charge("k1", 100, "month");
  Charge("k2", 400, "year");
  auto page = Tab("fixkosten");
  EXPECT_THAT(All(page, "<td class=\"entry-amount entry-amount--fixed\">([^<]*)</td>"), ElementsAre("1200", "400"));
  EXPECT_THAT(page, HasSubstr("<span class=\"summary-label\">Fixkosten / Jahr (aktuell):</span> "
                              "<span class=\"summary-value--fixed\">1&#39;600</span>"));
  Setting("default", "locale", "en");
  EXPECT_THAT(Tab("fixkosten"), HasSubstr("<span class=\"summary-value--fixed\">1,600</span>"));
  // Restores German for the rest of the test; the language is stored with the profile and would
  // otherwise stay English.
  Setting("default", "locale", "de");

  // Ended and future charges are listed but left out of the sum.
  Exec("UPDATE recurring_charges SET period = 'quarter', amount = 250, end_date = '2001-01-01' WHERE id = 'k2'");
  // k1 now starts far in the future, while k2 ended in the past, so neither is in force today.
  Exec("UPDATE recurring_charges SET start_date = '2999-01-01' WHERE id = 'k1'");
  page = Tab("fixkosten");
  // Both rows keep their yearly amount, 100 times 12 and 250 times 4, although the sum in force
  // drops to 0.
  EXPECT_THAT(All(page, "<td class=\"entry-amount entry-amount--fixed\">([^<]*)</td>"), ElementsAre("1200", "1000"));
  EXPECT_THAT(page, HasSubstr("<span class=\"summary-value--fixed\">0</span>"));
}

TEST_F(CarTabsPage, JournalListsAllButEnergyAndFollowsTheRole) {
  Car("c1");
  Profile("p2");
  Share("s1", "c1", "p2", "viewer");
  // The car has an entry, but a fill belongs to the energy tab, so the journal must still count as
  // empty.
  Entry({"f1", "c1", "2024-02-10", "fuel", 90, 2000, 50.0, std::string("L")});
  auto only_energy = Tab("journal");
  EXPECT_THAT(only_energy, HasSubstr("<h3 class=\"section-head__title\">0 Einträge</h3>"));
  EXPECT_THAT(only_energy, HasSubstr("<label class=\"journal-drop-hint\" for=\"scan-input-c1\">"));
  EXPECT_THAT(only_energy, HasSubstr("Beleg hierher ziehen — oder scannen"));
  // For a viewer the empty journal is a plain sentence: no label for scanning, no drag overlay, no
  // signals and no texts for the intake script. The hidden scan form is still there.
  auto viewer = Tab("journal", "profile_id=p2");
  EXPECT_THAT(viewer, HasSubstr("<p class=\"form-hint\">Noch keine Einträge erfasst.</p>"));
  EXPECT_THAT(viewer, Not(HasSubstr("journal-drop-hint")));
  EXPECT_THAT(viewer, Not(HasSubstr("journal-dropzone")));
  EXPECT_THAT(viewer, Not(HasSubstr("intake-i18n")));
  EXPECT_THAT(viewer, Not(HasSubstr("data-signals")));
  EXPECT_THAT(viewer, HasSubstr("<form id=\"scan-form-c1\" enctype=\"multipart/form-data\" style=\"display:none\">"));

  // A single entry also checks the singular in the heading. The row list then proves that the fill
  // f1 stays out of the table.
  Entry({"w1", "c1", "2024-06-01", "werkstatt", 400, 6000});
  auto page = Tab("journal");
  EXPECT_THAT(page, HasSubstr("<h3 class=\"section-head__title\">1 Eintrag</h3>"));
  EXPECT_THAT(All(page, "<tr id=\"entry-([^\"]*)\""), ElementsAre("w1"));
  EXPECT_THAT(page, HasSubstr("<tbody id=\"entries-tbody-c1\">"));
  EXPECT_THAT(page, HasSubstr("<a href=\"/api/cars/c1/export/csv\" download class=\"btn btn--sm btn--secondary\">"));
  EXPECT_THAT(Unescape(page), HasSubstr("data-on:change=\"@post('/api/cars/c1/entries/scan', {contentType: 'form', "
                                        "selector: '#scan-form-c1'})\""));
  // The viewer sees the same count as the owner; the share limits what can be done, not what can
  // be read.
  EXPECT_THAT(Tab("journal", "profile_id=p2"), HasSubstr("1 Eintrag"));
}

TEST_F(CarTabsPage, DropZoneOfTheJournalFollowsTheAIState) {
  Car("c1");
  Setting("default", "ocr_api_key", "sk-test");
  // The escaped page is kept next to the unescaped one. The patterns that read an attribute up to
  // its closing quote need the escaped form, since the JSON inside contains quotes itself; the
  // long literal checks are easier to read unescaped.
  const std::string raw = Tab("journal");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(raw, m, std::regex("<section class=\"panel journal-panel\" data-signals=\"([^\"]*)\"")));
  // The signal name carries the car's id and starts as false, so the overlay is hidden until
  // something is dragged over the panel.
  EXPECT_EQ(nlohmann::json::parse(Unescape(m[1].str())), nlohmann::json({{"journalDrag_c1", false}}));
  auto page = Unescape(raw);
  // The panel shows the overlay while a drag is over it. The test on relatedTarget matters because
  // dragleave also fires when the pointer moves onto a child element; without it the overlay would
  // vanish while still inside the panel.
  EXPECT_THAT(page, HasSubstr(
                        "data-signals=\"{\"journalDrag_c1\":false}\" data-on:dragenter__prevent=\"$journalDrag_c1 = "
                        "true\" data-on:dragover__prevent=\"$journalDrag_c1 = true\" data-on:dragleave=\"if "
                        "(!el.contains(evt.relatedTarget)) $journalDrag_c1 = false\" data-on:drop__prevent=\"$journalDrag_c1 "
                        "= false\">"));
  // The drop on a target stops the event from bubbling, so the panel's own drop handler does not
  // run. The target therefore has to clear the drag signal itself before it starts the intake.
  EXPECT_THAT(All(raw, "<div class=\"dz-target\" data-on:dragover__prevent=\"void 0\" data-on:drop__prevent__stop=\"([^\"]*)\""),
              ElementsAre("$journalDrag_c1 = false; __intakeStart(&#39;c1&#39;, &#39;invoice&#39;, evt.dataTransfer, $tabId)"));
  EXPECT_THAT(page, HasSubstr("<span>10 Scans übrig</span>"));
  EXPECT_THAT(page, HasSubstr("<span id=\"intake-i18n\" hidden data-empty=\"Keine unterstützten Dateien gefunden\" "
                              "data-too-many=\"Mehr als {n} Dateien — bitte weniger auf einmal\"></span>"));
  EXPECT_THAT(page, Not(HasSubstr("ai-disabled-hint")));

  Setting("default", "ocr_api_key", "");
  page = Tab("journal");
  EXPECT_THAT(page, HasSubstr("<span>Kein API-Schlüssel — in den Einstellungen hinterlegen</span>"));
  EXPECT_THAT(page, Not(HasSubstr("dz-target")));

  // Switching the AI off removes the drop targets too, but the overlay remains and explains why
  // nothing can be dropped.
  Setting("default", "ai_enabled", "false");
  page = Tab("journal");
  EXPECT_THAT(page, Not(HasSubstr("dz-target")));
  EXPECT_EQ(All(page, "(ai-disabled-hint)").size(), 2u);  // under the head and in the overlay
  EXPECT_THAT(page, HasSubstr("<div class=\"journal-dropzone__disabled\">"));
  // Starts looking at the overlay, so the same hint under the heading cannot satisfy this check.
  EXPECT_THAT(page.substr(page.find("journal-dropzone__disabled")), HasSubstr("KI deaktiviert."));
}

TEST_F(CarTabsPage, EnergyFillsWithTheirUnitPricesAndTheFuelLogDrop) {
  Car("c1");
  Profile("p2");
  Share("s1", "c1", "p2", "viewer");
  auto empty = Tab("energie");
  EXPECT_THAT(empty, HasSubstr("<p class=\"form-hint\">Noch keine Tankungen oder Ladungen erfasst. „Tanken“, um die "
                               "erste zu erfassen.</p>"));
  EXPECT_THAT(empty, Not(HasSubstr("<table")));

  // 80 for 45.4 L gives 1.762 per litre, shown as 1.76. The quantity itself is rounded to 45.
  Entry({"f1", "c1", "2024-02-10", "fuel", 80, 2000, 45.4, std::string("L")});
  // 12.6 for 30 kWh gives 0.42; the unit comes from the entry, so fuel and electricity can stand
  // in one table.
  Entry({"f2", "c1", "2024-03-10", "electricity", 12.6, 2500, 30.0, std::string("kWh")});
  // Without a quantity there is nothing to divide by, so the quantity and the unit price both
  // appear as a dash.
  Entry({"f3", "c1", "2024-04-10", "fuel", 50, 3000});
  // Same amount and mileage as f3, but a workshop bill: the category alone keeps it out of the
  // list.
  Entry({"w1", "c1", "2024-04-11", "werkstatt", 50, 3000});
  auto page = Tab("energie");
  EXPECT_THAT(All(page, "<tr id=\"entry-([^\"]*)\""), ElementsAre("f1", "f2", "f3"));
  EXPECT_THAT(page, HasSubstr("<td class=\"entry-desc\">45 L</td><td class=\"entry-desc\">1.76/L</td>"));
  EXPECT_THAT(page, HasSubstr("<td class=\"entry-desc\">30 kWh</td><td class=\"entry-desc\">0.42/kWh</td>"));
  EXPECT_THAT(page, HasSubstr("<td class=\"entry-desc\">—</td><td class=\"entry-desc\">—</td>"));
  EXPECT_THAT(page, HasSubstr("<form id=\"tankbuch-file-form-c1\""));
  EXPECT_THAT(Unescape(page), HasSubstr("data-signals=\"{\"energyDrag_c1\":false}\""));
  // The overlay follows its own signal, named after the energy tab and not after the journal.
  EXPECT_THAT(page, HasSubstr("<div class=\"journal-dropzone\" data-show=\"$energyDrag_c1\" aria-hidden=\"true\">"));
  EXPECT_THAT(page, HasSubstr("<span class=\"dz-target__types\">CSV</span>"));

  // The fuel log is read from CSV, so its drop target stays when the AI is off, unlike the targets
  // for scans in the journal.
  Setting("default", "ai_enabled", "false");
  EXPECT_THAT(Tab("energie"), HasSubstr("<span class=\"dz-target__types\">CSV</span>"));

  auto viewer = Tab("energie", "profile_id=p2");
  EXPECT_THAT(viewer, HasSubstr("45 L"));
  // The fuel log label is still shown to a viewer, while the upload form, whose id is written in
  // lower case, is not. HasSubstr is case-sensitive, so the two checks do not collide.
  EXPECT_THAT(viewer, HasSubstr("Tankbuch"));
  for (const char* absent : {"tankbuch-file-form", "journal-dropzone", "data-signals", "energyDrag"}) {
    EXPECT_THAT(viewer, Not(HasSubstr(absent))) << absent;
  }
}

TEST_F(CarTabsPage, BatteryOfAnElectricCar) {
  Car("c1");
  // The battery tab exists for an electric drivetrain; without this update the request would fall
  // back to the overview.
  Exec("UPDATE cars SET drivetrain = 'elektro' WHERE id = 'c1'");
  EXPECT_THAT(Tab("batterie"), HasSubstr("<p class=\"form-hint\">Noch keine Messungen."));
  // Two readings two years apart, from 95 down to 91, lose 4 points, which gives the -2.0 % a year
  // checked below.
  Exec("INSERT INTO battery_readings (id, car_id, date, soh_pct, source) VALUES "
       "('b1', 'c1', '2022-01-01', 95.0, 'dashboard'), ('b2', 'c1', '2024-01-01', 91.0, 'dashboard')");
  auto page = Tab("batterie");
  EXPECT_THAT(page, HasSubstr("<span class=\"summary-label\">Aktuell:</span> 91.0 % · Bordcomputer · 01.01.2024"));
  EXPECT_THAT(page, HasSubstr("<span class=\"summary-label\">Degradation:</span> -2.0 %/Jahr (Bordcomputer)"));
  // The chart runs from the older reading on the left to the newer on the right. The two heights
  // fix the scale at 1.2 units a point: 95 lies at 10.0, and 91, four points lower, at 14.8. On
  // that scale the horizontal line at 40.0 marks 70 %.
  EXPECT_THAT(page, HasSubstr("<polyline points=\"4.0,10.0 236.0,14.8\""));
  EXPECT_THAT(page, HasSubstr("<line x1=\"0\" x2=\"240\" y1=\"40.0\" y2=\"40.0\""));
  // The table runs the other way round from the chart, with the newest reading first.
  EXPECT_THAT(All(page, "<tr class=\"entry-row\"><td class=\"entry-date\">([^<]*)</td>"),
              ElementsAre("01.01.2024", "01.01.2022"));
  EXPECT_THAT(Unescape(page), HasSubstr("@delete('/api/battery/b2')"));
}

TEST_F(CarTabsPage, MaintenanceButtonsSeedingAndRoles) {
  Car("c1");
  Profile("p2");
  Share("s1", "c1", "p2", "viewer");
  // Before seeding, the rows are suggestions computed for the page. They have no stored interval
  // behind them, so no edit route may appear, yet a service can already be recorded as done.
  auto page = Tab("wartung");
  EXPECT_THAT(page, HasSubstr("<span>Räder gewechselt</span>"));
  EXPECT_THAT(page, HasSubstr("<span>Vorschläge übernehmen</span>"));
  EXPECT_THAT(page, HasSubstr(">Diese Zeilen sind heuristische Vorschläge"));
  EXPECT_THAT(page, Not(HasSubstr("/api/intervals/")));
  EXPECT_THAT(Unescape(page), HasSubstr("@post('/api/cars/c1/service/oil/done/new')"));
  EXPECT_THAT(page, Not(HasSubstr("wartung-radsaetze")));

  // Seeding turns the suggestions into stored intervals. After it the button and the note on
  // suggestions have to go, and the rows gain an edit route with an interval id.
  ASSERT_EQ(Do("POST", "/api/cars/c1/intervals/seed", R"({"tabId":"t"})").status, 204);
  page = Unescape(Tab("wartung"));
  const auto rows = All(page, "<tr class=\"entry-row\">(.*?)</tr>");
  // An empty list would let the loop below pass without checking a single row.
  ASSERT_FALSE(rows.empty());
  for (const auto& r : rows) EXPECT_THAT(r, ::testing::ContainsRegex("@post\\('/api/intervals/[^/]+/edit'\\)"));
  EXPECT_THAT(page, Not(HasSubstr("Vorschläge übernehmen")));
  EXPECT_THAT(page, Not(HasSubstr("heuristische Vorschläge")));

  // A viewer loses the action for recording a service as done, but the interval button and its
  // route stay in the page.
  auto viewer = Unescape(Tab("wartung", "profile_id=p2"));
  EXPECT_THAT(viewer, Not(HasSubstr("Als erledigt erfassen")));
  EXPECT_THAT(viewer, ::testing::ContainsRegex("@post\\('/api/intervals/[^/]+/edit'\\)"));
  EXPECT_THAT(viewer, HasSubstr("<span>Intervall</span>"));

  // A trailer gets no button for a wheel change.
  Exec("UPDATE cars SET vehicle_group = 'trailer' WHERE id = 'c1'");
  EXPECT_THAT(Tab("wartung"), Not(HasSubstr("Räder gewechselt")));
}

TEST_F(CarTabsPage, TyreCardWithTwoSetsOrASwap) {
  Car("c1");
  EXPECT_THAT(Tab("wartung"), Not(HasSubstr("wartung-radsaetze")));
  // The set name is held in the entry's service item JSON, which is why the row is inserted
  // directly instead of through the Entry helper.
  Exec("INSERT INTO entries (id, car_id, date, description, amount, km, category, service_items_json) VALUES "
       "('t1', 'c1', '2023-04-01', '', 800, 1000, 'tires', '[{\"item\":\"tires\",\"set\":\"Sommer\"}]')");
  EXPECT_THAT(Tab("wartung"), Not(HasSubstr("wartung-radsaetze")));  // one set, never swapped
  // A second set with another name, fitted half a year and 4000 km later, is enough for the card
  // to appear.
  Exec("INSERT INTO entries (id, car_id, date, description, amount, km, category, service_items_json) VALUES "
       "('t2', 'c1', '2023-10-01', '', 900, 5000, 'tires', '[{\"item\":\"tires\",\"set\":\"Winter\"}]')");
  auto page = Tab("wartung");
  EXPECT_THAT(page, HasSubstr("<div class=\"wartung-radsaetze\" style=\"margin-top:1.5rem\">"));
  EXPECT_THAT(All(page, "<td class=\"entry-desc\">(Sommer|Winter)</td>"), ElementsAre("Sommer", "Winter"));
  EXPECT_THAT(page, HasSubstr("(ab Kauf)"));
}

TEST_F(CarTabsPage, ServiceBookletAuditAndHistory) {
  Car("c1");
  // The owner's booklet is expected to offer a drop target below, so a key is stored, as in the
  // test of the journal's drop zone.
  Setting("default", "ocr_api_key", "sk-test");
  Profile("p2");
  Share("s1", "c1", "p2", "viewer");
  auto empty = Tab("serviceheft");
  EXPECT_THAT(empty, HasSubstr("<label class=\"journal-drop-hint\" for=\"booklet-input-c1\">"));
  EXPECT_THAT(Unescape(empty), HasSubstr("__intakeStart('c1', 'booklet', evt.dataTransfer, $tabId)"));
  EXPECT_THAT(empty, Not(HasSubstr("'invoice'")));
  auto viewer = Tab("serviceheft", "profile_id=p2");
  EXPECT_THAT(viewer, HasSubstr("<p class=\"form-hint\">Noch keine Serviceheft-Einträge erfasst.</p>"));
  // A viewer of an empty booklet gets a sentence instead of the upload input, the overlay and the
  // script's signals and texts.
  for (const char* absent : {"booklet-input", "journal-dropzone", "data-signals", "intake-i18n"}) {
    EXPECT_THAT(viewer, Not(HasSubstr(absent))) << absent;
  }

  // With one record the range starts and ends at the same point, so year and mileage are repeated,
  // and the audit declines to judge.
  Record("2019-03-01", 60000);
  auto page = Tab("serviceheft");
  EXPECT_THAT(page, HasSubstr("<span>1 Einträge · 2019–2019 · 60&#39;000–60&#39;000 km</span> <span "
                              "class=\"car-status-mfk-ok\">Zu wenige Einträge für eine Beurteilung</span>"));
  // A later date with a lower mileage, 30000 after 60000, is a contradiction. The flag names both
  // records so the reader can compare them.
  Record("2020-04-01", 30000);
  page = Tab("serviceheft");
  EXPECT_THAT(page, HasSubstr("<span class=\"car-status-mfk-overdue\">Unstimmigkeit im Kilometerstand</span>"));
  EXPECT_THAT(page, HasSubstr("<li class=\"booklet-audit-flag\">Kilometerstand 30000 km (01.04.2020) liegt unter "
                              "60000 km (01.03.2019)</li>"));
  // Booklet rows are listed by date with the oldest first, even where the mileage runs backwards.
  EXPECT_THAT(All(page, "<tr class=\"entry-row\"><td class=\"entry-date\">([^<]*)</td>"),
              ElementsAre("01.03.2019", "01.04.2020"));

  // Starts over with an empty booklet, so the contradiction above does not carry into the check
  // for gaps.
  Exec("DELETE FROM service_records");
  Record("2012-01-01", 10000);
  // From January 2012 to June 2016 are 1613 days, about 4.4 years, and 20000 km lie between the
  // two records. The mileage rises, so what is left to report is the gap.
  Record("2016-06-01", 30000);
  page = Tab("serviceheft");
  EXPECT_THAT(page, HasSubstr("<span class=\"car-status-mfk-soon\">Mögliche Wartungslücke</span>"));
  EXPECT_THAT(page, HasSubstr("<li class=\"booklet-audit-gap\">01.2012 → 06.2016: 20&#39;000 km über 4.4 Jahre ohne "
                              "Eintrag</li>"));

  // Performed at 40001 km against a schedule of 30000 km, so the row is marked as 10001 km late.
  Record("2017-01-01", 40001, 30000);
  page = Tab("serviceheft");
  EXPECT_THAT(page, HasSubstr("<span class=\"booklet-late\" title=\"Kilometerstand liegt deutlich über dem geplanten "
                              "Service-Intervall\">+10&#39;001 km spät</span>"));

  // A stored page scan is linked for the owner only; the viewer's scan route would refuse.
  Exec("UPDATE service_records SET scan_asset_key = 'k' WHERE date = '2017-01-01'");
  EXPECT_THAT(Tab("serviceheft"), ::testing::ContainsRegex("href=\"/api/service-records/[^\"]+/scan\""));
  // For the viewer the scan link disappears, but the row and its lateness mark remain.
  viewer = Tab("serviceheft", "profile_id=p2");
  EXPECT_THAT(viewer, Not(HasSubstr("/scan\"")));
  EXPECT_THAT(viewer, HasSubstr("+10&#39;001 km spät"));
}

}  // namespace
}  // namespace kamvoral::tco
