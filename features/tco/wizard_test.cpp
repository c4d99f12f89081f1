// The cost estimator: tier model, rows by financing, the estimate and override answers as event
// streams, the dialog-opening route, and the comparison with the viewer's vehicles.
#include "features/tco/wizard.h"

#include <cmath>
#include <map>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "features/tco/test_fixture.h"
#include "internal/i18n/localizer.h"
#include "internal/sample/seed.h"

namespace kamvoral::tco {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Carries nothing but an English localizer. The expected labels and tooltips in these tests are
// its texts; a context without a localizer yields German ones, as the "Neues Fahrzeug" check
// shows.
http::Context English() {
  http::Context ctx;
  i18n::WithLocalizer(ctx, i18n::NewLocalizer("en"));
  return ctx;
}

// One event of a stream: its type and the data lines per field, joined by newlines.
struct SSE {
  std::string type;
  std::map<std::string, std::string> fields;
};

// Splits the text of a stream into events. A blank line closes an event, which is kept only if it
// had a type, so stray blank lines add nothing; an event at the end without its blank line is
// dropped.
std::vector<SSE> ParseStream(const std::string& text) {
  std::vector<SSE> out;
  std::istringstream in(text);
  std::string line;
  SSE cur;
  while (std::getline(in, line)) {
    if (line.empty()) {
      if (!cur.type.empty()) out.push_back(cur);
      cur = SSE{};
    } else if (line.rfind("event: ", 0) == 0) {
      cur.type = line.substr(7);
    } else if (line.rfind("data: ", 0) == 0) {
      // The first word of a data line names the field and the rest is its value: "selector
      // #wiz-result-content" fills "selector". Without a space, substr takes the whole line as the
      // name and the value stays empty.
      const std::string d = line.substr(6);
      const auto sp = d.find(' ');
      std::string& f = cur.fields[d.substr(0, sp)];
      // Repeated lines of one field, as in HTML spread over several lines, are joined again here.
      if (!f.empty()) f += "\n";
      if (sp != std::string::npos) f += d.substr(sp + 1);
    }
  }
  return out;
}

// For a plain answer the body counts and events stays empty; for a streamed one the parsed events
// count.
struct Answer {
  int status = 0;
  std::string body;
  std::string content_type;
  std::vector<SSE> events;
};

// Runs one request through the router in-process, without a socket. The handler only attaches a
// stream to the response, so its OnOpen is called by hand here and the pending output is taken
// from the EventStream and parsed.
Answer Post(const http::Router& r, const std::string& path, const std::string& body, std::string lang = "en") {
  http::Request req;
  req.method = "POST";
  req.path = path;
  req.target = path;
  req.body = body;
  i18n::WithLocalizer(req.ctx, i18n::NewLocalizer(lang));
  http::Response res;
  r.Serve(req, res);
  Answer a{res.status, res.body, std::string(res.headers.Get("Content-Type")), {}};
  if (res.stream) {
    http::EventStream stream;
    res.stream->OnOpen(stream);
    EXPECT_TRUE(stream.Closing()) << "the answer ends after its patches";
    a.events = ParseStream(stream.TakePending());
  }
  return a;
}

// The acceptance case: a cash purchase of an eight-year-old car with 180000 km.
nlohmann::json UsedCashCar() {
  // The model year is relative to the current one because the route takes no year from the test;
  // the car thus stays eight years old whenever the test runs. Depreciation is 45000 / 5 / 12 =
  // 750 a month.
  return {{"wiz_make", "Volvo"},        {"wiz_model", "V70"},          {"wiz_year", WizardCurrentYear() - 8},
          {"wiz_current_km", 180000},   {"wiz_new_price", 45000},      {"wiz_purchase_price", 45000},
          {"wiz_years_planned", 5},     {"wiz_residual_value", 0},     {"wiz_fuel_type", "benzin"},
          {"wiz_fuel_l100km", 7},       {"wiz_fuel_price", 1.95},      {"wiz_km_year", 15000},
          {"wiz_fin_type", "cash"},     {"wiz_tax_year", 400},         {"wiz_insurance_year", 2400},
          {"wiz_parking_month", 0},     {"wiz_override", false},       {"tabId", "T1"}};
}

// A decoding failure is recorded without ending the test; the caller then goes on with zero-valued
// signals, since a helper with a return value cannot use ASSERT.
WizardSignals Decode(const nlohmann::json& j) {
  auto s = ReadWizardSignals(http::Signals(j));
  EXPECT_TRUE(s) << s.error().message;
  return s ? *s : WizardSignals{};
}

std::vector<std::string> Labels(const std::vector<WizardCostRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.Label);
  return out;
}

