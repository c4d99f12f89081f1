/*
 * Writes the vehicle comparison as HTML: sort bar, filters, cards, tabs and one chart, in the
 * order VergleichSection sets. The state of the view is held in ViewOpts and the chart key, with
 * nothing stored on the page itself. Each control therefore hands the whole state on, the form
 * through hidden fields and the links through the URL helpers, so that changing one setting keeps
 * the others. Cards are ranked within their vehicle group once there are several groups, while the
 * chart gets the ungrouped list.
 */
#include "features/tco/pages/vergleich.h"

#include <algorithm>
#include "features/tco/pages/breakdown.h"
#include "features/tco/pages/chart.h"
#include "features/tco/pages/comparison_charts.h"
#include "internal/base/strings.h"
#include "internal/i18n/localizer.h"
#include "internal/ui/icons.h"

namespace kamvoral::tco::pages {

namespace {

// SortBar spells the same path out in its form action, so the two have to change together.
constexpr std::string_view kBase = "/vergleich";

std::string_view Bool(bool b) { return b ? "true" : "false"; }

// Groups without a case of their own get the car icon, so a new group still renders.
std::string_view GroupIcon(std::string_view group) {
  if (group == "rv") return "rv-truck";
  if (group == "moto") return "motorcycle";
  if (group == "truck") return "truck";
  if (group == "trailer") return "trailer";
  return "car";
}

void Hidden(html::Writer& w, std::string_view name, std::string_view value) {
  w << "<input type=\"hidden\" name=\"" << html::Attr(name) << "\" value=\"" << html::Attr(value) << "\">";
}

// A GET form sends only its own fields. What the select does not hold is therefore repeated as
// hidden inputs; leaving one out would drop that setting whenever the sort field changes.
void SortBar(html::Writer& w, const http::Context& ctx, std::string_view chart, const ViewOpts& opts) {
  const i18n::Localizer loc = i18n::FromCtx(ctx);
  w << "<div class=\"section-head comparison-sort-bar\"><div class=\"section-head__titles\"><p class=\"eyebrow\">"
    << comparisonScope(ctx, opts) << "</p><h2 class=\"section-head__title\">"
    << comparisonMetricLabel(ctx, opts.SortField) << "</h2></div>"
    << "<form class=\"comparison-sort-controls\" method=\"get\" action=\"/vergleich\">";
  Hidden(w, "chart", chart);
  Hidden(w, "sort_desc", Bool(opts.SortDesc));
  // Toggles that are off are sent as "false" and not left out, so the request states the position
  // of each one.
  for (const ComparisonToggle& t : comparisonToggles) Hidden(w, t.Signal, Bool(opts.On(t.Signal)));
  Hidden(w, "list_sort_field", opts.ListSortField);
  Hidden(w, "list_sort_desc", Bool(opts.ListSortDesc));
  w << "<span class=\"sort-select-label eyebrow\">" << loc.T("comparison.sort_by")
    << "</span><select class=\"sort-select\" name=\"sort_field\" onchange=\"this.form.submit()\">";
  // adj_total_per_km and an empty field have no option of their own and are shown as all_in.
  const bool all_in = opts.SortField == "all_in" || opts.SortField == "adj_total_per_km" || opts.SortField.empty();
  for (std::string_view key : {"all_in", "total_cost", "buy_price", "cost_per_day", "km_driven", "years_held",
                               "service_total", "repair_total"}) {
    const bool selected = key == "all_in" ? all_in : opts.SortField == key;
    w << "<option value=\"" << html::Attr(key) << "\"" << (selected ? " selected" : "") << ">"
      << loc.T("comparison.sort." + std::string(key)) << "</option>";
  }
  // The arrow shows the present direction, but its link leads to the opposite one: with SortDesc
  // true it shows ▼ and requests ascending order. Working on a copy leaves the caller's options
  // alone.
  ViewOpts flipped = opts;
  flipped.SortDesc = !opts.SortDesc;
  w << "</select><a class=\"btn btn--icon sort-dir-btn\" title=\"" << html::Attr(loc.T("comparison.reverse_sort"))
    << "\" href=\"" << html::URL(sectionURL(kBase, flipped, chart)) << "\">" << (opts.SortDesc ? "▼" : "▲")
    << "</a></form></div>";
}

// The whole card is one link, so nothing inside it may be a link or button itself; HTML does not
// allow them to be nested.
void Card(html::Writer& w, const http::Context& ctx, const CarAnalysis& a, const breakdownOpts& bo) {
  const i18n::Localizer loc = i18n::FromCtx(ctx);
  const std::string name = a.Car.DisplayName();
  w << "<a class=\"cmp-card" << (a.Rank == 1 ? " cmp-card--winner" : "") << "\" href=\""
    << html::URL("/fahrzeug/" + str::PercentEncode(a.Car.ID)) << "\" style=\"" << html::Attr(cardTransition(a.Car))
    << "\"><div class=\"cmp-card__media\">";
  // The version in the query is derived from the time of the last photo update, so a new photo
  // gets a new address and a cached thumbnail is not shown in its place.
  if (a.Car.PhotoUpdatedAt) {
    w << "<img class=\"cmp-card__img\" src=\""
      << html::URL("/api/cars/" + str::PercentEncode(a.Car.ID) + "/photo/thumb?v=" + photoVersion(a.Car.PhotoUpdatedAt)) << "\" alt=\""
      << html::Attr(name) << "\" loading=\"lazy\">";
  } else {
    w << "<div class=\"cmp-card__img cmp-card__img--ph\">";
    ui::IconClass(w, categoryIcon(a.Car), "icon--xl");
    w << "</div>";
  }
  w << "<span class=\"cmp-card__rank\">";
  if (a.Rank == 1) {
    ui::Icon(w, "trophy");
  } else {
    w << a.Rank;
  }
  w << "</span><div class=\"cmp-card__title\">" << name << "</div></div>";

  // Headline, bar and legend read from this one breakdown, so they follow the same toggles.
  const Breakdown b = costBreakdown(bo, a);
  w << "<div class=\"cmp-card__metrics\"><div class=\"cmp-hero\"><span class=\"cmp-hero__val\">"
    << formatFloat(ctx, 3, b.Total) << "</span><span class=\"cmp-hero__unit\">" << loc.T("comparison.all_in")
    << "</span>";
  if (b.Monthly > 0) {
    w << "<span class=\"cmp-hero__month\">" << loc.Tf("comparison.per_month", {{"V", formatCHF(ctx, 0, b.Monthly)}})
      << "</span>";
  }
  w << "</div><div class=\"cmp-bar\" aria-hidden=\"true\">";
  for (const cmpSeg& s : b.Segs) {
    // Written as a negation because every comparison with NaN is false: s.Pct <= 0 would let NaN
    // through to the width.
    if (!(s.Pct > 0)) continue;  // also a share of a total that is not a finite number
    w << "<span class=\"cmp-bar__seg cmp-seg--" << html::Attr(s.Key) << "\" style=\"" << html::Attr(cssWidth(s.Pct))
      << "\"></span>";
  }
  w << "</div><ul class=\"cmp-legend\">";
  // The legend also lists the segments the bar leaves out, so a cost of zero can still be read.
  for (const cmpSeg& s : b.Segs) {
    w << "<li class=\"cmp-legend__item\"><span class=\"cmp-legend__dot cmp-seg--" << html::Attr(s.Key)
      << "\"></span><span class=\"cmp-legend__lbl\">" << loc.T("comparison.seg." + s.Key)
      << "</span><span class=\"cmp-legend__val\">" << formatFloat(ctx, 3, s.Val) << "</span></li>";
  }
  w << "</ul></div><div class=\"cmp-card__foot\">"
    << loc.Tf("comparison.card_footer", {{"Km", formatInt(ctx, a.KmDriven)},
                                         {"Years", formatFloat(ctx, 1, a.YearsHeld)},
                                         {"Fix", formatCHF(ctx, 0, a.TaxPlusInsPerYear())}})
    << "</div></a>";
}

}  // namespace

// The signal and the default are unnamed because the text depends only on the key and the present
// state: what the toggle covers, then a hint for on or off.
std::string toggleTitle(const http::Context& ctx, std::string_view, std::string_view key, bool, bool on) {
  const i18n::Localizer loc = i18n::FromCtx(ctx);
  return loc.T("toggle.desc." + std::string(key)) + " · " + loc.T(on ? "toggle.hint.on" : "toggle.hint.off");
}

Status ComparisonFilters(html::Writer& w, const http::Context& ctx, const ViewOpts& opts, std::string_view chart) {
  const i18n::Localizer loc = i18n::FromCtx(ctx);
  const std::string label = loc.T("comparison.filters.label");
  w << "<div class=\"cmp-filters\" role=\"group\" aria-label=\"" << html::Attr(label)
    << "\"><span class=\"cmp-filters__label eyebrow\">" << label << "</span>";
  // The link is built from the toggle's Signal, whereas colour and label go by its Key, the name
  // shared with the segments on the cards.
  for (const ComparisonToggle& t : comparisonToggles) {
    const bool on = opts.On(t.Signal);
    w << "<a class=\"cmp-filter cmp-seg--" << html::Attr(t.Key) << (on ? "" : " cmp-filter--off") << "\" title=\""
      << html::Attr(toggleTitle(ctx, t.Signal, t.Key, t.Default, on)) << "\" aria-pressed=\"" << Bool(on)
      << "\" href=\"" << html::URL(toggleURL(kBase, opts, chart, t.Signal))
      << "\"><span class=\"cmp-filter__dot\" aria-hidden=\"true\"></span><span class=\"cmp-filter__lbl\">"
      << loc.T("comparison.seg." + std::string(t.Key)) << "</span></a>";
  }
  w << "</div>";
  return Ok();
}

// Groups come in the order of their first vehicle and vehicles keep their order inside a group, so
// the caller's sorting survives. With a single group the incoming ranks stay; with two or more,
// each group is ranked afresh from 1 by cost per km.
std::vector<vergleichGroup> groupByVehicleGroup(const http::Context& ctx, const std::vector<CarAnalysis>& comparison,
                                                const ViewOpts& opts) {
  std::vector<vergleichGroup> groups;
  for (const CarAnalysis& a : comparison) {
    // Vehicles without a group join those marked "car" and do not form a nameless group.
    const std::string key = a.Car.VehicleGroup.empty() ? "car" : a.Car.VehicleGroup;
    auto it = std::find_if(groups.begin(), groups.end(), [&](const vergleichGroup& g) { return g.group == key; });
    if (it == groups.end()) {
      groups.push_back({key, vehicleGroupLabel(ctx, key), {}});
      // push_back may move the elements and invalidates the end iterator, so it has to be fetched
      // again.
      it = groups.end() - 1;
    }
    // Stores a copy, so the ranks set below do not touch the caller's list.
    it->cars.push_back(a);
  }
  if (groups.size() < 2) return groups;
  for (vergleichGroup& g : groups) {
    struct pair {
      size_t idx;
      double cost;
    };
    // Positions are sorted and not the vehicles, because the rank follows the cost while the
    // display order stays as chosen. Costs of 0.9, 0.5 and 0.7 sort to positions 1, 2, 0 and give
    // the vehicles ranks 3, 1 and 2.
    std::vector<pair> pairs;
    for (size_t i = 0; i < g.cars.size(); ++i) pairs.push_back({i, ComparisonTotalPerKm(opts, g.cars[i])});
    // Stable, so of two equal costs the vehicle listed first takes the better rank; ranks are
    // never shared.
    std::stable_sort(pairs.begin(), pairs.end(), [](const pair& x, const pair& y) { return x.cost < y.cost; });
    for (size_t r = 0; r < pairs.size(); ++r) g.cars[pairs[r].idx].Rank = static_cast<std::int64_t>(r + 1);
  }
  return groups;
}

Status comparisonCards(html::Writer& w, const http::Context& ctx, const std::vector<CarAnalysis>& cars,
                       const ViewOpts& opts) {
  const breakdownOpts bo = breakdownOptsFrom(opts);
  w << "<div class=\"comparison-cards\">";
  for (const CarAnalysis& a : cars) Card(w, ctx, a, bo);
  w << "</div>";
  return Ok();
}

// The key serves both as the chart value in the link and as the test for the active tab, which is
// marked by class for the eye and by aria-selected for screen readers.
void vergleichTab(html::Writer& w, std::string_view key, std::string_view label, std::string_view chart,
                  const ViewOpts& opts) {
  const bool active = key == chart;
  w << "<a href=\"" << html::URL(sectionURL(kBase, opts, key)) << "\" class=\"segmented__item"
    << (active ? " segmented__item--active" : "") << "\" role=\"tab\" aria-selected=\"" << Bool(active) << "\">"
    << label << "</a>";
}

Status VergleichSubnav(html::Writer& w, const http::Context& ctx, std::string_view chart, const ViewOpts& opts) {
  const i18n::Localizer loc = i18n::FromCtx(ctx);
  w << "<div class=\"vergleich-subnav segmented\" role=\"tablist\">";
  // These keys must match the strings VergleichSection compares when it picks the chart.
  vergleichTab(w, "kosten", loc.T("comparison.tab.cost"), chart, opts);
  vergleichTab(w, "besitzdauer", loc.T("comparison.tab.ownership"), chart, opts);
  vergleichTab(w, "km", loc.T("comparison.tab.km"), chart, opts);
  w << "</div>";
  return Ok();
}

namespace {

// Common end of the three public chart functions. Fewer than two vehicles write nothing and still
// count as success, so a caller cannot tell this from the status.
Status ComparisonChart(html::Writer& w, const http::Context& ctx, const std::vector<CarAnalysis>& cars,
                       const std::string& option) {
  if (cars.size() >= 2) chartComponent(w, ctx, option, "comparison-chart");
  return Ok();
}

}  // namespace

Status ComparisonBarChart(html::Writer& w, const http::Context& ctx, const std::vector<CarAnalysis>& cars,
                          const ViewOpts& opts) {
  return ComparisonChart(w, ctx, cars, buildComparisonBarConfig(ctx, cars, opts));
}

Status ComparisonTimelineChart(html::Writer& w, const http::Context& ctx, const std::vector<CarAnalysis>& cars) {
  return ComparisonChart(w, ctx, cars, buildOwnershipGanttConfig(ctx, cars));
}

Status ComparisonMonthlyKmChart(html::Writer& w, const http::Context& ctx, const std::vector<CarAnalysis>& cars) {
  return ComparisonChart(w, ctx, cars, buildMonthlyKmConfig(ctx, cars));
}

// When a part fails, its status is returned at once and the divs opened so far stay open, so the
// writer then holds incomplete markup.
Status VergleichSection(html::Writer& w, const http::Context& ctx, const std::vector<CarAnalysis>& comparison,
                        std::string_view chart, const ViewOpts& opts) {
  const i18n::Localizer loc = i18n::FromCtx(ctx);
  // From here on there are at least two vehicles and hence at least one group, which
  // groups.front() below needs.
  if (comparison.size() < 2) {
    w << "<div class=\"section-hint\">" << loc.T("comparison.needs_two_cars") << "</div>";
    return Ok();
  }
  w << "<div id=\"comparison-panel\" class=\"comparison-panel\">";
  SortBar(w, ctx, chart, opts);
  if (auto st = ComparisonFilters(w, ctx, opts, chart); !st) return st;
  const std::vector<vergleichGroup> groups = groupByVehicleGroup(ctx, comparison, opts);
  // One group needs no heading. With several, each gets its icon, its label and its own winner.
  if (groups.size() == 1) {
    if (auto st = comparisonCards(w, ctx, groups.front().cars, opts); !st) return st;
  } else {
    for (const vergleichGroup& g : groups) {
      w << "<div class=\"comparison-group\"><h3 class=\"comparison-group__heading\">";
      ui::IconClass(w, GroupIcon(g.group), "icon--lg");
      w << g.label << "</h3>";
      if (auto st = comparisonCards(w, ctx, g.cars, opts); !st) return st;
      w << "</div>";
    }
  }
  if (auto st = VergleichSubnav(w, ctx, chart, opts); !st) return st;
  w << "<div class=\"comparison-chart-wrapper\"><div class=\"comparison-header\">";
  Status st;
  // The charts receive the original list, across groups and with the ranks it came with. Each
  // branch closes the header div itself; the two tags after the status check close the wrapper and
  // the panel.
  if (chart == "km") {
    w << loc.T("comparison.chart_header.km_avg") << "</div>";
    st = ComparisonMonthlyKmChart(w, ctx, comparison);
  } else if (chart == "besitzdauer") {
    w << loc.T("comparison.chart_header.ownership") << "</div>";
    st = ComparisonTimelineChart(w, ctx, comparison);
  } else {
    // Reached for "kosten" and for any key not named above, so cost is the default chart.
    w << loc.T("comparison.chart_header.cost") << "</div>";
    st = ComparisonBarChart(w, ctx, comparison, opts);
  }
  if (!st) return st;
  w << "</div></div>";
  return Ok();
}

}  // namespace kamvoral::tco::pages
