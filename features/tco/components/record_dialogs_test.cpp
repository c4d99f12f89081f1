// The record dialogs of the journal, the charges and the maintenance plan, and the charge row.
#include <regex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "features/tco/components/charges.h"
#include "features/tco/components/energy_dialogs.h"
#include "features/tco/components/entry_dialogs.h"
#include "features/tco/components/local_clock.h"
#include "features/tco/components/maintenance.h"
#include "features/tco/components/tyre_swap.h"
#include "features/tco/components/testing.h"
#include "internal/i18n/localizer.h"
#include "internal/model/catalog.h"

namespace kamvoral::tco::components {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

using testing::Ctx;
using testing::Unescape;

// The value of the first attribute `name` in the markup, unescaped.
std::string AttrOf(const std::string& html, const std::string& name) {
  // The value ends at the next raw double quote, which works because quotes inside a value are
  // written as entities. The name goes into the pattern as it is and may match the tail of a
  // longer attribute name, so pass one that is unambiguous. A missing attribute gives "".
  std::smatch m;
  if (!std::regex_search(html, m, std::regex(name + "=\"([^\"]*)\""))) return "";
  return Unescape(m[1]);
}

// The option values of the select with the id.
std::vector<std::string> Options(const std::string& html, const std::string& id) {
  // The id must exist in the markup: otherwise from is npos and substr throws std::out_of_range.
  // The cut ends at the first closing select tag after the id, so options of later lists are not
  // counted.
  size_t from = html.find("id=\"" + id + "\"");
  size_t to = html.find("</select>", from);
  std::vector<std::string> out;
  std::string part = html.substr(from, to - from);
  std::regex opt("<option value=\"([^\"]*)\"");
  // The iterator points into part and opt, so both have to be named variables that outlive the
  // loop.
  for (auto it = std::sregex_iterator(part.begin(), part.end(), opt); it != std::sregex_iterator(); ++it) {
    out.push_back((*it)[1]);
  }
  return out;
}

// An empty first value shows up as a leading comma, as in ",wear,age" for a list that opens with a
// blank option.
std::string Joined(const std::vector<std::string>& v) {
  std::string s;
  for (size_t i = 0; i < v.size(); i++) s += (i ? "," : "") + v[i];
  return s;
}

// The fixed IDs ch1 and c1 reappear in the expected URLs. Both dates stay unset, which means a
// charge without limits.
model::RecurringCharge Charge(std::string period, double amount) {
  model::RecurringCharge c;
  c.ID = "ch1";
  c.CarID = "c1";
  c.Category = "insurance";
  c.Period = std::move(period);
  c.Amount = amount;
  return c;
}

TEST(ChargeForm, NewAndEdit) {
  // Without a charge the amount is an empty text and not 0, so the field opens blank. Category and
  // period start on the first option of their selects.
  EXPECT_EQ(chargeFormSignals(nullptr),
            R"({"amount":"","category":"insurance","end_date":"","period":"year","start_date":""})");
  html::Writer w;
  ASSERT_TRUE(ChargeFormModal(w, Ctx(), nullptr, "c1"));
  // Unescaped markup lets the expected strings use plain quotes. Options works on the raw markup
  // instead.
  const std::string u = Unescape(w.Str());
  EXPECT_THAT(u, HasSubstr("<dialog id=\"charge-form-modal\" class=\"form-modal\""));
  EXPECT_THAT(u, HasSubstr("<form id=\"charge-form\" data-signals="));
  EXPECT_THAT(u, HasSubstr("Wiederkehrende Kosten hinzufügen"));
  EXPECT_EQ(Joined(Options(w.Str(), "charge-category")), "insurance,tax,vignette,parking_fixed,other");
  EXPECT_EQ(Joined(Options(w.Str(), "charge-period")), "year,quarter,month,week");
  EXPECT_THAT(u, HasSubstr(">Versicherung</option>"));
  EXPECT_THAT(u, HasSubstr(">pro Quartal</option>"));
  // The bound signals pick the shown option, so none is marked in the markup.
  EXPECT_THAT(u, Not(HasSubstr("selected")));
  EXPECT_THAT(u, HasSubstr("<strong>Von/Bis</strong>"));
  // The modifiers stop the event and prevent the browser's own form submit, which would otherwise
  // run beside the request. A new charge is posted below its car; the edit further down is a PUT
  // on the charge's own ID.
  EXPECT_THAT(u, HasSubstr("data-on:click__stop__prevent=\"@post('/api/cars/c1/charges')\""));
  EXPECT_THAT(u, HasSubstr("Hinzufügen"));

  model::RecurringCharge c = Charge("month", 180);
  c.Category = "parking_fixed";
  c.StartDate = model::Date::FromCivil(2024, 1, 1);
  // A stored amount is a number here, not text. The unset end date becomes "".
  EXPECT_EQ(chargeFormSignals(&c),
            R"({"amount":180,"category":"parking_fixed","end_date":"","period":"month","start_date":"2024-01-01"})");
  html::Writer e;
  ASSERT_TRUE(ChargeFormModal(e, Ctx(), &c, "c1"));
  EXPECT_THAT(Unescape(e.Str()), HasSubstr("data-on:click__stop__prevent=\"@put('/api/charges/ch1')\""));
  EXPECT_THAT(Unescape(e.Str()), HasSubstr("Wiederkehrende Kosten bearbeiten"));
}

TEST(ChargeRow, FiguresRangeSwatchAndActions) {
  // The yearly figure is the amount times the periods in a year, rounded to whole francs: 25 × 52
  // = 1300, 180 × 12 = 2160, 99.90 × 4 = 399.60, shown as 400. The period "yearly" is not among
  // those the form offers and counts once, so 10 stays 10.
  struct Case {
    const char* period;
    double amount;
    const char* per_period;
    const char* per_year;
  } cases[] = {{"week", 25, "25.00", "1300"},      {"month", 180, "180.00", "2160"},
               {"quarter", 99.9, "99.90", "400"},  {"year", 1100, "1100.00", "1100"},
               {"yearly", 10, "10.00", "10"}};
  for (const Case& c : cases) {
    html::Writer w;
    ChargeRow(w, Ctx(), Charge(c.period, c.amount));
    EXPECT_THAT(w.Str(), HasSubstr(std::string("<td class=\"entry-amount\">") + c.per_period + "</td>")) << c.period;
    EXPECT_THAT(w.Str(), HasSubstr(std::string("entry-amount--fixed\">") + c.per_year + "</td>")) << c.period;
  }
  model::RecurringCharge c = Charge("year", 1);
  c.ID = "0123456789abcdef0123456789abcdef";
  html::Writer w;
  ChargeRow(w, Ctx(), c);
  const std::string u = Unescape(w.Str());
  EXPECT_THAT(u, HasSubstr("<tr id=\"charge-0123456789abcdef0123456789abcdef\" class=\"entry-row\">"));
  EXPECT_THAT(u, HasSubstr("style=\"background:var(--clr-fixed)\""));
  EXPECT_THAT(u, HasSubstr("ganze Dauer"));
  EXPECT_THAT(u, HasSubstr("@post('/api/charges/0123456789abcdef0123456789abcdef/edit')"));
  // The && sends the delete only after confirm returned true.
  EXPECT_THAT(u, HasSubstr("confirm('Wiederkehrende Kosten wirklich löschen?') && "
                           "@delete('/api/charges/0123456789abcdef0123456789abcdef')"));

  // The range label has four forms: no dates (checked above), start alone, both, and end alone.
  // The language decides the words as well as the date format, as the same day in German and
  // English shows.
  c.StartDate = model::Date::FromCivil(2024, 3, 1);
  EXPECT_EQ(chargeRangeLabel(Ctx("de"), c), "ab 01.03.2024");
  EXPECT_EQ(chargeRangeLabel(Ctx("en"), c), "from 2024-03-01");
  c.EndDate = model::Date::FromCivil(2025, 2, 28);
  EXPECT_EQ(chargeRangeLabel(Ctx(), c), "01.03.2024 \u2013 28.02.2025");
  c.StartDate.reset();
  EXPECT_EQ(chargeRangeLabel(Ctx(), c), "bis 28.02.2025");

  // Insurance was covered above by the fixed colour; these are other categories with a colour of
  // their own.
  for (auto [cat, color] : {std::pair{"tax", "var(--clr-buy)"}, {"parking_fixed", "var(--clr-sell)"},
                            {"other", "var(--clr-asset)"}}) {
    c.Category = cat;
    html::Writer row;
    ChargeRow(row, Ctx(), c);
    EXPECT_THAT(row.Str(), HasSubstr(std::string("style=\"background:") + color + "\"")) << cat;
  }
}

TEST(EntryDialogs, NewEntrySignalsAndFields) {
  // The parsed object is compared again below with the signals found in the dialog.
  auto s = nlohmann::json::parse(newEntrySignals());
  EXPECT_EQ(s["amount"], 0);
  EXPECT_EQ(s["art"], "werkstatt");
  EXPECT_EQ(s["date"], "");
  // A new entry starts with an empty list as text, whereas a stored entry without positions gives
  // "null" in the next test.
  EXPECT_EQ(s["positions_json"], "[]");
  // One flag for each catalogue tag, unticked at the start. ASSERT, because the check of the first
  // five keys below would read past the end of a shorter list.
  ASSERT_EQ(s["done"].size(), 51u);
  std::vector<std::string> keys;
  for (auto it = s["done"].begin(); it != s["done"].end(); ++it) {
    EXPECT_EQ(it.value(), false);
    keys.push_back(it.key());
  }
  // nlohmann::json keeps object keys sorted, so this is alphabetical order whatever order the text
  // had.
  EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 5),
            (std::vector<std::string>{"ac_service", "adblue", "air_filter", "aux_belt", "awning"}));
  for (const char* k : {"batch_id", "distance", "ocr_store_source", "positions", "quantity", "source_id",
                        "source_slot", "type", "unit"}) {
    // The contains check has to come first: on a non-const object s[k] inserts a missing key as
    // null, and the test would then pass for a key that was never written.
    EXPECT_TRUE(s.contains(k) && s[k].is_null()) << k;
  }
  EXPECT_EQ(s.size(), 22u);

  html::Writer w;
  ASSERT_TRUE(EntryNewModal(w, Ctx(), "benzin", "sedan", "c1"));
  const std::string u = Unescape(w.Str());
  EXPECT_THAT(w.Str(), ::testing::StartsWith("<dialog id=\"entry-new-modal\" class=\"form-modal\""));
  EXPECT_THAT(w.Str(), Not(HasSubstr("&lt;div"))) << "no markup written as text";
  // Comparing the parsed objects covers each signal at once and ignores formatting.
  EXPECT_EQ(nlohmann::json::parse(AttrOf(w.Str(), "data-signals")), s);
  EXPECT_EQ(Joined(Options(w.Str(), "ed-art")), "werkstatt,tires,upgrade,cleaning,parking_adhoc,fee,other,buy,sell");
  EXPECT_THAT(u, HasSubstr(">Werkstatt</option>"));
  EXPECT_THAT(u, HasSubstr(">Verkauf</option>"));
  // Parts that make no sense for buying or selling the vehicle are hidden by the chosen kind.
  EXPECT_THAT(u, HasSubstr("data-show=\"$art !== 'buy' && $art !== 'sell'\""));
  EXPECT_THAT(u, HasSubstr("@post('/api/cars/c1/entries')"));
  EXPECT_THAT(u, HasSubstr("Neuer Eintrag"));
  // The list opens with an empty value, which stands for no reason.
  EXPECT_EQ(Joined(Options(w.Str(), "ed-reason")), ",wear,age,damage,preventive,seasonal,recall,mfk");
  EXPECT_THAT(u, HasSubstr("<datalist id=\"tyre-set-presets\"><option value=\"Sommer\"></option><option "
                           "value=\"Winter\"></option><option value=\"Ganzjahr\"></option><option value=\"Spike\">"
                           "</option><option value=\"Offroad\"></option><option value=\"Track\"></option></datalist>"));
  // The tyre tag disappears while the entry itself is of the kind tires, where it would say the
  // same thing twice.
  EXPECT_THAT(u, HasSubstr("<label class=\"tag-item\" data-show=\"$art !== 'tires'\"><input type=\"checkbox\" "
                           "data-bind=\"done.tires\">"));

  html::Writer en;
  // Empty fuel and body are accepted. The language changes the labels, while the option values,
  // which are what gets stored, stay the same.
  ASSERT_TRUE(EntryNewModal(en, Ctx("en"), "", "", "c1"));
  EXPECT_EQ(Joined(Options(en.Str(), "ed-art")), "werkstatt,tires,upgrade,cleaning,parking_adhoc,fee,other,buy,sell");
  EXPECT_THAT(en.Str(), HasSubstr(">Workshop</option>"));
}

