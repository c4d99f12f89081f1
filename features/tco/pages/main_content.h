// The frame of the vehicle pages: <main id="app"> with the section of the view, the top bar's
// actions and the welcome shown while the profile has no vehicle. The page handlers render
// MainContent inside the shell; the live channel renders it again, whole, whenever data change,
// and the browser morphs it in place by its id.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "features/tco/analysis.h"
#include "features/tco/insight.h"
#include "features/tco/pages/view_opts.h"
#include "internal/base/result.h"
#include "internal/html/writer.h"
#include "internal/http/context.h"

namespace kamvoral::tco::pages {

// The views the section renderer knows.
namespace view {
inline constexpr std::string_view kUebersicht = "uebersicht";
inline constexpr std::string_view kVergleich = "vergleich";
inline constexpr std::string_view kFahrzeuge = "fahrzeuge";
inline constexpr std::string_view kFahrzeugDetail = "fahrzeug-detail";
inline constexpr std::string_view kTermine = "termine";
}  // namespace view

// Everything a section needs, from the page load or from the tab state.
struct MainArgs {
  std::string View;
  std::vector<CarAnalysis> Cars;        // every visible vehicle, in list order
  std::string CarID;                    // the detail view's vehicle
  std::string DetailTab = "overview";
  std::optional<InsightView> Insight;   // the detail view's narrative
  std::vector<CarAnalysis> Comparison;  // ranked, in comparison order
  std::string Chart = "kosten";
  ViewOpts Opts;
  int Year = 0;                         // 0: the current year
};

// <main id="app"> with exactly one section: the vehicle page (or its not-found state), the
// welcome while the list is empty, else the section of the view (the cockpit for any other).
Status MainContent(html::Writer& w, const http::Context& ctx, const MainArgs& args);

// Add vehicle, the registration scan (only with the AI on and a key present), cost estimator.
Status TCOHeaderActions(html::Writer& w, const http::Context& ctx);

// The welcome of a profile without vehicles; with the AI on and a key present it offers a drop
// zone for a registration document.
Status EmptyState(html::Writer& w, const http::Context& ctx);

}  // namespace kamvoral::tco::pages