// The year is passed in, so ages stay fixed. The prices sit on the tier borders: 29999 is still
// Budget, 30000 is Midrange, 80000 Upper Midrange and 120000 Luxury. The expected rate is the
// tier's service share times the wear factor, plus a repair share that grows with wear: for a
// Budget car of age 1, 0.01 × 1 + 0.003 = 0.013.
TEST(WizardTier, WearOfAgeOrMileageScalesThePriceTier) {
  constexpr int kYear = 2026;
  struct Case {
    std::int64_t model_year, km;
    double price;
    std::string label;
    double rate, tire_base;
  } cases[] = {
      // Mileage outweighs age: 0.015 × 2.5 + 0.025.
      {kYear - 8, 180000, 45000, "Midrange, 180000 km", 0.0625, 500},
      // Equal factors (1.4 each): the age names the wear.
      {kYear - 5, 60000, 45000, "Midrange, Age 5 yr", 0.015 * 1.4 + 0.008, 500},
      {kYear - 1, 0, 29999, "Budget, Age 1 yr", 0.01 + 0.003, 300},
      {kYear, 40000, 30000, "Midrange, 40000 km", 0.015 * 1.4 + 0.008, 500},
      {kYear - 13, 0, 80000, "Upper Midrange, Age 13 yr", 0.02 * 2.5 + 0.025, 800},
      {kYear - 12, 159999, 120000, "Luxury, Age 12 yr", 0.025 * 1.9 + 0.015, 1200},
      // A model year after this one, or none at all, gives age 0.
      {kYear + 2, 0, 10000, "Budget, Age 0 yr", 0.013, 300},
      {0, 100000, 10000, "Budget, 100000 km", 0.01 * 1.9 + 0.015, 300},
  };
  for (const Case& c : cases) {
    const WizardTier t = wizMaintTier(English(), c.model_year, c.km, c.price, kYear);
    EXPECT_EQ(t.Label, c.label);
    // The rates come from floating-point products, so a few units in the last place are tolerated;
    // the tyre bases are whole numbers and must match exactly.
    EXPECT_DOUBLE_EQ(t.MaintRate, c.rate) << c.label;
    EXPECT_EQ(t.TireBase, c.tire_base) << c.label;
  }
  // The percentages are rounded one by one: 3.75 shows as 3.8 and 6.25 as 6.2, so the parts as
  // shown need not add up to the total as shown.
  EXPECT_EQ(wizMaintTier(English(), kYear - 8, 180000, 45000, kYear).Tooltip,
            "New price CHF 30,000–80,000: medium service intensity. Wear factor: 180000 km → ×2.5. "
            "Service ~3.8% + repairs ~2.5% = ~6.2% of new price/year.");
  // A factor of 1 is printed without decimals, and the wear is still named when it adds nothing.
  EXPECT_THAT(wizMaintTier(English(), kYear - 2, 0, 45000, kYear).Tooltip, HasSubstr("Age 2 yr → ×1. "));
}

