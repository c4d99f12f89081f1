/*
 * Renders the vehicle dialog to a string in its new, edit and scanned variants and checks the HTML
 * by searching it. Render produces the text, TagWith cuts out a single start tag and Count counts
 * occurrences. Where an expectation contains script expressions or JSON, the text goes through
 * Unescape first, so that the expected strings can be written as the browser will read them. The
 * script itself is not run; only the data and hooks it depends on are checked.
 */
#include "features/tco/components/car_form_modal.h"

#include <regex>

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>
#include <gtest/gtest.h>

#include "features/tco/components/testing.h"

namespace kamvoral::tco::components {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::Ctx;
using testing::Unescape;

// A failed status is reported but does not stop the test, which goes on with whatever was written.
// The default locale is German, so the visible texts expected below are German.
std::string Render(bool scanned, const model::Car* car, const ScanContext* scan, std::string_view locale = "de") {
  html::Writer w;
  EXPECT_TRUE(CarFormModal(w, Ctx(locale), scanned, car, scan));
  return w.Str();
}

// The start tag of the first element whose attribute text contains needle.
std::string TagWith(const std::string& html, std::string_view needle) {
  // Searches back from the match to the nearest "<" and forward to the next ">". In unescaped text
  // a ">" inside an attribute would end the tag too early, so this suits only tags whose
  // expressions contain none.
  const size_t at = html.find(needle);
  // An empty result fails a HasSubstr check but satisfies Not(HasSubstr), so a negative check
  // needs a positive one on the same tag beside it.
  if (at == std::string::npos) return {};
  const size_t open = html.rfind('<', at);
  return html.substr(open, html.find('>', at) - open + 1);
}

// Counts matches that do not overlap. what must not be empty: the search would then find the same
// position again and never end.
size_t Count(const std::string& s, std::string_view what) {
  size_t n = 0;
  for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + what.size())) n++;
  return n;
}

// The power is chosen to show the conversion to PS, and the empty vehicle group to show that the
// form falls back to a default.
model::Car Stored() {
  model::Car c;
  c.ID = "01CAR";
  c.Make = "Škoda";
  c.Model = "Octavia";
  c.PowerKw = 73.5;
  c.VehicleGroup = "";
  c.DepreciationMethod = "";
  return c;
}

