/*
 * Checks computeEnergy and the two plug-in hybrid share functions against small windows whose
 * results can be worked out by hand. Fill and CarOf build the input, Energy adds the fixed dates
 * and an odometer range, and the expectations read the returned streams. Expected gap costs follow
 * one pattern: uncovered km / 100 × consumption × price, where fills that measure something take
 * precedence over the car's rated figures. The tests share nothing but two constant times, so
 * their order does not matter. Fills have to be listed by date, as computeEnergy takes sorted
 * entries.
 */
#include "features/tco/energy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kamvoral::tco {
namespace {

using model::Date;
using model::Entry;
using model::Time;

Date D(int y, int m, int d) { return Date::FromCivil(y, m, d); }

// The amount is what the whole fill cost, not a unit price: 72.00 for 40 means 1.80 per unit.
// Without a distance, a fill is expected to cover the km since the previous one; with a distance
// it covers just that many.
Entry Fill(std::string category, Date date, std::int64_t km, double amount, std::optional<double> qty,
           std::optional<std::int64_t> distance = std::nullopt, std::string unit = "") {
  Entry e;
  e.Category = std::move(category);
  e.Date = date;
  e.Km = km;
  e.Amount = amount;
  e.Quantity = qty;
  e.Distance = distance;
  e.Unit = std::move(unit);
  return e;
}

// A figure left at 0 counts as not known, so a test that omits it shows what the fills or the
// default prices yield on their own.
model::Car CarOf(std::string drivetrain, double l100 = 0, double per_l = 0, double kwh100 = 0,
                 double per_kwh = 0) {
  model::Car car;
  car.Drivetrain = std::move(drivetrain);
  car.FuelConsumptionL100km = l100;
  car.FuelPricePerL = per_l;
  car.ConsumptionKwh100km = kwh100;
  car.PricePerKwh = per_kwh;
  return car;
}

const Time kStart = Time(D(2024, 1, 1));
const Time kEnd = Time(D(2025, 1, 1));

// The energy of a window from 10 000 to 12 000 km, unless the call says otherwise.
EnergyResult Energy(const std::vector<Entry>& entries, const model::Car& car, std::int64_t km_start = 10000,
                 std::int64_t km_end = 12000, double km_per_day = 0, double fuel_default = 0,
                 double elec_default = 0) {
  // The driven km are derived from the odometer range, so the two cannot disagree in a test. Three
  // doubles follow each other here, daily distance, fuel price, electricity price; a swap would
  // still compile.
  return computeEnergy(entries, km_start, km_end, km_end - km_start, kStart, km_per_day, fuel_default,
                       elec_default, kEnd, car);
}

TEST(EnergyTest, MeasuredStream) {
  std::vector<Entry> fills = {Fill("fuel", D(2024, 1, 1), 10000, 72.00, 40),
                              Fill("fuel", D(2024, 3, 1), 10600, 64.80, 36)};
  // The rated 9 L at 2.50 differ from the fills on purpose: a stream that fell back to them would
  // give a gap of 1400 / 100 × 9 × 2.50 = 315.
  EnergyResult r = Energy(fills, CarOf("benzin", 9, 2.5));
  ASSERT_EQ(r.Streams.size(), 1u);
  const auto& s = r.Streams[0];
  EXPECT_EQ(s.Category, "fuel");
  EXPECT_EQ(s.Unit, "L");
  // The 36 L of the second fill over the 600 km since the first give 6.0 per 100 km; the first 40
  // L have no known distance and stay out.
  EXPECT_NEAR(s.MeasuredConsumption, 6.0, 1e-12);
  // 1400 km / 100 × 6.0 × 1.80, the unit price paid in the fills.
  EXPECT_NEAR(s.Gap, 151.20, 1e-9);
  EXPECT_NEAR(s.Actual, 136.80, 1e-9);
  EXPECT_NEAR(s.Total, 288.00, 1e-9);
  EXPECT_NEAR(r.Total, 288.00, 1e-9);
  EXPECT_NEAR(r.ByCategory.at("fuel"), 288.00, 1e-9);
  EXPECT_NEAR(r.Fuel.Gap, 151.20, 1e-9);

  ASSERT_EQ(s.Gaps.size(), 1u) << "the first fill sits at the start: no leading gap";
  const auto& g = s.Gaps[0];
  EXPECT_EQ(g.FromKm, 10600);
  EXPECT_EQ(g.ToKm, 12000);
  EXPECT_EQ(g.Km, 1400);
  EXPECT_EQ(g.FromDate, Time(D(2024, 3, 1)));
  EXPECT_EQ(g.ToDate, kEnd);
  EXPECT_NEAR(g.Cost, 151.20, 1e-9);
  EXPECT_NEAR(g.Consumption, 6.0, 1e-12);
}

// With nothing filled, the whole window is one gap at rated figures: 10000 / 100 × 7 × 1.80 =
// 1260. A measured consumption of 0 marks a stream that rests on the rating.
TEST(EnergyTest, RatedStreamWithoutFills) {
  EnergyResult r = Energy({}, CarOf("benzin", 7, 1.80), 0, 10000);
  ASSERT_EQ(r.Streams.size(), 1u);
  const auto& s = r.Streams[0];
  EXPECT_EQ(s.Actual, 0);
  EXPECT_NEAR(s.Gap, 1260, 1e-9);
  EXPECT_EQ(s.MeasuredConsumption, 0);
  ASSERT_EQ(s.Gaps.size(), 1u);
  EXPECT_EQ(s.Gaps[0].FromKm, 0);
  EXPECT_EQ(s.Gaps[0].ToKm, 10000);
  EXPECT_EQ(s.Gaps[0].FromDate, kStart);
  EXPECT_EQ(s.Gaps[0].ToDate, kEnd);
}

// The style moves the rating by up to 20 % either way, in opposite directions: from 0 to 1, petrol
// falls from 7 × 1.2 = 8.4 to 7 × 0.8 = 5.6, while electricity rises from 20 × 0.8 = 16 to 20 ×
// 1.2 = 24. Values outside [0, 1] act like the nearer end, so -3 gives the result of 0 and 7 that
// of 1.
TEST(EnergyTest, DrivingStyleScalesRatedConsumption) {
  struct Case {
    const char* drivetrain;
    double style;
    double consumption;  // per 100 km of the stream's gap
  } cases[] = {
      {"benzin", 0, 8.4}, {"benzin", 1, 5.6}, {"benzin", 0.5, 7}, {"benzin", -3, 8.4},
      {"elektro", 0, 16}, {"elektro", 1, 24}, {"elektro", 7, 24},
  };
  for (const auto& c : cases) {
    // Both prices are 1 because a category without a price lists no gaps, and the consumption is
    // read from the listed gap.
    model::Car car = CarOf(c.drivetrain, 7, 1, 20, 1);
    car.DrivingStyle = c.style;
    EnergyResult r = Energy({}, car, 0, 1000);
    ASSERT_EQ(r.Streams.size(), 1u) << c.drivetrain;
    ASSERT_EQ(r.Streams[0].Gaps.size(), 1u);
    EXPECT_NEAR(r.Streams[0].Gaps[0].Consumption, c.consumption, 1e-12) << c.drivetrain << " " << c.style;
  }
}

TEST(EnergyTest, PlugInHybridShare) {
  model::Car car = CarOf("phev", 6, 2, 20, 0.3);
  car.ElectricRangeKm = 50;
  // Differs from the shares derived below, so the result tells which source was used. The range
  // over the daily distance wins when both are known: 50 / 100 = 0.5, and 50 / 40 is capped at 1.
  // A daily distance of 0 falls back to this 0.2.
  car.ElectricShare = 0.2;
  struct Case {
    double km_per_day;
    double share;
  } cases[] = {{40, 1}, {50, 1}, {100, 0.5}, {0, 0.2}};
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(effectiveElectricShare(c.km_per_day, car), c.share) << c.km_per_day;
    EXPECT_DOUBLE_EQ(phevSplit("electricity", c.km_per_day, car), c.share);
    EXPECT_DOUBLE_EQ(phevSplit("fuel", c.km_per_day, car), 1 - c.share);
    EXPECT_DOUBLE_EQ(phevSplit("other", c.km_per_day, car), 1);
  }
  // Without a range the stored share decides even though the daily distance is known, and 1.7 is
  // cut to 1.
  model::Car odd = car;
  odd.ElectricRangeKm = 0;
  odd.ElectricShare = 1.7;
  EXPECT_DOUBLE_EQ(effectiveElectricShare(10, odd), 1);
  EXPECT_DOUBLE_EQ(phevSplit("fuel", 10, CarOf("benzin")), 1);

