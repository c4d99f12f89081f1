// The comparison of the driven vehicles: a sort bar, the cost-segment chips, one card per vehicle
// ranked by its all-in cost per km (grouped by vehicle group when there are several), and three
// chart tabs. Every control is a plain link or GET form carrying all view options: the URL is
// the state.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "features/tco/analysis.h"
#include "features/tco/pages/view_opts.h"
#include "internal/base/result.h"
#include "internal/html/writer.h"
#include "internal/http/context.h"

namespace kamvoral::tco::pages {

// One block of cards.
struct vergleichGroup {
  std::string group;  // vehicle-group key
  std::string label;  // translated group name
  std::vector<CarAnalysis> cars;
};

// The hint with fewer than two vehicles, else the whole panel.
Status VergleichSection(html::Writer& w, const http::Context& ctx, const std::vector<CarAnalysis>& comparison,
                        std::string_view chart, const ViewOpts& opts);

// The blocks in order of first appearance; with several, each ranked again on its own copies.
std::vector<vergleichGroup> groupByVehicleGroup(const http::Context& ctx, const std::vector<CarAnalysis>& comparison,
                                                const ViewOpts& opts);
// "<description> · <included or excluded hint>".
std::string toggleTitle(const http::Context& ctx, std::string_view signal, std::string_view key, bool def, bool on);

Status ComparisonFilters(html::Writer& w, const http::Context& ctx, const ViewOpts& opts, std::string_view chart);
Status comparisonCards(html::Writer& w, const http::Context& ctx, const std::vector<CarAnalysis>& cars,
                       const ViewOpts& opts);
Status VergleichSubnav(html::Writer& w, const http::Context& ctx, std::string_view chart, const ViewOpts& opts);
void vergleichTab(html::Writer& w, std::string_view key, std::string_view label, std::string_view chart,
                  const ViewOpts& opts);
Status ComparisonBarChart(html::Writer& w, const http::Context& ctx, const std::vector<CarAnalysis>& cars,
                          const ViewOpts& opts);
Status ComparisonTimelineChart(html::Writer& w, const http::Context& ctx, const std::vector<CarAnalysis>& cars);
Status ComparisonMonthlyKmChart(html::Writer& w, const http::Context& ctx, const std::vector<CarAnalysis>& cars);

}  // namespace kamvoral::tco::pages