TEST(WizardEstimation, RowsFollowTheFinancingType) {
  constexpr int kYear = 2026;
  // Holds what the three financing cases share. It has no price, so each case brings its own basis
  // for the service rate.
  nlohmann::json base = {{"wiz_year", kYear}, {"wiz_km_year", 12000}, {"wiz_fuel_l100km", 6},
                         {"wiz_fuel_price", 2},  {"wiz_tax_year", 300},  {"wiz_insurance_year", 1500},
                         {"wiz_parking_month", 80}};
  const http::Context ctx = English();

  nlohmann::json credit = base;
  credit.update({{"wiz_fin_type", "credit"}, {"wiz_credit_price", 40000}, {"wiz_credit_monthly", 550}});
  WizardEstimation e = EstimateWizard(ctx, Decode(credit), kYear);
  // ElementsAre also fixes the order, which matters because a row's position selects the browser
  // signal that carries its amount.
  EXPECT_THAT(Labels(e.Rows), ElementsAre("Credit installment", "Service + repairs (Midrange, Age 0 yr)",
                                          "Tires incl. changeover (12000 km/yr)", "Tax + insurance",
                                          "Fuel (6.0L/100km)", "Motorway vignette", "Parking"));
  EXPECT_EQ(e.Rows[0].Amount, 550);
  // A new Midrange car has the rate 0.015 + 0.003 = 0.018, so 40000 gives 720 a year and 60 a
  // month.
  EXPECT_DOUBLE_EQ(e.Rows[1].Amount, 40000 * 0.018 / 12);  // the credit price is the basis
  // The tyre base of 500 is meant for 15000 km a year; 12000 km cost 400 a year.
  EXPECT_DOUBLE_EQ(e.Rows[2].Amount, 12000 * 500.0 / 15000 / 12);
  EXPECT_DOUBLE_EQ(e.Rows[3].Amount, 1800.0 / 12);
  // 120 times 100 km at 6 litres and CHF 2 make 1440 a year, 120 a month.
  EXPECT_DOUBLE_EQ(e.Rows[4].Amount, 12000.0 / 100 * 6 * 2 / 12);
  EXPECT_DOUBLE_EQ(e.Rows[5].Amount, 100.0 / 12);
  EXPECT_EQ(e.Rows[6].Amount, 80);

  // Leasing without a new price: 48 rates are the basis; no combined tax-and-insurance row.
  nlohmann::json leasing = base;
  leasing.update({{"wiz_fin_type", "leasing"}, {"wiz_leasing_rate", 400}, {"wiz_fuel_type", "elektro"}});
  e = EstimateWizard(ctx, Decode(leasing), kYear);
  EXPECT_THAT(Labels(e.Rows),
              ElementsAre("Leasing rate", "Comprehensive insurance (mandatory)", "Tax",
                          "Service + repairs (Budget, Age 0 yr)", "Tires incl. changeover (12000 km/yr)",
                          "Fuel (6.0L/100km)", "Motorway vignette", "Parking", "Charging infrastructure / wallbox"));
  EXPECT_DOUBLE_EQ(e.Rows[1].Amount, 1500.0 / 12);
  EXPECT_DOUBLE_EQ(e.Rows[2].Amount, 300.0 / 12);
  // 48 rates of 400 make 19200, which falls below 30000 and so into the Budget tier: 19200 × 0.013
  // = 249.60 a year, 20.80 a month.
  EXPECT_DOUBLE_EQ(e.Rows[3].Amount, 19200 * 0.013 / 12);
  EXPECT_DOUBLE_EQ(e.Rows[5].Amount, 12000.0 / 100 * 6 * 2 / 12) << "consumption and price stay the same signals";
  // This row comes with the fuel type "elektro" and is a flat monthly amount on top of the energy
  // row.
  EXPECT_EQ(e.Rows[8].Amount, 100);

  // Cash: an unknown fin type, no holding period (5 years) and a residual above the price.
  nlohmann::json cash = base;
  cash.update({{"wiz_fin_type", ""}, {"wiz_purchase_price", 20000}, {"wiz_residual_value", 26000},
               {"wiz_years_planned", 0}, {"wiz_km_year", 0}});
  e = EstimateWizard(ctx, Decode(cash), kYear);
  EXPECT_THAT(Labels(e.Rows), ElementsAre("Depreciation (5 yr)", "Cost of capital (3.5% p.a.)",
                                          "Service + repairs (Budget, Age 0 yr)",
                                          "Tires incl. changeover (15000 km/yr)", "Tax + insurance",
                                          "Fuel (6.0L/100km)", "Motorway vignette", "Parking"));
  // The loss is not cut off at 0: a residual value 6000 above the price gives −100 a month, which
  // lowers the total.
  EXPECT_DOUBLE_EQ(e.Rows[0].Amount, -6000.0 / 5 / 12);
  // rfind with position 0 tests for a prefix, so the explanation after the formula may change
  // without breaking this check.
  EXPECT_EQ(e.Rows[0].Tooltip.rfind("(Purchase price CHF 20000 − residual value CHF 26000) ÷ 5 years ÷ 12", 0), 0u)
      << e.Rows[0].Tooltip;
  // The interest is taken on the full purchase price, whatever the residual value: 700 a year.
  EXPECT_DOUBLE_EQ(e.Rows[1].Amount, 0.035 * 20000 / 12);
  EXPECT_EQ(e.Rows[1].Tooltip.rfind("Opportunity cost: CHF 20000 × 3.5%", 0), 0u);
  // At exactly 15000 km the whole Budget base of 300 applies, 25 a month.
  EXPECT_DOUBLE_EQ(e.Rows[3].Amount, 300.0 / 12) << "the default mileage scales the tyres";
  EXPECT_DOUBLE_EQ(e.Rows[5].Amount, 15000.0 / 100 * 6 * 2 / 12);
  EXPECT_EQ(e.Rows[5].Tooltip, "Calculation: 15000 km/year ÷ 100 × 6.0 L/100km × CHF 2.00/L ÷ 12 months.");

  // Checks that each Idx equals the row's position and that the total is the plain sum of the
  // rows, the negative depreciation included.
  double sum = 0;
  for (size_t i = 0; i < e.Rows.size(); i++) {
    EXPECT_EQ(e.Rows[i].Idx, static_cast<int>(i));
    sum += e.Rows[i].Amount;
  }
  EXPECT_DOUBLE_EQ(e.TotalMonthly, sum);

  // One year held: the tooltip speaks of one year.
  cash.update({{"wiz_years_planned", 1}});
  EXPECT_THAT(EstimateWizard(ctx, Decode(cash), kYear).Rows[0].Tooltip, HasSubstr("÷ 1 year ÷ 12"));
}