  // Driving 40 km a day within a 50 km range: the fuel stream is rated at nothing.
  EnergyResult r = Energy({}, car, 0, 4000, 40);
  // A share of 0 leaves the fuel stream in place with no cost. Electricity comes first with 4000 /
  // 100 × 20 × 0.3 = 240.
  ASSERT_EQ(r.Streams.size(), 2u);
  EXPECT_EQ(r.Streams[0].Category, "electricity");
  EXPECT_NEAR(r.Streams[0].Gap, 4000.0 / 100 * 20 * 0.3, 1e-9);
  EXPECT_EQ(r.Fuel.Gap, 0);
  EXPECT_TRUE(r.Fuel.Gaps.empty());
}

// Once one category of a hybrid has fills, the other gets no stream from its rating, although this
// car has a fuel consumption and price. Without any fills both would appear.
TEST(EnergyTest, ElectricityFillsSuppressRatedFuel) {
  model::Car car = CarOf("phev", 6, 2, 20, 0.3);
  EnergyResult r = Energy({Fill("electricity", D(2024, 2, 1), 10500, 10, 40, std::nullopt, "kWh")}, car);
  ASSERT_EQ(r.Streams.size(), 1u);
  EXPECT_EQ(r.Streams[0].Category, "electricity");
  EXPECT_EQ(r.Fuel.Total, 0);
  // The category is absent from the map, not stored as 0, so at() would throw for it.
  EXPECT_EQ(r.ByCategory.count("fuel"), 0u);
}

