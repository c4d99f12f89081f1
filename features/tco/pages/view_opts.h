// The view options of the vehicle pages: the comparison's sort and its six cost segments, and
// the vehicle list's sort. They travel in the query string, are copied into the page signals and
// the live channel's tab state, and become the two vehicle orders every section receives.
#pragma once

#include <array>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "features/tco/analysis.h"
#include <nlohmann/json.hpp>

#include "internal/http/message.h"
#include "internal/json/decode.h"

namespace kamvoral::tco::pages {

// One cost segment's switch: the query key and signal, the segment key of the breakdown, and
// whether the segment counts when nothing says otherwise.
struct ComparisonToggle {
  std::string_view Signal;
  std::string_view Key;
  bool Default;
};

// The six segments in their fixed order; every loop over the segments follows it.
inline constexpr std::array<ComparisonToggle, 6> comparisonToggles{{
    {"seg_depreciation", "depreciation", true},
    {"seg_upkeep", "upkeep", true},
    {"seg_invest", "invest", true},
    {"seg_fixed", "fixed", true},
    {"seg_energy", "energy", true},
    {"seg_capital", "capital", false},
}};

inline constexpr std::string_view kDefaultSortField = "all_in";
inline constexpr std::string_view kDefaultListSortField = "buy_date";

struct ViewOpts {
  std::string SortField = std::string(kDefaultSortField);
  bool SortDesc = false;
  std::map<std::string, bool, std::less<>> Toggles;  // keyed by signal name
  std::string ListSortField = std::string(kDefaultListSortField);
  bool ListSortDesc = true;

  // The toggle's entry, else the table's default for the signal, else false.
  bool On(std::string_view signal) const;
};

// The enabled segments as the cost breakdown takes them, in table order.
struct breakdownOpts {
  bool Depreciation = true;
  bool Upkeep = true;
  bool Invest = true;
  bool Fixed = true;
  bool Energy = true;
  bool Capital = false;
};

// Every segment but the capital cost.
breakdownOpts defaultBreakdownOpts();
breakdownOpts breakdownOptsFrom(const ViewOpts& o);

// The options of the URL query; Toggles holds all six signals. Invalid values fall back to the
// defaults: sort_desc is true only for "true", list_sort_desc false only for "false", a toggle
// takes "true" or "false" and keeps its default otherwise.
ViewOpts parseViewOpts(const http::Request& req);

// The six toggles from a signals object: a JSON boolean (null counts as false) replaces the
// default; any other value keeps it. A non-object counts as empty.
std::map<std::string, bool, std::less<>> parseToggleSignals(const json::Doc& signals);
// The same from the signals the request carries (unreadable signals count as none).
std::map<std::string, bool, std::less<>> parseToggleSignals(const http::Request& req);

// Copies of the vehicles with a driven distance, ordered by the comparison total under the
// enabled segments (stable, cheapest first) and numbered from 1 in Rank.
std::vector<CarAnalysis> rankByComparison(const std::vector<CarAnalysis>& cars, const ViewOpts& o);
// The ranked list in the chosen order; the ranks stay with their vehicles.
std::vector<CarAnalysis> sortComparison(const std::vector<CarAnalysis>& ranked, const ViewOpts& o);

struct ViewOrders {
  std::vector<CarAnalysis> List;        // every vehicle, by ListSortField
  std::vector<CarAnalysis> Comparison;  // vehicles with km driven, ranked, by SortField
};
// Both orders, each on a copy; the input stays as it was.
ViewOrders sortForView(const std::vector<CarAnalysis>& cars, const ViewOpts& o);

// base?sort_field=…&sort_desc=…&list_sort_field=…&list_sort_desc=…&seg_…=… (six toggles in
// table order)[&chart=…]. The sort keys and the chart are query-escaped.
std::string sectionURL(std::string_view base, const ViewOpts& o, std::string_view chart);
// The same URL with one toggle flipped; a signal outside the table changes nothing.
std::string toggleURL(std::string_view base, const ViewOpts& o, std::string_view chart, std::string_view signal);

}  // namespace kamvoral::tco::pages