TEST(WizardEstimation, OdometerAndName) {
  constexpr int kYear = 2026;
  // A used vehicle without an odometer is assumed to have run the planned distance every year.
  WizardSignals s = Decode({{"wiz_year", kYear - 5}, {"wiz_km_year", 12000}});
  // Five years at 12000 km give 60000 km. That mileage has the same wear factor as an age of five
  // years, 1.4, and on a tie the label names the age.
  EXPECT_EQ(WizardOdometer(s, WizardKmYear(s), kYear), 60000);
  // Without a financing type the rows are those of a cash purchase, so service follows
  // depreciation and cost of capital at index 2.
  EXPECT_THAT(EstimateWizard(English(), s, kYear).Rows[2].Label, HasSubstr("Age 5 yr"));
  // A given reading wins over the assumption, however small it is.
  s.CurrentKm = 1;
  EXPECT_EQ(WizardOdometer(s, 12000, kYear), 1);
  // A model year after the current one counts as age 0, so the assumed distance is 0 and not
  // negative.
  s = Decode({{"wiz_year", kYear + 1}});
  EXPECT_EQ(WizardOdometer(s, 15000, kYear), 0);
  // A negative yearly distance is treated like a missing one and gives the default.
  EXPECT_EQ(WizardKmYear(Decode({{"wiz_km_year", -5}})), 15000);

  // The default name applies only if make and model are both blank, where spaces and tabs count as
  // blank. With one of them given, the separating space stays, hence " X". A missing or zero year
  // leaves out the parentheses.
  struct Case {
    nlohmann::json in;
    std::string want;
  } names[] = {
      {{{"wiz_make", "VW"}, {"wiz_model", "Golf"}, {"wiz_year", 2019}}, "VW Golf (2019)"},
      {{{"wiz_make", ""}, {"wiz_model", "X"}}, " X"},
      {{{"wiz_make", " "}, {"wiz_model", "\t"}, {"wiz_year", 0}}, "New Vehicle"},
      {nlohmann::json::object(), "New Vehicle"},
  };
  for (const Case& c : names) EXPECT_EQ(WizardCarName(English(), Decode(c.in)), c.want) << c.in.dump();
  EXPECT_EQ(WizardCarName(http::Context{}, Decode(nlohmann::json::object())), "Neues Fahrzeug");
}