TEST(EnergyTest, FirstFillDoesNotCalibrate) {
  // One fill at 10 300 km: it covers nothing, so the stream stays rated; the stretch before it
  // is listed.
  EnergyResult r = Energy({Fill("fuel", D(2024, 2, 1), 10300, 50, 30)}, CarOf("diesel", 5, 2));
  const auto& s = r.Streams.at(0);
  EXPECT_EQ(s.MeasuredConsumption, 0);
  // All 2000 km are priced at the car's 5 L and 2.00; neither the 30 L nor the 50 / 30 paid per
  // litre enters. The fill merely splits the listed stretches at 10300.
  EXPECT_NEAR(s.Gap, 2000.0 / 100 * 5 * 2, 1e-9);
  ASSERT_EQ(s.Gaps.size(), 2u);
  EXPECT_EQ(s.Gaps[0].FromKm, 10000);
  EXPECT_EQ(s.Gaps[0].ToKm, 10300);
  EXPECT_EQ(s.Gaps[0].FromDate, kStart);
  EXPECT_EQ(s.Gaps[0].ToDate, Time(D(2024, 2, 1)));
  EXPECT_EQ(s.Gaps[1].FromKm, 10300);
}

TEST(EnergyTest, FillsWithDistance) {
  // Each fill covers its own distance: 10 000 → 10 500 is covered by the first (500 km), the
  // second covers 400 of the 600 km since, leaving 10 500 → 10 700 open.
  std::vector<Entry> fills = {Fill("fuel", D(2024, 2, 1), 10500, 60, 30, 500),
                              Fill("fuel", D(2024, 3, 1), 11100, 48, 24, 400)};
  EnergyResult r = Energy(fills, CarOf("benzin"));
  const auto& s = r.Streams.at(0);
  // Here the first fill does calibrate, since it states its distance: 30 + 24 L over 500 + 400 km
  // are 6 per 100 km. The price is 108 / 54 = 2.00, and the listed 200 and 900 km add up to the
  // 1100 km priced below.
  EXPECT_NEAR(s.MeasuredConsumption, 54.0 / 900 * 100, 1e-12);
  ASSERT_EQ(s.Gaps.size(), 2u);
  EXPECT_EQ(s.Gaps[0].FromKm, 10500);
  EXPECT_EQ(s.Gaps[0].ToKm, 10700);
  EXPECT_EQ(s.Gaps[1].FromKm, 11100);
  EXPECT_EQ(s.Gaps[1].ToKm, 12000);
  // Uncovered are 2 000 − 900 km.
  EXPECT_NEAR(s.Gap, 1100.0 / 100 * s.MeasuredConsumption * 2.0, 1e-9);
}