// Without a vehicle the form offers creation: purchase and fixed-cost fields are there, everything
// belonging to a scan is absent, and the single save button posts.
TEST(CarFormModal, NewVehicle) {
  const std::string html = Render(false, nullptr, nullptr);
  const std::string dialog = TagWith(html, "id=\"car-form-modal\"");
  EXPECT_THAT(dialog, ::testing::StartsWith("<dialog id=\"car-form-modal\" class=\"form-modal\""));
  // A click handler on the dialog element itself would be the way to close on the backdrop; this
  // form must have none.
  EXPECT_THAT(dialog, Not(HasSubstr("data-on:click")));
  EXPECT_THAT(html, HasSubstr("<h2 class=\"form-title\"><span>Neues Fahrzeug hinzufügen</span></h2>"));
  EXPECT_THAT(html, HasSubstr("id=\"car-form-body-styles\""));
  EXPECT_THAT(html, Not(HasSubstr("id=\"car-form-scan\"")));
  EXPECT_THAT(html, Not(HasSubstr("scan-hint")));
  EXPECT_THAT(html, Not(HasSubstr("scan-notices")));
  // The form carries the signals; the purchase and fixed-cost fields exist for a new vehicle.
  const std::string form = Unescape(TagWith(html, "id=\"car-form\""));
  EXPECT_THAT(form, HasSubstr(R"(data-signals="{"_power_ps":"",)"));
  // The empty last argument of FormOpen must leave the class attribute out.
  EXPECT_THAT(form, Not(HasSubstr("class=")));
  for (const char* id : {"car-purchase-price", "car-purchase-km", "car-purchase-date", "car-tax", "car-insurance",
                         "car-parking"}) {
    EXPECT_THAT(html, HasSubstr(std::string("id=\"") + id + "\"")) << id;
  }
  // The blanks on both sides make this match the bare attribute. The first button that carries it
  // is the save button here.
  const std::string create = Unescape(TagWith(html, " data-dialog-save "));
  EXPECT_THAT(create, HasSubstr("type=\"submit\""));
  EXPECT_THAT(create, HasSubstr("data-on:click__stop__prevent=\"@post('/api/cars')\""));
  EXPECT_THAT(html, HasSubstr(">Fahrzeug anlegen</button>"));
  EXPECT_THAT(html, HasSubstr(">Abbrechen</button>"));
  // One match means that cancel does not carry the mark; it sends no command whose answer it could
  // wait for.
  EXPECT_EQ(Count(html, " data-dialog-save "), 1u);
}

// A stored vehicle turns the command into a put on its own address and removes the fields that
// belong to creation.
TEST(CarFormModal, EditVehicle) {
  const model::Car car = Stored();
  const std::string html = Unescape(Render(false, &car, nullptr));
  EXPECT_THAT(html, HasSubstr("<span>Fahrzeug bearbeiten</span>"));
  EXPECT_THAT(html, HasSubstr("data-on:click__stop__prevent=\"@put('/api/cars/01CAR')\">Speichern</button>"));
  // 73.5 kW times 1.3596216 is 99.93, which rounds to 100.
  EXPECT_THAT(html, HasSubstr(R"("_power_ps":"100",)"));
  // The stored group is empty, and the signal falls back to car, so the group select has a
  // matching option.
  EXPECT_THAT(html, HasSubstr(R"("vehicle_group":"car")"));
  // Purchase and fixed costs belong to creation only; the current state stays.
  for (const char* id : {"car-purchase-price", "car-tax", "car-parking"}) {
    EXPECT_THAT(html, Not(HasSubstr(std::string("id=\"") + id + "\""))) << id;
  }
  EXPECT_THAT(html, HasSubstr("id=\"car-km\""));
  EXPECT_THAT(html, HasSubstr("id=\"car-sell-price\""));
  EXPECT_THAT(html, HasSubstr("data-on:click=\"el.closest('dialog').close()\">×</button>"));
}

// Walks the tab buttons in page order, collects key and label, and looks for a panel with the same
// key each time. The final comparison of the collected string therefore fixes the number, order
// and labels of the tabs.
TEST(CarFormModal, TabsAndPanels) {
  const std::string html = Unescape(Render(false, nullptr, nullptr));
  std::string order;
  // Matches only keys made of word characters, and only in unescaped text, where the quotes of the
  // click action stand as they are.
  const std::regex tab(R"(data-on:click="\$form_tab = '(\w+)'">([^<]+)</button>)");
  for (auto it = std::sregex_iterator(html.begin(), html.end(), tab); it != std::sregex_iterator(); ++it) {
    order += (*it)[1].str() + ":" + (*it)[2].str() + " ";
    EXPECT_THAT(html, HasSubstr("class=\"form-tab-panel\" role=\"tabpanel\" data-show=\"$form_tab === '" +
                                (*it)[1].str() + "'\""));
  }
  EXPECT_EQ(order, "fahrzeug:Fahrzeug stammdaten:Stammdaten energie:Energie kosten:Kosten termine:Termine ");
  EXPECT_THAT(html, HasSubstr("data-class:form-tab--active=\"$form_tab === 'kosten'\""));
}

TEST(CarFormModal, SelectOptions) {
  const std::string html = Render(false, nullptr, nullptr);
  const auto options = [&](std::string_view id) {
    // Expects the id to be the first attribute of the select. If it is missing, the check is
    // recorded and substr then throws out_of_range, which ends the test.
    const size_t at = html.find(std::string("<select id=\"") + std::string(id) + "\"");
    EXPECT_NE(at, std::string::npos) << id;
    return html.substr(at, html.find("</select>", at) - at);
  };
  const std::string cantons = options("car-mfk-canton");
  // 26 cantons and the empty choice.
  EXPECT_EQ(Count(cantons, "<option"), 27u);
  EXPECT_THAT(cantons, HasSubstr("<option value=\"\">– kein –</option><option value=\"AG\">AG – Aargau</option>"));
  EXPECT_THAT(cantons, HasSubstr("<option value=\"ZH\">ZH – Zürich</option>"));
  // Spot check that the codes keep their alphabetical order.
  EXPECT_LT(cantons.find("\"GR\""), cantons.find("\"JU\""));
  EXPECT_THAT(options("car-emission-class"),
              HasSubstr("<option value=\"0\">– unbekannt –</option><option value=\"1\">Euro 1</option>"));
  // Unknown and the classes 1 to 6.
  EXPECT_EQ(Count(options("car-emission-class"), "<option"), 7u);
  EXPECT_THAT(options("car-vehicle-group"),
              HasSubstr("<option value=\"car\">PKW / Auto</option><option value=\"moto\">Motorrad</option>"));
  EXPECT_THAT(TagWith(html, "id=\"car-vehicle-group\""),
              HasSubstr("data-on:change=\"window.kamvoralUpdateBodyStyles(el.value)\""));
  EXPECT_EQ(Count(options("car-category"), "<option"), 0u);  // the script fills it
  const std::string drivetrain = options("car-drivetrain");
  EXPECT_THAT(drivetrain, HasSubstr("<option value=\"\">— unbekannt</option><option value=\"benzin\">Benzin</option>"));
  EXPECT_THAT(drivetrain, HasSubstr("<option value=\"gas\">Gas (LPG/CNG)</option>"));
  EXPECT_THAT(options("car-currency"), HasSubstr("<option value=\"EUR\">EUR</option>"));
  // Drivetrain names are the same German words in English.
  const std::string en = Render(false, nullptr, nullptr, "en");
  EXPECT_THAT(en, HasSubstr("<option value=\"phev\">Plug-in-Hybrid</option>"));
}

// Compares the expressions as whole strings, so any edit to one of them, even in spacing, has to
// be repeated here.
TEST(CarFormModal, PowerFieldsAndShowRules) {
  const std::string html = Unescape(Render(false, nullptr, nullptr));
  EXPECT_THAT(TagWith(html, "id=\"car-power\""),
              HasSubstr("data-on:input=\"$_power_ps = el.value ? String(Math.round(el.value * 1.3596216)) : ''\""));
  EXPECT_THAT(TagWith(html, "id=\"car-power-ps\""),
              HasSubstr("data-on:input=\"$power_kw = el.value ? String(Math.round(el.value / 1.3596216 * 10) / 10) : ''\""));
  EXPECT_THAT(TagWith(html, "id=\"car-vin\""), HasSubstr("maxlength=\"17\" style=\"text-transform:uppercase\""));
  for (const char* show : {
           "$vehicle_group === 'truck' && $gross_weight_kg > 3500",
           "$vehicle_group === 'truck' || $vehicle_group === 'rv' || $vehicle_group === 'trailer'",
           "$drivetrain !== 'elektro' && $drivetrain !== 'wasserstoff'",
           "$drivetrain === 'elektro' || $drivetrain === 'phev' || $drivetrain === ''",
           "$drivetrain === 'phev' && $electric_range_km <= 0",
           "$depreciation_method === 'degressive' && !$is_collector_vehicle",
       }) {
    EXPECT_THAT(html, HasSubstr(std::string("data-show=\"") + show + "\"")) << show;
  }
  // Every signal but the two of the frame is bound to exactly one field.
  const auto signals = nlohmann::json::parse(carFormSignals(nullptr));
  for (const auto& [name, v] : signals.items()) {
    // The closing quote in the search text matters: without it model would also match the field
    // bound to model_year.
    const size_t n = Count(html, "data-bind=\"" + name + "\"");
    // Zero is expected for name as well, a signal that has no input of its own in this form.
    EXPECT_EQ(n, name == "form_tab" || name == "scan_discard" || name == "name" ? 0u : 1u) << name;
  }
}

// Uses a stored vehicle together with scan findings, as both are present once a scan has created
// its record.
TEST(CarFormModal, ScannedVariant) {
  const model::Car car = Stored();
  // The first notice names a field and so also leads to a warning mark, while the second has no
  // field and appears only in the list. The angle brackets are there to check the escaping.
  ScanContext scan{.Notices = {{"vin", "Prüfziffer <falsch>"}, {"", "Veteran?"}}, .Filled = {"make", "vin"}};
  const std::string html = Render(true, &car, &scan);
  EXPECT_THAT(html, HasSubstr("<span>Aus Fahrzeugausweis</span>"));
  EXPECT_THAT(html, HasSubstr("data-on:click=\"$scan_discard = true\">×</button>"));
  EXPECT_THAT(html, HasSubstr("<div class=\"scan-hint\"><p class=\"form-hint\">Aus dem Scan vorausgefüllt"));
  EXPECT_THAT(html, HasSubstr("class=\"ai-disclaimer\""));
  // Checked on the text before Unescape, since otherwise the escaped brackets could not be told
  // from raw ones.
  EXPECT_THAT(html, HasSubstr("<ul class=\"scan-notices\"><li>Prüfziffer &lt;falsch&gt;</li><li>Veteran?</li></ul>"));
  // vin stands in both lists, and the data passes on both; the script lets the warning win.
  EXPECT_EQ(Unescape(TagWith(html, "id=\"car-form-scan\"")),
            R"(<input type="hidden" id="car-form-scan" value="{"filled":["make","vin"],"warn":{"vin":true}}">)");
  const std::string u = Unescape(html);
  // Two rows of which one shows: the discard confirmation and the actions; only save and
  // discard wait for the command's answer.
  EXPECT_THAT(u, HasSubstr("<div class=\"form-actions scan-discard-confirm\" data-show=\"$scan_discard\">"
                           "<p class=\"form-hint\">Gescanntes Fahrzeug verwerfen?</p>"));
  EXPECT_THAT(u, HasSubstr("data-dialog-save data-on:click=\"@delete('/api/cars/01CAR')\">Verwerfen</button>"));
  EXPECT_THAT(u, HasSubstr("data-on:click=\"$scan_discard = false\">Weiter bearbeiten</button>"));
  EXPECT_THAT(u, HasSubstr("<div class=\"form-actions\" data-show=\"!$scan_discard\"><button type=\"button\" "
                           "class=\"btn btn--secondary\" data-on:click=\"$scan_discard = true\">Abbrechen</button>"));
  EXPECT_THAT(u, HasSubstr("data-on:click__stop__prevent=\"@put('/api/cars/01CAR')\">Speichern</button>"));
  // Discard and save each send a command and carry the mark; the three buttons that only set
  // scan_discard do not.
  EXPECT_EQ(Count(u, " data-dialog-save "), 2u);
  EXPECT_THAT(u, Not(HasSubstr("id=\"car-purchase-price\"")));

  // No notice: hint and data-protection note, but no list.
  ScanContext quiet{.Notices = {}, .Filled = {"make"}};
  const std::string plain = Render(true, &car, &quiet);
  EXPECT_THAT(plain, HasSubstr("class=\"scan-hint\""));
  EXPECT_THAT(plain, Not(HasSubstr("scan-notices")));
}

}  // namespace
}  // namespace kamvoral::tco::components