TEST(EntryDialogs, StoredEntryRoundTripsSignAndTags) {
  model::Entry fee;
  fee.ID = "e1";
  fee.Category = "fee";
  // A negative fee is money received. The form shows it as a positive 50 and carries the sign in
  // is_proceeds.
  fee.Amount = -50;
  fee.Date = model::Date::FromCivil(2024, 3, 1);
  auto s = nlohmann::json::parse(entryStoreData(fee));
  EXPECT_EQ(s["amount"], 50);
  EXPECT_EQ(s["is_proceeds"], true);
  EXPECT_EQ(s["positions_json"], "null");
  EXPECT_EQ(s["date"], "2024-03-01");
  // For a sale the sign stays in the amount and is_proceeds remains false, so the same -50 is
  // shown in a different way.
  fee.Category = "sell";
  s = nlohmann::json::parse(entryStoreData(fee));
  EXPECT_EQ(s["amount"], -50);
  EXPECT_EQ(s["is_proceeds"], false);

  model::Entry tagged;
  tagged.Category = "werkstatt";
  tagged.Amount = 120.5;
  // Two service items are spread over flat form fields: the reason comes from the oil item, while
  // set, DOT and tread come from the tyre item.
  tagged.ServiceItems = {{.Item = "oil", .Reason = "wear"}, {.Item = "tires", .Set = "Winter", .DOT = "2418", .TreadMm = 6.5}};
  tagged.Positions = {{"Öl", 80, "werkstatt", {"oil"}, "wear"}};
  s = nlohmann::json::parse(entryStoreData(tagged));
  EXPECT_EQ(s["done"]["oil"], true);
  EXPECT_EQ(s["done"]["tires"], true);
  // Tags the entry does not have are present as false, not left out.
  EXPECT_EQ(s["done"]["brake_fluid"], false);
  EXPECT_EQ(s["si_reason"], "wear");
  EXPECT_EQ(s["tyre_set"], "Winter");
  EXPECT_EQ(s["tyre_dot"], "2418");
  EXPECT_EQ(s["tyre_tread"], 6.5);
  EXPECT_EQ(s["amount"], 120.5);
  // The positions travel as JSON inside a text signal, with the keys in the order description,
  // amount, kind, catalog_items, reason. The separate signal positions stays null.
  EXPECT_EQ(s["positions_json"],
            R"([{"description":"Öl","amount":80,"kind":"werkstatt","catalog_items":["oil"],"reason":"wear"}])");
  EXPECT_TRUE(s["positions"].is_null());

  html::Writer w;
  tagged.ID = "e'1";
  tagged.CreatedAt = model::Time(model::Date::FromCivil(2024, 3, 2));
  ASSERT_TRUE(EntryDetailModal(w, Ctx(), tagged, "elektro", "sedan"));
  const std::string u = Unescape(w.Str());
  EXPECT_THAT(w.Str(), ::testing::StartsWith("<dialog id=\"entry-detail-modal\" class=\"form-modal\""));
  EXPECT_THAT(u, HasSubstr("Eintrag bearbeiten"));
  EXPECT_THAT(u, HasSubstr("Erstellt: 02.03.2024"));
  EXPECT_THAT(u, HasSubstr("if (confirm('Eintrag wirklich löschen?')) { @delete('/api/entries/e\\u00271') }"));
  EXPECT_THAT(u, HasSubstr("@put('/api/entries/e\\u00271')"));
  EXPECT_THAT(u, HasSubstr("form-actions form-actions--split"));
}

