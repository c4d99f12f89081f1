// Ordering analysed vehicles by one figure chosen by a sort key, and ranking them.
#pragma once

#include <string_view>
#include <vector>

#include "features/tco/analysis.h"

namespace kamvoral::tco {

// Sort keys are matched exactly; a key outside the table of 17 (the empty key too) means this one.
inline constexpr std::string_view kDefaultSortKey = "adj_cost_per_km";

// The figure a key orders by; buy_date is the purchase date in seconds since 1970 (0 without a
// purchase entry).
double SortFigure(const CarAnalysis& a, std::string_view key);

// A sorted copy, ascending or descending; equal figures in no defined order.
std::vector<CarAnalysis> SortCars(const std::vector<CarAnalysis>& cars, std::string_view key,
                                  bool descending);
// A stably sorted copy in which vehicles whose figure is 0 come last in either direction.
std::vector<CarAnalysis> SortCarsAll(const std::vector<CarAnalysis>& cars, std::string_view key,
                                     bool descending);
// Copies of the vehicles with a driven distance, smallest figure first, numbered from 1.
std::vector<CarAnalysis> RankCarsBy(const std::vector<CarAnalysis>& cars, std::string_view key);

}  // namespace kamvoral::tco
