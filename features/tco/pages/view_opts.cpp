/*
 * Reads view options from a query string or a signals object, writes them back as links, and
 * builds the two vehicle orders from them. Both parsers and sectionURL loop over
 * comparisonToggles, so that table decides which segments are read and written. On settles a
 * segment's value even when Toggles was never filled. Ranking has to run before sorting, because
 * sortComparison reorders vehicles without numbering them.
 */
#include "features/tco/pages/view_opts.h"

#include <algorithm>

#include "features/tco/pages/breakdown.h"
#include "features/tco/sort.h"
#include "internal/base/strings.h"
#include "internal/http/datastar.h"

namespace kamvoral::tco::pages {

namespace {

bool TableDefault(std::string_view signal) {
  for (const auto& t : comparisonToggles) {
    if (t.Signal == signal) return t.Default;
  }
  return false;
}

}  // namespace

bool ViewOpts::On(std::string_view signal) const {
  // The map's std::less<> lets a string_view be looked up without building a string, and find
  // leaves the map unchanged where operator[] would insert an entry.
  if (auto it = Toggles.find(signal); it != Toggles.end()) return it->second;
  return TableDefault(signal);
}

// The values are the member initialisers of breakdownOpts, which repeat the Default column of
// comparisonToggles and have to change together with it.
breakdownOpts defaultBreakdownOpts() { return breakdownOpts{}; }

// A literal found neither in Toggles nor in the table raises no error: On answers false and the
// segment drops out of the breakdown.
breakdownOpts breakdownOptsFrom(const ViewOpts& o) {
  breakdownOpts b;
  b.Depreciation = o.On("seg_depreciation");
  b.Upkeep = o.On("seg_upkeep");
  b.Invest = o.On("seg_invest");
  b.Fixed = o.On("seg_fixed");
  b.Energy = o.On("seg_energy");
  b.Capital = o.On("seg_capital");
  return b;
}

ViewOpts parseViewOpts(const http::Request& req) {
  ViewOpts o;
  if (std::string v = req.Query("sort_field"); !v.empty()) o.SortField = v;
  // The two directions test for opposite words, so a missing parameter gives each its own default:
  // false here, true for the list.
  o.SortDesc = req.Query("sort_desc") == "true";
  if (std::string v = req.Query("list_sort_field"); !v.empty()) o.ListSortField = v;
  o.ListSortDesc = req.Query("list_sort_desc") != "false";
  for (const auto& t : comparisonToggles) {
    std::string v = req.Query(t.Signal);
    bool on = t.Default;
    if (v == "true") on = true;
    if (v == "false") on = false;
    o.Toggles.emplace(std::string(t.Signal), on);
  }
  return o;
}

std::map<std::string, bool, std::less<>> parseToggleSignals(const json::Doc& signals) {
  std::map<std::string, bool, std::less<>> out;
  for (const auto& t : comparisonToggles) {
    bool on = t.Default;
    if (const json::Doc* v = http::Signals::FindKey(signals, t.Signal)) {
      // The type is checked first because get<bool> throws on a string or a number.
      if (v->is_boolean()) on = v->get<bool>();
      if (v->is_null()) on = false;
    }
    out.emplace(std::string(t.Signal), on);
  }
  return out;
}

std::map<std::string, bool, std::less<>> parseToggleSignals(const http::Request& req) {
  auto s = http::ReadSignals(req);
  return parseToggleSignals(s ? s->Json() : json::Doc::object());
}

std::vector<CarAnalysis> rankByComparison(const std::vector<CarAnalysis>& cars, const ViewOpts& o) {
  std::vector<std::pair<double, CarAnalysis>> keyed;
  for (const auto& c : cars) {
    if (c.KmDriven > 0) keyed.emplace_back(ComparisonTotalPerKm(o, c), c);
  }
  // Only the totals are compared. Equal ones stay in input order and still get separate ranks:
  // 0.5, 0.3, 0.5 become ranks 2, 1, 3.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<CarAnalysis> out;
  out.reserve(keyed.size());
  for (auto& [total, c] : keyed) {
    c.Rank = static_cast<std::int64_t>(out.size()) + 1;
    out.push_back(std::move(c));
  }
  return out;
}

std::vector<CarAnalysis> sortComparison(const std::vector<CarAnalysis>& ranked, const ViewOpts& o) {
  if (o.SortField == "all_in" || o.SortField == "adj_total_per_km" || o.SortField.empty()) {
    // The pointers refer into ranked, which stays untouched here, so sorting moves small pairs and
    // each vehicle is copied once at the end.
    std::vector<std::pair<double, const CarAnalysis*>> keyed;
    keyed.reserve(ranked.size());
    for (const auto& c : ranked) keyed.emplace_back(ComparisonTotalPerKm(o, c), &c);
    std::stable_sort(keyed.begin(), keyed.end(), [desc = o.SortDesc](const auto& a, const auto& b) {
      // Descending swaps the comparison instead of reversing the result, which would also reverse
      // vehicles with equal totals.
      return desc ? a.first > b.first : a.first < b.first;
    });
    std::vector<CarAnalysis> out;
    out.reserve(keyed.size());
    for (const auto& [total, c] : keyed) out.push_back(*c);
    return out;
  }
  return SortCars(ranked, o.SortField, o.SortDesc);
}

ViewOrders sortForView(const std::vector<CarAnalysis>& cars, const ViewOpts& o) {
  ViewOrders v;
  v.List = SortCarsAll(cars, o.ListSortField, o.ListSortDesc);
  v.Comparison = sortComparison(rankByComparison(cars, o), o);
  return v;
}

std::string sectionURL(std::string_view base, const ViewOpts& o, std::string_view chart) {
  // The base must not carry a query of its own, since the question mark is added unconditionally.
  std::string u(base);
  u += "?sort_field=" + str::URLEncode(o.SortField);
  u += o.SortDesc ? "&sort_desc=true" : "&sort_desc=false";
  u += "&list_sort_field=" + str::URLEncode(o.ListSortField);
  u += o.ListSortDesc ? "&list_sort_desc=true" : "&list_sort_desc=false";
  for (const auto& t : comparisonToggles) {
    u += '&';
    u += t.Signal;
    u += o.On(t.Signal) ? "=true" : "=false";
  }
  if (!chart.empty()) u += "&chart=" + str::URLEncode(chart);
  return u;
}

std::string toggleURL(std::string_view base, const ViewOpts& o, std::string_view chart, std::string_view signal) {
  ViewOpts flipped = o;
  flipped.Toggles.clear();
  // All six values are written out before the flip, because a toggle missing from Toggles would
  // leave nothing to invert: an absent seg_capital becomes false here and true below.
  for (const auto& t : comparisonToggles) flipped.Toggles.emplace(std::string(t.Signal), o.On(t.Signal));
  if (auto it = flipped.Toggles.find(signal); it != flipped.Toggles.end()) it->second = !it->second;
  return sectionURL(base, flipped, chart);
}

}  // namespace kamvoral::tco::pages