TEST(EntryDialogs, CatalogueGroupsByVehicle) {
  // Joins the group keys in list order, so the comparisons check the order as well as the set.
  auto names = [](const std::vector<catalogGroup>& groups) {
    std::vector<std::string> out;
    for (const auto& g : groups) out.push_back(g.Group);
    return Joined(out);
  };
  EXPECT_EQ(names(catalogGroupsFor("benzin", "sedan")), "engine,brakes,tyres,suspension,electrical,climate");
  // For a motorcycle climate moves up to second place; a scooter is treated like a sedan.
  EXPECT_EQ(names(catalogGroupsFor("benzin", "motorcycle")), "engine,climate,brakes,tyres,suspension,electrical");
  EXPECT_EQ(names(catalogGroupsFor("benzin", "scooter")), names(catalogGroupsFor("benzin", "sedan")));
  auto ev = catalogGroupsFor("elektro", "sedan");
  std::vector<std::string> engine;
  for (const auto& i : ev[0].Items) engine.emplace_back(i.Key);
  EXPECT_EQ(ev[0].Group, "engine");
  // An electric car keeps two items of the engine group; oil and filters of a combustion engine
  // are gone.
  EXPECT_EQ(Joined(engine), "battery_coolant,reduction_gear_oil");
  size_t all = 0, ice = 0;
  // With no fuel given the catalogue is not narrowed, so it must hold more items than the one for
  // petrol.
  for (const auto& g : catalogGroupsFor("", "sedan")) all += g.Items.size();
  for (const auto& g : catalogGroupsFor("benzin", "sedan")) ice += g.Items.size();
  EXPECT_GT(all, ice);
}