TEST(WizardSignals, WrongTypesAreErrors) {
  // Each object has a single wrong key, so a failure points to one field. Nothing is converted: a
  // fraction is no whole number, and the texts "45000" and "true" are neither number nor bool.
  const nlohmann::json wrong[] = {{{"wiz_year", 2020.5}},       {{"wiz_current_km", 1.5}}, {{"wiz_new_price", "45000"}},
                                  {{"wiz_override", "true"}}, {{"wiz_make", 3}}};
  for (const auto& j : wrong) EXPECT_FALSE(ReadWizardSignals(http::Signals(j))) << j.dump();
  // Keys match without regard to case; null keeps the zero value.
  const nlohmann::json mixed = {{"WIZ_KM_YEAR", 9000}, {"wiz_year", nullptr}, {"wiz_override", true}};
  auto s = ReadWizardSignals(http::Signals(mixed));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->KmYear, 9000);
  EXPECT_EQ(s->Year, 0);
  EXPECT_TRUE(s->Override);
}

// Registers the routes on a router of its own and keeps the bus, so that a test can subscribe to
// the same bus the routes publish on. No fleet is seeded here; WizardSeededTest does that.
class WizardRoutesTest : public testing::Fixture {
 protected:
  void SetUp() override {
    Fixture::SetUp();
    bus_ = std::make_shared<eventbus::EventBus>();
    RegisterWizardRoutes(router_, Handle(), bus_);
  }
  http::Router router_;
  std::shared_ptr<eventbus::EventBus> bus_;
};

TEST_F(WizardRoutesTest, EstimatePatchesRowSignalsThenTheResult) {
  Answer a = Post(router_, "/api/tco-wizard/estimate", UsedCashCar().dump());
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(a.content_type, "text/event-stream");
  ASSERT_EQ(a.events.size(), 2u);

  // Asserted before parsing, because fields[] yields an empty text for a missing field and parse
  // would throw on it.
  ASSERT_EQ(a.events[0].type, "datastar-patch-signals");
  const auto sig = nlohmann::json::parse(a.events[0].fields["signals"]);
  // Eleven keys: the ten row amounts wiz_r0 to wiz_r9 and wiz_override.
  EXPECT_EQ(sig.size(), 11u) << sig.dump();
  EXPECT_EQ(sig["wiz_r0"], 750);
  // The third row is service and repairs: 45000 × 0.0625 / 12. The value is exact in binary, so
  // plain equality holds.
  EXPECT_EQ(sig["wiz_r2"], 234.375);
  // Unused amounts are sent as 0 so that an earlier estimate with more rows, such as the nine of
  // an electric lease, leaves nothing behind in the totals the browser works out.
  EXPECT_EQ(sig["wiz_r8"], 0) << "eight rows: the ninth and tenth amount are 0";
  EXPECT_EQ(sig["wiz_r9"], 0);
  EXPECT_EQ(sig["wiz_override"], false);
  // Looks at the raw text, since the parsed comparison above would accept 750.0 as well.
  EXPECT_THAT(a.events[0].fields["signals"], HasSubstr("\"wiz_r0\":750,"));

  ASSERT_EQ(a.events[1].type, "datastar-patch-elements");
  EXPECT_EQ(a.events[1].fields["selector"], "#wiz-result-content");
  // count tells a missing field from an empty one, which fields[] cannot do.
  EXPECT_EQ(a.events[1].fields.count("mode"), 0u) << "outer, the default";
  const std::string& html = a.events[1].fields["elements"];
  // The replacement carries the id it is selected by. As the outer element is swapped, the next
  // estimate would find no target without it.
  EXPECT_EQ(html.rfind("<div id=\"wiz-result-content\">", 0), 0u);
  EXPECT_THAT(html, HasSubstr("Service + repairs (Midrange, 180000 km)"));
  EXPECT_THAT(html, HasSubstr(">Volvo V70 (" + std::to_string(WizardCurrentYear() - 8) + ")<"));
  EXPECT_THAT(html, HasSubstr("<div id=\"wiz-compare-section\">"));
  // Without vehicles the comparison holds the estimated vehicle alone, at full length.
  EXPECT_THAT(html, HasSubstr("style=\"--w: 100.0%; --wiz-bar-delay: 0.00s\""));
  // The estimated vehicle is not marked as winner even when it stands alone.
  EXPECT_THAT(html, Not(HasSubstr("wiz-compare-name--winner")));
}