TEST(EnergyTest, GapOfFourKmIsPricedButNotListed) {
  // The first fill has neither amount nor quantity and serves as the odometer reading from which
  // the second covers 1996 km.
  std::vector<Entry> fills = {Fill("fuel", D(2024, 2, 1), 10000, 0, std::nullopt),
                              Fill("fuel", D(2024, 3, 1), 11996, 100, 50)};
  EnergyResult r = Energy(fills, CarOf("benzin"));
  const auto& s = r.Streams.at(0);
  EXPECT_TRUE(s.Gaps.empty());
  // The cost is about 0.20: the listing limit hides the 4 km stretch but does not remove it from
  // the total.
  EXPECT_NEAR(s.Gap, 4.0 / 100 * (50.0 / 1996 * 100) * 2.0, 1e-9);

  fills[1].Km = 11995;  // five km short of the end: listed
  EXPECT_EQ(Energy(fills, CarOf("benzin")).Streams.at(0).Gaps.size(), 1u);
}

TEST(EnergyTest, FreeChargingUsesTheDefaultPrice) {
  std::vector<Entry> fills = {Fill("electricity", D(2024, 2, 1), 10000, 0, 20, std::nullopt, "kWh"),
                              Fill("electricity", D(2024, 3, 1), 10100, 0, 18, std::nullopt, "kWh")};
  EnergyResult r = Energy(fills, CarOf("elektro", 0, 0, 20, 0.5), 10000, 12000, 0, 1.9, 0.25);
  const auto& s = r.Streams.at(0);
  EXPECT_EQ(s.Unit, "kWh");
  EXPECT_NEAR(s.MeasuredConsumption, 18, 1e-12);
  // Fills that cost nothing set no price, so the default of 0.25 applies, ahead of the car's own
  // 0.5. The consumption is still the measured 18, not the rated 20, giving 85.50.
  EXPECT_NEAR(s.Gap, 1900.0 / 100 * 18 * 0.25, 1e-9);
}

// A rated consumption without any price, from the car or the defaults, still makes a stream, but
// one that costs nothing and lists nothing.
TEST(EnergyTest, NoPriceNoGap) {
  EnergyResult r = Energy({}, CarOf("benzin", 7, 0));
  ASSERT_EQ(r.Streams.size(), 1u);
  EXPECT_EQ(r.Streams[0].Gap, 0);
  EXPECT_TRUE(r.Streams[0].Gaps.empty());
}

// A drivetrain that matches none of the known names, such as "steam", gets both categories, while
// "wasserstoff" gets none from its rating.
TEST(EnergyTest, WhichDrivetrainsGetRatedStreams) {
  struct Case {
    const char* drivetrain;
    std::vector<std::string> categories;
  } cases[] = {
      {"benzin", {"fuel"}}, {"diesel", {"fuel"}}, {"hybrid", {"fuel"}}, {"gas", {"fuel"}},
      {"elektro", {"electricity"}}, {"wasserstoff", {}}, {"phev", {"fuel", "electricity"}},
      {"", {"fuel", "electricity"}}, {"steam", {"fuel", "electricity"}},
  };
  for (const auto& c : cases) {
    EnergyResult r = Energy({}, CarOf(c.drivetrain, 6, 2, 18, 0.3), 0, 1000, 10);
    std::vector<std::string> got;
    for (const auto& s : r.Streams) got.push_back(s.Category);
    // Compared without order, because streams are sorted by total and the totals are not the
    // subject here.
    EXPECT_THAT(got, ::testing::UnorderedElementsAreArray(c.categories)) << c.drivetrain;
  }
  // Fills always make their stream.
  EnergyResult h2 = Energy({Fill("fuel", D(2024, 2, 1), 10500, 80, 5, std::nullopt, "kg")}, CarOf("wasserstoff"));
  ASSERT_EQ(h2.Streams.size(), 1u);
  EXPECT_EQ(h2.Streams[0].Unit, "kg");
  EXPECT_EQ(h2.Streams[0].Actual, 80);
}

TEST(EnergyTest, StreamsLargestFirst) {
  std::vector<Entry> fills = {Fill("fuel", D(2024, 2, 1), 10100, 10, std::nullopt),
                              Fill("electricity", D(2024, 2, 2), 10200, 500, std::nullopt)};
  // The car has no ratings and the fills no quantities, so nothing can be estimated and the totals
  // are the amounts paid. The fuel fill is earlier, which shows that the order comes from the
  // totals, not the dates.
  EnergyResult r = Energy(fills, CarOf("phev"));
  ASSERT_EQ(r.Streams.size(), 2u);
  EXPECT_EQ(r.Streams[0].Category, "electricity");
  EXPECT_EQ(r.Streams[1].Category, "fuel");
  EXPECT_DOUBLE_EQ(r.Total, 510);
}

}  // namespace
}  // namespace kamvoral::tco