TEST(EntryDialogs, PositionEditorTexts) {
  // The exact text is compared because the order of kinds is the order in which the editor offers
  // them. They are the same six as for the lines of a scanned invoice.
  EXPECT_EQ(positionEditorI18nJSON(Ctx()),
            R"({"descPlaceholder":"Beschreibung","kinds":[{"v":"werkstatt","l":"Werkstatt"},{"v":"tires","l":"Kauf Reifen"},)"
            R"({"v":"upgrade","l":"Umbau/Invest"},{"v":"cleaning","l":"Reinigung"},{"v":"fee","l":"Gebühr"},)"
            R"({"v":"other","l":"Übrige"}],"removeTitle":"Position entfernen"})");
}

TEST(EnergyFill, SignalsPointsAndSources) {
  // The entries are given newest first, while the points must come out oldest first. Times are
  // milliseconds at midnight UTC: 1 March 2024 is 1709251200000, and 31 days of 86400000 later is
  // 1 April.
  std::vector<model::Entry> entries(2);
  entries[0].Date = model::Date::FromCivil(2024, 4, 1);
  entries[0].Km = 13100;
  entries[1].Date = model::Date::FromCivil(2024, 3, 1);
  entries[1].Km = 10000;
  EXPECT_EQ(odoPointsJSON(entries), "[[1709251200000,10000],[1711929600000,13100]]");
  EXPECT_EQ(odoPointsJSON({}), "[]");

  const std::string sig = energyFillSignals(Ctx(), nullptr, 13100);
  // rfind with position 0 looks at the start alone, so this is a starts-with check on the raw
  // text, where the key order can still be seen.
  EXPECT_EQ(sig.rfind("{\"_srcPrice\":0,", 0), 0u) << sig;
  auto s = nlohmann::json::parse(sig);
  EXPECT_EQ(s["type"], "energy");
  EXPECT_EQ(s["unit"], "L");
  EXPECT_EQ(s["amount"], "");
  // The preset reading is a number here; the tyre swap and service dialogs carry theirs as text.
  EXPECT_EQ(s["km"], 13100);
  EXPECT_EQ(s["description"], "Tankfüllung");
  EXPECT_EQ(s["date"], localToday());
  // These belong to the general entry form. They are sent as null because a fill is posted to the
  // same entries route.
  for (const char* k : {"art", "batch_id", "done", "is_proceeds", "ocr_store_source", "positions", "positions_json",
                        "si_reason", "source_slot", "swap_mounted", "tyre_dot", "tyre_set", "tyre_tread"}) {
    EXPECT_TRUE(s.contains(k) && s[k].is_null()) << k;
  }

  std::vector<model::ChargeSource> sources{{.ID = "s1", .Label = "Zuhause <1>", .ChfPerKwh = 0.35}};
  html::Writer w;
  // The entries and sources are passed as pointers, so they have to outlive the call.
  ASSERT_TRUE(EnergyFillModal(w, Ctx(), {.car_id = "c1", .km_preset = 13100, .entries = &entries, .sources = &sources}));
  const std::string u = Unescape(w.Str());
  EXPECT_THAT(u, HasSubstr("<dialog id=\"energy-fill-modal\" class=\"form-modal\" "
                           "data-odo-points=\"[[1709251200000,10000],[1711929600000,13100]]\""));
  // The attribute keeps the price with four decimals, 0.3500, while the visible label shows two.
  EXPECT_THAT(u, HasSubstr("<option value=\"s1\" data-price=\"0.3500\">Zuhause <1> (0.35 CHF/kWh)</option>"));
  // Checked on the raw markup, since unescaped text cannot show whether the label had been
  // escaped.
  EXPECT_THAT(w.Str(), HasSubstr("Zuhause &lt;1&gt;"));
  // Switching the unit rewrites the description, so a charge is not saved under the text for a
  // fuel fill.
  EXPECT_THAT(u, HasSubstr("$description = el.value === 'kWh' ? 'Ladung' : 'Tankfüllung'"));
  EXPECT_THAT(u, HasSubstr("@post('/api/cars/c1/entries')"));
  EXPECT_THAT(u, HasSubstr(">Erfassen</button>"));
  EXPECT_THAT(u, HasSubstr("window.__kamOdoAt"));

  model::Entry fill;
  fill.ID = "e1";
  fill.Category = "electricity";
  fill.Amount = 14.7;
  fill.Quantity = 42;
  fill.Unit = "kWh";
  fill.SourceID = "s1";
  fill.Km = 12000;
  html::Writer e;
  // The fill has a source, but no list of sources is given. The select is then absent, while the
  // signal source_id keeps "s1", so saving the edit does not lose it.
  ASSERT_TRUE(EnergyFillModal(e, Ctx(), {.car_id = "c1", .entry = &fill, .entries = &entries}));
  const std::string ue = Unescape(e.Str());
  EXPECT_THAT(ue, Not(HasSubstr("ef-source")));
  EXPECT_THAT(ue, HasSubstr("@put('/api/entries/e1')"));
  EXPECT_THAT(ue, HasSubstr("if (confirm('Eintrag wirklich löschen?')) { @delete('/api/entries/e1') }"));
  auto es = nlohmann::json::parse(AttrOf(e.Str(), "data-signals"));
  // The quantity comes back as text without decimals, and the reading is the entry's own 12000.
  EXPECT_EQ(es["quantity"], "42");
  EXPECT_EQ(es["unit"], "kWh");
  EXPECT_EQ(es["source_id"], "s1");
  EXPECT_EQ(es["km"], 12000);
  EXPECT_EQ(es["distance"], "");
}