TEST_F(WizardRoutesTest, OverridePatchesOnlyTheComparison) {
  nlohmann::json in = UsedCashCar();
  // With the override set, the yearly total comes from wiz_total_yearly instead of the rows. No
  // row signals are sent back, so the amounts in the browser stay as they are.
  in.update({{"wiz_override", true}, {"wiz_total_yearly", 6000}, {"wiz_km_year", 0}});
  Answer a = Post(router_, "/api/tco-wizard/estimate", in.dump());
  ASSERT_EQ(a.status, 200);
  ASSERT_EQ(a.events.size(), 1u);
  EXPECT_EQ(a.events[0].type, "datastar-patch-elements");
  EXPECT_EQ(a.events[0].fields["selector"], "#wiz-compare-section");
  // 6000 a year over the default 15000 km.
  EXPECT_THAT(a.events[0].fields["elements"], HasSubstr(">0.400</span>"));
  EXPECT_EQ(a.events[0].fields["elements"].rfind("<div id=\"wiz-compare-section\">", 0), 0u);
}

TEST_F(WizardRoutesTest, UndecodableSignalsAnswerBadSignals) {
  nlohmann::json fractional = UsedCashCar();
  fractional["wiz_year"] = 2018.5;
  nlohmann::json text = UsedCashCar();
  text["wiz_km_year"] = "viel";
  // Covers a fraction, a text for a number, broken JSON, JSON that is no object, and an empty
  // body. All get the same answer, and no stream is started.
  for (const std::string& body : {fractional.dump(), text.dump(), std::string("{"), std::string("[]"), std::string()}) {
    Answer a = Post(router_, "/api/tco-wizard/estimate", body);
    EXPECT_EQ(a.status, 400) << body;
    EXPECT_EQ(a.body, "bad signals\n");
    EXPECT_TRUE(a.events.empty());
  }
}

TEST_F(WizardRoutesTest, ShowPublishesTheDialogEventForTheTab) {
  std::stop_source until;
  // Subscribes before posting, so that the event finds its channel. TryReceive does not wait, so
  // the event must have been published by the time Post returns.
  auto ch = bus_->Subscribe(until.get_token(), "T1");
  Answer a = Post(router_, "/api/tco-wizard", R"({"tabId":"T1","other":1})");
  EXPECT_EQ(a.status, 204);
  EXPECT_EQ(a.body, "");
  auto e = ch->TryReceive();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Type, "ui.wizard.show");
  EXPECT_EQ(e->SourceTabID, "T1");
  EXPECT_EQ(e->CarID, "");
  EXPECT_FALSE(e->Broadcast);

  // Unreadable signals still open the dialog, for a tab without id.
  auto anonymous = bus_->Subscribe(until.get_token(), "");
  EXPECT_EQ(Post(router_, "/api/tco-wizard", "not json").status, 204);
  auto e2 = anonymous->TryReceive();
  ASSERT_TRUE(e2);
  EXPECT_EQ(e2->SourceTabID, "");
  // The first event was already taken from this channel, so anything found here would belong to
  // the other tab.
  EXPECT_FALSE(ch->TryReceive()) << "another tab's dialog stays there";
  until.request_stop();
}

