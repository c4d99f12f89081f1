// The cockpit: the landing page's section for the vehicles of the profile and one year.
#pragma once

#include <cstdint>
#include <vector>

#include "features/tco/analysis.h"
#include "internal/base/result.h"
#include "internal/html/writer.h"
#include "internal/http/context.h"

namespace kamvoral::tco::pages {

// The year to show: the given year when above 0, else the current local year.
int cockpitYear(int year);

// The years of the shell's year picker: the given year, the current year and the year of every
// entry, without duplicates, newest first.
std::vector<std::int64_t> AvailableYears(const std::vector<CarAnalysis>& cars, int year);

// The dashboard of the year; the frame renders it only while the profile sees a vehicle.
Status CockpitSection(html::Writer& w, const http::Context& ctx, const std::vector<CarAnalysis>& cars, int year);

}  // namespace kamvoral::tco::pages
