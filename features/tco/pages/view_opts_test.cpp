/*
 * Checks the view options from parsing to links: fallbacks for odd query and signal values, the
 * ranking and sorting of a small fleet, and the exact text of the URLs. The helpers build a bare
 * GET request, a vehicle with a known cost per km, and a compact "id#rank" list, so one matcher
 * checks order and rank together.
 */
#include "features/tco/pages/view_opts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kamvoral::tco::pages {
namespace {

using ::testing::ElementsAre;

http::Request Query(std::string q) {
  http::Request req;
  req.method = "GET";
  req.raw_query = std::move(q);
  return req;
}

TEST(ViewOpts, QueryDefaultsAndFallbacks) {
  ViewOpts o = parseViewOpts(Query(""));
  EXPECT_EQ(o.SortField, "all_in");
  EXPECT_FALSE(o.SortDesc);
  EXPECT_EQ(o.ListSortField, "buy_date");
  EXPECT_TRUE(o.ListSortDesc);
  EXPECT_EQ(o.Toggles.size(), 6u);
  // Capital is the one segment that is off by default, so the expected value follows from the key.
  for (const auto& t : comparisonToggles) EXPECT_EQ(o.On(t.Signal), t.Key != "capital") << t.Signal;

  // Each row names the four values expected after parsing. "TRUE", "no", "1" and "0" are not
  // accepted words, so those parameters keep their defaults: seg_energy=0 still leaves energy on.
  struct {
    const char* query;
    bool sort_desc, list_sort_desc, capital, energy;
  } cases[] = {
      {"sort_desc=TRUE", false, true, false, true},
      {"sort_desc=true&list_sort_desc=no", true, true, false, true},
      {"list_sort_desc=false", false, false, false, true},
      {"seg_capital=1&seg_energy=0", false, true, false, true},
      {"seg_capital=true&seg_energy=false", false, true, true, false},
  };
  for (const auto& c : cases) {
    ViewOpts v = parseViewOpts(Query(c.query));
    EXPECT_EQ(v.SortDesc, c.sort_desc) << c.query;
    EXPECT_EQ(v.ListSortDesc, c.list_sort_desc) << c.query;
    EXPECT_EQ(v.On("seg_capital"), c.capital) << c.query;
    EXPECT_EQ(v.On("seg_energy"), c.energy) << c.query;
  }
  EXPECT_EQ(parseViewOpts(Query("sort_field=km_driven&list_sort_field=")).SortField, "km_driven");
  EXPECT_EQ(parseViewOpts(Query("list_sort_field=")).ListSortField, "buy_date");
}

TEST(ViewOpts, ToggleSignals) {
  // Three kinds of value are mixed: null switches energy off, the string "false" is no boolean and
  // leaves fixed on, and the upper-case key still reaches capital.
  auto t = parseToggleSignals(nlohmann::json::parse(R"({"seg_energy":null,"seg_fixed":"false","SEG_CAPITAL":true})"));
  EXPECT_FALSE(t["seg_energy"]);
  EXPECT_TRUE(t["seg_fixed"]);
  EXPECT_TRUE(t["seg_capital"]);  // keys match regardless of case
  EXPECT_TRUE(t["seg_upkeep"]);
  // An array has no keys to find, yet all six toggles must come back with their defaults.
  auto none = parseToggleSignals(nlohmann::json::array());
  EXPECT_FALSE(none["seg_capital"]);
  EXPECT_EQ(none.size(), 6u);
}

CarAnalysis Car(std::string id, std::int64_t km, double total_per_km) {
  CarAnalysis a;
  a.Car.ID = std::move(id);
  a.KmDriven = km;
  a.AdjVehicleCostPerKm = a.AdjCostPerKm = a.AdjTotalPerKm = total_per_km;  // all of it upkeep
  return a;
}

std::vector<std::string> Ids(const std::vector<CarAnalysis>& cars) {
  std::vector<std::string> ids;
  for (const auto& c : cars) ids.push_back(c.Car.ID + "#" + std::to_string(c.Rank));
  return ids;
}

TEST(ViewOpts, ComparisonOrderAndRanks) {
  // The parked vehicle has the lowest cost, 0.1, but no distance, so it appears in the list of
  // four and not among the three ranked ones.
  std::vector<CarAnalysis> cars{Car("a", 1000, 0.5), Car("parked", 0, 0.1), Car("b", 1000, 0.3), Car("c", 1000, 0.5)};
  ViewOpts o;
  auto v = sortForView(cars, o);
  EXPECT_EQ(v.List.size(), 4u);
  EXPECT_THAT(Ids(v.Comparison), ElementsAre("b#1", "a#2", "c#3"));
  o.SortDesc = true;
  // Equal totals keep the rank order in both directions.
  EXPECT_THAT(Ids(sortForView(cars, o).Comparison), ElementsAre("a#2", "c#3", "b#1"));
  EXPECT_EQ(cars[0].Rank, 0) << "the input stays as it was";

  ViewOpts off;
  // With every segment off, the cost differences no longer count: b loses its lead and the
  // vehicles rank in input order.
  for (const auto& t : comparisonToggles) off.Toggles[std::string(t.Signal)] = false;
  EXPECT_THAT(Ids(rankByComparison(cars, off)), ElementsAre("a#1", "b#2", "c#3"));
}

TEST(ViewOpts, URLs) {
  // Toggles is empty here, so the six values in the expected URLs come from the table's defaults.
  ViewOpts o;
  EXPECT_EQ(sectionURL("/vergleich", o, ""),
            "/vergleich?sort_field=all_in&sort_desc=false&list_sort_field=buy_date&list_sort_desc=true"
            "&seg_depreciation=true&seg_upkeep=true&seg_invest=true&seg_fixed=true&seg_energy=true"
            "&seg_capital=false");
  EXPECT_EQ(toggleURL("/vergleich", o, "km", "seg_capital"),
            "/vergleich?sort_field=all_in&sort_desc=false&list_sort_field=buy_date&list_sort_desc=true"
            "&seg_depreciation=true&seg_upkeep=true&seg_invest=true&seg_fixed=true&seg_energy=true"
            "&seg_capital=true&chart=km");
  EXPECT_EQ(toggleURL("/vergleich", o, "", "seg_nope"), sectionURL("/vergleich", o, ""));
  EXPECT_TRUE(o.Toggles.empty()) << "the options passed in are not changed";
  o.SortField = "a&b c";
  // The prefix ends before the space, so the test fixes the escaping of the ampersand but not the
  // form used for the space.
  EXPECT_THAT(sectionURL("/fahrzeuge", o, ""), ::testing::StartsWith("/fahrzeuge?sort_field=a%26b"));
}

}  // namespace
}  // namespace kamvoral::tco::pages
