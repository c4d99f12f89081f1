/*
 * Follows the data from a hand-built CarAnalysis through the narrative record to its JSON form,
 * the rule-based sentence, the prompt around the JSON and the parsing of the model's reply.
 * Analyses are mostly left at their defaults, with a few fields set for the rule under test.
 * Tables of cases sit on or close to band limits, so moving a limit or swapping a strict
 * comparison for an inclusive one tends to show up here. A fixed moment stands in for the clock,
 * which keeps ages reproducible.
 */
#include "features/tco/insight_input.h"

#include <cmath>
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "features/tco/insight_prompt.h"

namespace kamvoral::tco {
namespace {

using ::testing::ElementsAre;
using ::testing::Not;
using ::testing::HasSubstr;

// The middle of the year makes ages end in about a half: model year 2016 gives roughly 10.5.
const model::Time kNow = model::Time(model::Date::FromCivil(2026, 7, 1));

// Reduces the drivers to their keys, so one matcher checks both which blocks are present and their
// order.
std::vector<std::string> Keys(const std::vector<costDriver>& ds) {
  std::vector<std::string> out;
  for (const auto& d : ds) out.push_back(d.Key);
  return out;
}

// Sets neither a sale nor an estimate, so the full buy price becomes depreciation. Four years held
// makes the yearly amount a quarter of the total.
CarAnalysis Costs(double buy, double fixed, double energy, double workshop, double capital) {
  CarAnalysis a;
  a.BuyPrice = buy;
  a.FixedCostsTotal = fixed;
  a.FuelCost = energy;
  a.WorkshopTotal = workshop;
  a.ImputedCapitalCost = capital;
  a.YearsHeld = 4;
  return a;
}

TEST(RankDrivers, PositiveBlocksLargestFirstWithShareAndYearlyAmount) {
  // The blocks sum to 20000, so 10000 has a share of 0.5 and 2000 a share of 0.1. The capital
  // block of 0 is dropped, which leaves four keys.
  auto ds = rankDrivers(Costs(10000, 3000, 5000, 2000, 0));
  ASSERT_THAT(Keys(ds), ElementsAre("depreciation", "energy", "fixed", "workshop"));
  EXPECT_DOUBLE_EQ(ds[0].CHF, 10000);
  EXPECT_DOUBLE_EQ(ds[0].PerYear, 2500);
  EXPECT_DOUBLE_EQ(ds[0].Share, 0.5);
  EXPECT_DOUBLE_EQ(ds[3].Share, 0.1);

  EXPECT_TRUE(rankDrivers(CarAnalysis{}).empty());
  // Equal amounts keep the fixed order.
  EXPECT_THAT(Keys(rankDrivers(Costs(0, 100, 100, 100, 100))), ElementsAre("fixed", "energy", "workshop", "capital"));
  // Not held for any time: no yearly amount.
  auto a = Costs(1000, 0, 0, 0, 0);
  // Zero years must skip the division and leave the yearly amount at 0 instead of infinity.
  a.YearsHeld = 0;
  EXPECT_EQ(rankDrivers(a)[0].PerYear, 0);
}

TEST(RankDrivers, DepreciationRunsToTheSalePriceOrTheEstimate) {
  auto estimated = Costs(20000, 1000, 0, 0, 0);
  estimated.SellEstimate.HasValue = true;
  estimated.SellEstimate.Value = 25000;  // worth more than paid: no depreciation
  EXPECT_THAT(Keys(rankDrivers(estimated)), ElementsAre("fixed"));

  // The copy keeps the estimate of 25000, which would give no depreciation at all. Getting 20000 -
  // 12000 = 8000 therefore proves that the sale price takes precedence.
  auto sold = estimated;
  sold.IsSold = true;
  sold.SellPrice = 12000;  // the sale, not the estimate
  auto ds = rankDrivers(sold);
  ASSERT_THAT(Keys(ds), ElementsAre("depreciation", "fixed"));
  EXPECT_DOUBLE_EQ(ds[0].CHF, 8000);

  // A negative block is no driver but still counts in the sum the shares divide.
  auto refund = Costs(0, 1000, 0, -500, 0);
  ds = rankDrivers(refund);
  ASSERT_THAT(Keys(ds), ElementsAre("fixed"));
  // The sum is 1000 - 500 = 500, and 1000 / 500 gives 2.
  EXPECT_DOUBLE_EQ(ds[0].Share, 2);
}

// The cases lie around 8000 and 18000, where rounding decides the band: 18000.4 rounds down and
// stays "average", while 18001 is "high".
TEST(BuildInsightInput, MileageBandOnTheRoundedYearlyDistance) {
  struct Case {
    double km_per_year;
    std::int64_t want_km;
    const char* band;
  };
  const Case cases[] = {{7999.4, 7999, "low"}, {7999.6, 8000, "average"}, {18000, 18000, "average"},
                        {18000.4, 18000, "average"}, {18001, 18001, "high"}};
  for (const auto& c : cases) {
    CarAnalysis a;
    a.YearsHeld = 5;
    // Five years turn the fractional yearly figures into whole kilometres: 7999.4 × 5 = 39997,
    // which divides back to 7999.4 and rounds to 7999.
    a.KmDriven = std::llround(c.km_per_year * 5);
    auto in = buildInsightInput({}, 0, "de", "CHF", a, kNow);
    EXPECT_EQ(in.KmPerYear, c.want_km) << c.km_per_year;
    EXPECT_EQ(in.MileageLevel, c.band) << c.km_per_year;
  }
  // A distance without any holding time must give an empty band, not "low".
  CarAnalysis unheld;
  unheld.KmDriven = 1000;
  auto in = buildInsightInput({}, 0, "de", "CHF", unheld, kNow);
  EXPECT_EQ(in.KmPerYear, 0);
  EXPECT_EQ(in.MileageLevel, "");
}

// Both limits, 0.35 and 0.75, belong to "moderate". An empty currency is treated as francs, the
// code is compared exactly so "chf" gets no band, and a cost of 0 gets none either.
TEST(BuildInsightInput, CostBandOnlyInFrancs) {
  struct Case {
    double per_km;
    const char* currency;
    const char* band;
  };
  const Case cases[] = {{0.3499, "CHF", "low"},      {0.35, "CHF", "moderate"}, {0.75, "CHF", "moderate"},
                        {0.7501, "CHF", "high"},     {0.5, "", "moderate"},     {0.5, "EUR", ""},
                        {0.5, "chf", ""},            {0, "CHF", ""}};
  for (const auto& c : cases) {
    CarAnalysis a;
    a.AdjTotalPerKmEconomic = c.per_km;
    EXPECT_EQ(buildInsightInput({}, 0, "de", c.currency, a, kNow).CostLevel, c.band)
        << c.per_km << " " << c.currency;
  }
}

TEST(ConsumptionInfos, AgainstTheRatingOrByAbsoluteLevel) {
  struct Case {
    const char* category;
    double measured;
    double rated;
    const char* vs;
    const char* level;
  };
  const Case cases[] = {
      {"fuel", 5.5, 5.0, "on-par", ""},  {"fuel", 5.6, 5.0, "above", ""},     {"fuel", 4.4, 5.0, "below", ""},
      {"fuel", 5.9, 0, "", "economical"}, {"fuel", 9.0, 0, "", "average"},     {"fuel", 9.1, 0, "", "thirsty"},
      {"electricity", 15.9, 0, "", "economical"}, {"electricity", 24, 0, "", "average"},
      {"electricity", 24.1, 0, "", "high"},       {"electricity", 20, 16, "above", ""},
  };
  for (const auto& c : cases) {
    CarAnalysis a;
    // Only the rating of the stream's own category is set, so reading the other category's rating
    // would fail the rated cases.
    a.Car.FuelConsumptionL100km = std::string_view(c.category) == "fuel" ? c.rated : 0;
    a.Car.ConsumptionKwh100km = std::string_view(c.category) == "electricity" ? c.rated : 0;
    // The leading fuel stream measures 0 and must disappear, which makes the stream under test the
    // first result.
    a.EnergyStreams = {model::EnergyStream{.Category = "fuel", .Unit = "L", .MeasuredConsumption = 0},
                       model::EnergyStream{.Category = c.category,
                                           .Unit = std::string_view(c.category) == "fuel" ? "L" : "kWh",
                                           .MeasuredConsumption = c.measured}};
    auto infos = consumptionInfos(a);
    ASSERT_EQ(infos.size(), 1u);  // the stream without a measurement is left out
    EXPECT_EQ(infos[0].VsRated, c.vs) << c.category << " " << c.measured;
    EXPECT_EQ(infos[0].Level, c.level) << c.category << " " << c.measured;
    EXPECT_EQ(infos[0].Unit, std::string_view(c.category) == "fuel" ? "L/100km" : "kWh/100km");
  }
}

TEST(ChargingInfos, PricesBySourceLabelAndLevelsTheAverage) {
  // "Zuhause" appears twice on purpose. If the first price of 0.50 won, the level below would be
  // "expensive" instead of "cheap".
  const std::vector<model::ChargeSource> sources = {
      {.Label = "Zuhause", .ChfPerKwh = 0.50}, {.Label = "Zuhause", .ChfPerKwh = 0.15}, {.Label = "Büro", .ChfPerKwh = 0.30}};
  // Each mix entry holds the label, the charged kWh and the percentage, in that order.
  auto [infos, level] = chargingInfos({{"Zuhause", 300, 75}, {"Schnelllader", 100, 25}}, sources);
  ASSERT_EQ(infos.size(), 2u);
  EXPECT_DOUBLE_EQ(infos[0].ChfPerKwh, 0.15);  // the newer source of the label
  EXPECT_DOUBLE_EQ(infos[0].SharePct, 75);
  // A source without a price stays in the list, so the shares shown still cover the whole mix.
  EXPECT_EQ(infos[1].ChfPerKwh, 0);
  EXPECT_EQ(level, "cheap");  // only the priced 300 kWh count

  EXPECT_EQ(chargingInfos({{"Büro", 10, 100}}, sources).second, "moderate");
  // 0.41 lies just above the 0.40 limit. The second entry has neither energy nor a matching source
  // and must not disturb the average.
  EXPECT_EQ(chargingInfos({{"Büro", 10, 50}, {"Zuhause", 0, 0}}, {{.Label = "Büro", .ChfPerKwh = 0.41}}).second,
            "expensive");
  // With nothing priced there is no average to judge, so the level is empty rather than "cheap".
  auto unmatched = chargingInfos({{"Quelle", 50, 100}}, sources);
  EXPECT_EQ(unmatched.first[0].ChfPerKwh, 0);
  EXPECT_EQ(unmatched.second, "");
}

// One electric car exercises the remaining fields together; the same analysis is then changed step
// by step, so later checks depend on what was set earlier.
TEST(BuildInsightInput, DrivetrainBatteryChargingAndDamage) {
  CarAnalysis a;
  a.Car.Drivetrain = "elektro";
  a.Car.ModelYear = 2024;
  a.BuyPrice = 40000;
  // The negative gap produces "below", and 30000 / 40000 gives the residual share of 0.75.
  a.SellEstimate = {.Value = 30000, .HasValue = true, .SohApplied = true, .SohGapPct = -1.5};
  a.ChargeMix = {{"Zuhause", 100, 100}};
  a.CostPerDay = 10;
  model::Entry repair;
  // Two damage lines surround a wear line, so the expected 800 + 150 = 950 shows that lines are
  // summed by reason and the 200 for wear is left out.
  repair.Positions = {{.Amount = 800, .Reason = "damage"}, {.Amount = 200, .Reason = "wear"},
                      {.Amount = 150, .Reason = "damage"}};
  model::Entry tagged;  // a damage tag without damage lines
  tagged.ServiceItems = {{.Item = "bodywork", .Reason = "damage"}};
  a.Entries = {repair, tagged};

  auto in = buildInsightInput({{.Label = "Zuhause", .ChfPerKwh = 0.25}}, 3, "fr", "CHF", a, kNow);
  EXPECT_EQ(in.Drivetrain, "ev");
  EXPECT_DOUBLE_EQ(in.AgeYears, model::YearsBetween(model::Date::FromCivil(2024, 1, 1), kNow));
  EXPECT_DOUBLE_EQ(in.ResidualShare, 0.75);
  EXPECT_EQ(in.BatterySoH, "below");
  ASSERT_EQ(in.Charging.size(), 1u);
  EXPECT_EQ(in.ChargePriceLevel, "moderate");
  EXPECT_TRUE(in.HasDamage);
  EXPECT_DOUBLE_EQ(in.DamageCHF, 950);
  // The daily cost of 10 times 30.44 days per month.
  EXPECT_DOUBLE_EQ(in.TotalPerMonth, 304.4);
  EXPECT_EQ(in.FleetSize, 3);
  EXPECT_EQ(in.Locale, "fr");

  // With the tagged entry alone, the flag must come from the service item while the amount stays
  // 0.
  a.Entries = {tagged};
  in = buildInsightInput({}, 0, "de", "CHF", a, kNow);
  EXPECT_TRUE(in.HasDamage);
  EXPECT_EQ(in.DamageCHF, 0);

  // A combustion car has no battery verdict and no charging list, whatever its analysis holds.
  a.Car.Drivetrain = "diesel";
  in = buildInsightInput({{.Label = "Zuhause", .ChfPerKwh = 0.25}}, 0, "de", "CHF", a, kNow);
  EXPECT_EQ(in.Drivetrain, "ice");
  EXPECT_EQ(in.BatterySoH, "");
  EXPECT_TRUE(in.Charging.empty());
  EXPECT_EQ(in.ChargePriceLevel, "");
  // The hydrogen code and the empty code stand for everything the mapping does not know; both must
  // end up as "ice".
  for (auto [code, want] : {std::pair{"phev", "phev"}, {"hybrid", "hybrid"}, {"wasserstoff", "ice"}, {"", "ice"}}) {
    a.Car.Drivetrain = code;
    EXPECT_EQ(buildInsightInput({}, 0, "de", "CHF", a, kNow).Drivetrain, want);
  }
}

// Zero and negative years take the early return, while 2030 lies after the fixed moment and must
// be held at 0 rather than turn negative.
TEST(VehicleAge, NoModelYearOrAFutureOneIsZero) {
  EXPECT_EQ(vehicleAge(0, kNow), 0);
  EXPECT_EQ(vehicleAge(-5, kNow), 0);
  EXPECT_EQ(vehicleAge(2030, kNow), 0);
  // The tolerance absorbs the small drift between calendar years with leap days and years of a
  // fixed length.
  EXPECT_NEAR(vehicleAge(2016, kNow), 10.5, 0.01);
}

// Compares the complete text, so a renamed, moved, added or missing key fails. Fields left at
// their defaults must still be written, as 0, false or an empty string.
TEST(InsightInputJSON, EveryKeyInItsOrder) {
  insightInput in;
  in.Drivers = {{.Key = "depreciation", .CHF = 18000, .PerYear = 4500, .Share = 0.625}};
  in.AgeYears = 4.5;
  in.YearsHeld = 4;
  in.KmPerYear = 12000;
  in.MileageLevel = "average";
  in.Drivetrain = "ev";
  // The record is filled by hand and the writer derives nothing, so the words here need not follow
  // from the figures.
  in.Consumption = {{.Category = "electricity", .Unit = "kWh/100km", .Measured = 17.2, .Rated = 16, .VsRated = "on-par"}};
  in.TotalPerKm = 0.42;
  in.TotalPerMonth = 420.5;
  in.CostLevel = "moderate";
  in.Charging = {{.Label = "Garage <A&B>", .SharePct = 100, .ChfPerKwh = 0.2}};
  in.Locale = "de";
  EXPECT_EQ(*InsightInputJSON(in),
            R"({"Drivers":[{"Key":"depreciation","CHF":18000,"PerYear":4500,"Share":0.625}],"AgeYears":4.5,)"
            R"("YearsHeld":4,"KmPerYear":12000,"MileageLevel":"average","Drivetrain":"ev","Consumption":)"
            R"([{"Category":"electricity","Unit":"kWh/100km","Measured":17.2,"Rated":16,"VsRated":"on-par",)"
            R"("Level":""}],"TotalPerKm":0.42,"TotalPerMonth":420.5,"CostLevel":"moderate","ResidualShare":0,)"
            R"("BatterySoH":"","Charging":[{"Label":"Garage \u003cA\u0026B\u003e","SharePct":100,"ChfPerKwh":0.2}],)"
            R"("ChargePriceLevel":"","HasDamage":false,"DamageCHF":0,"IsSold":false,"FleetRank":0,"FleetSize":0,)"
            R"("Locale":"de"})");

  // No drivers is an empty list; no consumption and no charging are null.
  auto empty = InsightInputJSON(insightInput{});
  EXPECT_THAT(*empty, HasSubstr(R"({"Drivers":[],)"));
  EXPECT_THAT(*empty, HasSubstr(R"("Consumption":null,)"));
  EXPECT_THAT(*empty, HasSubstr(R"("Charging":null,)"));

  // The bad figure goes in through buildInsightPrompt, which checks two things at once: the JSON
  // step rejects NaN, and the prompt step passes the error on with its own prefix.
  insightInput bad;
  bad.TotalPerKm = std::numeric_limits<double>::quiet_NaN();
  auto failed = buildInsightPrompt("", bad);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "marshal insight input: json: unsupported value: NaN");
}

// Key and share are enough here, because the sentence reads nothing else from a driver. A share of
// 0.625 is 62.5 percent and is shown as 63 in all four languages.
TEST(HeuristicNarrative, NamesTheLargestDriverInTheLanguage) {
  insightInput in;
  in.Drivers = {{.Key = "energy", .Share = 0.625}, {.Key = "fixed", .Share = 0.375}};
  struct Case {
    const char* lang;
    const char* want;
  };
  const Case cases[] = {
      {"de", "Grösster Kostenblock: Energie (63 %)."},
      {"fr", "Poste de coûts principal : Énergie (63 %)."},
      {"it", "Voce di costo principale: Energia (63 %)."},
      {"en", "Largest cost block: Energy (63 %)."},
  };
  for (const auto& c : cases) EXPECT_EQ(heuristicNarrative(i18n::NewLocalizer(c.lang), in), c.want);

  // Together with "energy" above, these four labels cover all the keys rankDrivers can produce.
  const std::pair<const char*, const char*> labels[] = {
      {"depreciation", "Wertverlust"}, {"fixed", "Fixkosten"}, {"workshop", "Werkstatt"}, {"capital", "Kapitalkosten"}};
  for (auto [key, label] : labels) {
    in.Drivers = {{.Key = key, .Share = 1}};
    EXPECT_EQ(heuristicNarrative(i18n::NewLocalizer("de"), in), std::string("Grösster Kostenblock: ") + label + " (100 %).");
  }
  // A record without drivers must give an empty text, not a sentence with gaps.
  EXPECT_EQ(heuristicNarrative(i18n::NewLocalizer("de"), insightInput{}), "");
}

TEST(InsightPrompt, InstructionHintAndDataInThatOrder) {
  insightInput in;
  in.Locale = "it";
  // Rendered separately, so the prompt is checked to carry exactly the text InsightInputJSON
  // produces.
  const std::string json = *InsightInputJSON(in);
  auto with_hint = *buildInsightPrompt(insightStructureNudges[1], in);
  EXPECT_THAT(with_hint, HasSubstr(std::string("(a nudge for variety, not a template; every rule above comes first): ") +
                                   std::string(insightStructureNudges[1]) + "\n\nDATA (JSON):\n" + json));
  // The data must come last, with nothing after the JSON.
  EXPECT_TRUE(with_hint.ends_with("\n\nDATA (JSON):\n" + json));
  EXPECT_THAT(with_hint, HasSubstr("\"narrative\""));

  // An empty hint must remove its whole section, heading included, so that the instruction runs
  // straight into the data.
  auto without = *buildInsightPrompt("", in);
  EXPECT_THAT(without, Not(HasSubstr("STRUCTURE FOR THIS NARRATIVE")));
  EXPECT_TRUE(without.ends_with("\"narrative\": \"...\"}. No markdown, no code fence, no other members.\n\nDATA (JSON):\n" + json));
}

// Fixed hash values keep the choice stable across builds: another hash function would silently
// give vehicles other hints. The hint is picked by the hash modulo 5, so changing the number of
// nudges also reassigns them.
TEST(InsightPrompt, TheSameVehicleGetsTheSameHint) {
  EXPECT_EQ(Fnv1a32(""), 2166136261u);
  EXPECT_EQ(Fnv1a32("a"), 0xe40c292cu);
  EXPECT_EQ(Fnv1a32("foobar"), 0xbf9cf968u);
  EXPECT_EQ(insightStructureHint("foobar"), insightStructureNudges[0xbf9cf968u % 5]);
}

TEST(ParseNarrative, ReadsTrimsAndCuts) {
  EXPECT_EQ(*parseNarrative(R"({"narrative": "  Dein Wertverlust dominiert.\n"})"), "Dein Wertverlust dominiert.");
  // The member name matches regardless of case, and unknown members are ignored.
  EXPECT_EQ(*parseNarrative(R"({"Narrative": "x", "extra": 1})"), "x");

  // 500 characters (ö is two bytes) are cut to 400, then trimmed again.
  std::string long_text;
  // Builds 399 ö, a space and 100 a, which makes 500 characters but 899 bytes. The cut at 400
  // characters keeps the space as the last one, and the second trim removes it, leaving 399 × 2 =
  // 798 bytes. Counting bytes instead would stop after 200 ö.
  for (int i = 0; i < 399; ++i) long_text += "ö";
  long_text += " ";
  for (int i = 0; i < 100; ++i) long_text += "a";
  auto cut = parseNarrative(R"({"narrative": ")" + long_text + "\"}");
  ASSERT_TRUE(cut);
  EXPECT_EQ(*cut, long_text.substr(0, 399 * 2));

  // Blank text, a missing member, a bare null and a null member all count as empty, not as
  // malformed JSON.
  for (const char* empty : {R"({"narrative": "   "})", R"({})", "null", R"({"narrative": null})"}) {
    auto r = parseNarrative(empty);
    ASSERT_FALSE(r) << empty;
    EXPECT_EQ(r.error().message, "model returned an empty narrative") << empty;
  }

  // The reply is longer than 200 characters, so the error must quote only its beginning.
  const std::string prose = "Hier ist deine Analyse: " + std::string(300, '.');
  auto r = parseNarrative(prose);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message, ::testing::StartsWith("parse narrative JSON: "));
  EXPECT_THAT(r.error().message, ::testing::EndsWith("(raw: " + prose.substr(0, 200) + ")"));

  // A number is not converted to text. This reply is short, so the error quotes it whole.
  auto wrong = parseNarrative(R"({"narrative": 42})");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message,
            R"(parse narrative JSON: cannot decode number into narrative of type string (raw: {"narrative": 42}))");
}

}  // namespace
}  // namespace kamvoral::tco