TEST(EnergyFill, Summary) {
  CarAnalysis a;
  // Three cases: a stream with measured and estimated parts, one that is estimated entirely, and
  // one with a total of 0.
  a.EnergyStreams = {{.Category = "fuel", .Unit = "L", .Actual = 1000.4, .Gap = 234.2, .Total = 1234.6, .MeasuredConsumption = 6.25},
                     {.Category = "electricity", .Unit = "kWh", .Actual = 0, .Gap = 20, .Total = 20},
                     {.Category = "fuel", .Unit = "L", .Actual = 5, .Gap = 0, .Total = 0}};
  a.ChargeMix = {{"Zuhause", 75, 75}, {"DC", 25, 25}};
  // Figures look the same in both languages: 1234.6 is rounded to 1235 without a thousands
  // separator, and 6.25 becomes 6.2 with a point.
  for (const char* lang : {"de", "fr"}) {
    html::Writer w;
    EnergyFillSummary(w, Ctx(lang), a);
    EXPECT_THAT(w.Str(), HasSubstr("energy-split__total\">CHF 1235</span>")) << lang;
    EXPECT_THAT(w.Str(), HasSubstr("6.2 L/100km")) << lang;
    EXPECT_THAT(w.Str(), HasSubstr("Zuhause 75%</span><span class=\"energy-split__mixitem\">DC 25%")) << lang;
  }
  html::Writer w;
  EnergyFillSummary(w, Ctx(), a);
  // With an actual cost of 0 just the estimated part is listed; no part with CHF 0 appears.
  EXPECT_THAT(w.Str(), HasSubstr("<p class=\"energy-split\"><span class=\"energy-split__label\">Strom:</span> <span "
                                 "class=\"energy-split__total\">CHF 20</span> <span class=\"energy-split__part "
                                 "energy-split__part--est\">davon geschätzt CHF 20</span></p>"));
  EXPECT_EQ(std::count(w.Str().begin(), w.Str().end(), '\n'), 0);
  CarAnalysis none;
  // A total of 0 drops the stream even though its actual cost is 5, and with no stream left
  // nothing at all is written.
  none.EnergyStreams = {{.Category = "fuel", .Actual = 5, .Total = 0}};
  html::Writer empty;
  EnergyFillSummary(empty, Ctx(), none);
  EXPECT_EQ(empty.Str(), "");
}