class WizardSeededTest : public testing::Fixture {
 protected:
  void SetUp() override {
    Fixture::SetUp();
    auto st = sample::Seed(Handle(), false);
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs on a half-seeded
    // database.
    ASSERT_TRUE(st) << st.error().message;
  }
};

TEST_F(WizardSeededTest, ComparisonRanksTheFleetAfterTheEstimatedVehicle) {
  Queries q(Handle());
  const auto list = buildWizardComparisons(q, "Neu", "default", 0.5);
  // One estimated and at least two own vehicles; this also guards the access to list[1] below.
  ASSERT_GE(list.size(), 3u);
  EXPECT_EQ(list[0].Name, "Neu");
  EXPECT_TRUE(list[0].IsNew);
  EXPECT_FALSE(list[0].IsWinner);

  int winners = 0;
  double max = 0;
  for (size_t i = 1; i < list.size(); i++) {
    EXPECT_FALSE(list[i].IsNew);
    // The bool adds 0 or 1, which makes this a count of the winners.
    winners += list[i].IsWinner;
    max = std::max(max, list[i].CostPerKm);
  }
  EXPECT_EQ(winners, 1);
  EXPECT_TRUE(list[1].IsWinner) << "ranked first";

  // Bars relative to the largest value of all entries.
  max = std::max(max, 0.5);
  // The widths are relative to the dearest entry, the estimated vehicle included: with 0.5 as the
  // maximum, a car at 0.18 per km would get 36.
  for (const auto& c : list) EXPECT_NEAR(c.BarWidthPct, c.CostPerKm / max * 100, 1e-9) << c.Name;
  for (const auto& c : list) EXPECT_LE(c.BarWidthPct, 100);

  // As the result shows it: the plain total per km with three decimals, one winner.
  http::Router router;
  RegisterWizardRoutes(router, Handle(), std::make_shared<eventbus::EventBus>());
  Answer a = Post(router, "/api/tco-wizard/estimate", UsedCashCar().dump());
  ASSERT_EQ(a.events.size(), 2u);
  const std::string& html = a.events[1].fields["elements"];
  EXPECT_THAT(html, HasSubstr("<span class=\"wiz-compare-name wiz-compare-name--winner\">Saab 9000 Aero (1993)</span>"
                              "<div class=\"wiz-compare-bar-wrap\">"));
  // Name, bar and value within one row.
  const std::string bar = "</span><div class=\"wiz-compare-bar-wrap\"><div class=\"wiz-compare-bar\" style=\"[^\"]*\">"
                          "</div></div><span class=\"wiz-compare-value\">";
  // The name is part of a regular expression here, so its parentheses and dots are escaped. Name,
  // bar and value must follow each other directly, which keeps a value from matching in another
  // car's row.
  EXPECT_THAT(html, ::testing::ContainsRegex("Saab 9000 Aero \\(1993\\)" + bar + "0\\.180</span>"));
  EXPECT_THAT(html, ::testing::ContainsRegex("Peugeot 306 Cabriolet 2\\.0 \\(1995\\)" + bar + "0\\.272</span>"));
  size_t count = 0;
  for (size_t at = html.find("wiz-compare-name--winner"); at != std::string::npos;
       at = html.find("wiz-compare-name--winner", at + 1))
    count++;
  EXPECT_EQ(count, 1u);

  // Another profile sees none of the fleet.
  Profile("guest");
  // With no own vehicles and a cost of 0 the largest value is 0 too; the width must then be 0 and
  // not the result of 0 / 0.
  EXPECT_EQ(buildWizardComparisons(q, "Neu", "guest", 0).size(), 1u);
  EXPECT_EQ(buildWizardComparisons(q, "Neu", "guest", 0)[0].BarWidthPct, 0);
}

}  // namespace
}  // namespace kamvoral::tco