TEST(TyreSwap, ProposesTheSetNotMounted) {
  std::vector<model::TyreSet> sets{{.Label = "Sommer", .Active = true}, {.Label = "Winter 'alt'"}};
  // Sommer is on the car, so the other set is proposed. When the mounted set is the only one, the
  // proposal is empty.
  EXPECT_EQ(defaultMounted(sets), "Winter 'alt'");
  EXPECT_EQ(defaultMounted({{.Label = "Sommer", .Active = true}}), "");
  auto s = nlohmann::json::parse(tyreSwapSignals(0, "Winter", "Räderwechsel"));
  std::vector<std::string> keys;
  for (auto it = s.begin(); it != s.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(Joined(keys), "amount,date,description,km,swap_mounted");
  // A reading of 0 counts as unknown and leaves the field blank; a known one is text, as in
  // "84200".
  EXPECT_EQ(s["km"], "");
  EXPECT_EQ(nlohmann::json::parse(tyreSwapSignals(84200, "", "x"))["km"], "84200");

  html::Writer w;
  ASSERT_TRUE(TyreSwapModal(w, Ctx(), "c1", 84200, sets));
  const std::string u = Unescape(w.Str());
  EXPECT_LT(u.find(">Sommer</button>"), u.find(">Winter 'alt'</button>"));
  EXPECT_THAT(u, HasSubstr("data-class:btn--primary=\"$swap_mounted === 'Winter \\u0027alt\\u0027'\" "
                           "data-on:click=\"$swap_mounted = 'Winter \\u0027alt\\u0027'\""));
  // While no set is chosen the control with this attribute stays disabled, which also covers an
  // empty proposal.
  EXPECT_THAT(u, HasSubstr("data-attr:disabled=\"!$swap_mounted\""));
  EXPECT_THAT(u, HasSubstr("@post('/api/cars/c1/swap')"));
  html::Writer none;
  // Without stored sets there are no buttons to choose from; preset names are offered as options
  // instead, in the user's language.
  ASSERT_TRUE(TyreSwapModal(none, Ctx("en"), "c1", 0, {}));
  EXPECT_THAT(none.Str(), Not(HasSubstr("swap-sets")));
  EXPECT_THAT(none.Str(), HasSubstr("<option value=\"Summer\">"));
}

TEST(Maintenance, IntervalDialogAndRowActions) {
  // A new interval starts from oil, every 15000 km or 12 months, with the last service left blank.
  EXPECT_EQ(intervalSignals(nullptr), R"({"every_km":15000,"every_months":12,"item":"oil","last_date":"","last_km":""})");
  html::Writer w;
  ASSERT_TRUE(ServiceIntervalModal(w, Ctx(), nullptr, "c1"));
  auto items = Options(w.Str(), "iv-item");
  EXPECT_EQ(items.size(), 29u);
  EXPECT_EQ(items[0], "oil");
  const std::string u = Unescape(w.Str());
  EXPECT_THAT(u, HasSubstr("Intervall hinzufügen"));
  EXPECT_THAT(u, HasSubstr("@post('/api/cars/c1/intervals')"));
  // There is nothing to delete before the first save, so the danger button is missing.
  EXPECT_THAT(u, Not(HasSubstr("btn--danger")));

  model::ServiceInterval iv{.ID = "i1", .CarID = "c1", .Item = "cabin_filter", .EveryKm = 30000, .EveryMonths = 24,
                            .LastKm = 0, .LastDate = model::Date::FromCivil(2024, 5, 1)};
  // A stored last reading of 0 is kept as "0" and not blanked, unlike the empty text of a new
  // interval.
  EXPECT_EQ(intervalSignals(&iv),
            R"({"every_km":30000,"every_months":24,"item":"cabin_filter","last_date":"2024-05-01","last_km":"0"})");
  html::Writer e;
  ASSERT_TRUE(ServiceIntervalModal(e, Ctx(), &iv, "c1"));
  EXPECT_THAT(Unescape(e.Str()), HasSubstr("if (confirm('Intervall wirklich löschen?')) { @delete('/api/intervals/i1') }"));
  EXPECT_THAT(Unescape(e.Str()), HasSubstr("@put('/api/intervals/i1')"));

  html::Writer r;
  ServiceIntervalRowActions(r, Ctx(), "i1");
  EXPECT_THAT(Unescape(r.Str()), HasSubstr("@post('/api/intervals/i1/edit')"));
  // The row asks with && in one expression, while the dialog above wraps the same question in an
  // if block; both delete only after a yes.
  EXPECT_THAT(Unescape(r.Str()), HasSubstr("confirm('Intervall wirklich löschen?') && @delete('/api/intervals/i1')"));
}

TEST(Maintenance, ServiceDoneDialog) {
  auto s = nlohmann::json::parse(serviceDoneSignals(84200, "Ölwechsel (inkl. Ölfilter)"));
  EXPECT_EQ(s["amount"], "");
  EXPECT_EQ(s["km"], "84200");
  EXPECT_EQ(s["date"], localToday());
  EXPECT_EQ(s["description"], "Ölwechsel (inkl. Ölfilter)");
  // As in the tyre swap, 0 means that no reading is known.
  EXPECT_EQ(nlohmann::json::parse(serviceDoneSignals(0, ""))["km"], "");
  html::Writer w;
  ASSERT_TRUE(ServiceDoneModal(w, Ctx(), "c1", "oil", 84200));
  const std::string u = Unescape(w.Str());
  EXPECT_THAT(u, HasSubstr("<span>Ölwechsel (inkl. Ölfilter) erledigt</span>"));
  EXPECT_THAT(u, HasSubstr("<form id=\"svc-done-form\""));
  // The route takes the catalogue key oil, while title and description use its translated name.
  EXPECT_THAT(u, HasSubstr("@post('/api/cars/c1/service/oil/done')"));
  // Equal to the signals built above by hand, which shows that the dialog prefills the description
  // with the translated name of the item.
  EXPECT_EQ(nlohmann::json::parse(AttrOf(w.Str(), "data-signals")), s);
}

}  // namespace
}  // namespace kamvoral::tco::components
