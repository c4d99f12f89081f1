// Cost pies: how a total divides into cost categories, as a pie drawn on the server as inline
// SVG (a vehicle's all-time costs) or, on the cockpit, as a donut drawn by the chart element
// with the selected year outside and the year before as a paler ring inside. One colour per
// category, one legend layout and one percentage format for both.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "features/tco/analysis.h"
#include "internal/base/result.h"
#include "internal/html/writer.h"
#include "internal/http/context.h"
#include "internal/model/records.h"

namespace kamvoral::tco::components {

using Buckets = std::vector<model::CostBucket>;

double bucketsTotal(const Buckets& buckets);
// The category's colour as a CSS var() reference.
std::string categoryColorVar(std::string_view category);
// "0%" for a total of 0 or below; one decimal below 1 % (0.4%), none from 1 % on (12%); "–%" for
// a total that is not a finite number.
std::string formatPercentage(double amount, double total);

// SVG path data of one slice, angles in degrees clockwise from 12 o'clock; "" for no sweep.
std::string buildPieSlicePath(double cx, double cy, double r, double start, double sweep);
// The slices of the pie as SVG elements, each with its title; "" when the total is 0 or below or
// not a finite number.
std::string buildPieSlices(const http::Context& ctx, const Buckets& buckets);

// The server-drawn pie with its legend; nothing when the total is 0 or below, the legend alone
// when it is not a finite number.
Status renderBreakdownPie(html::Writer& w, const http::Context& ctx, const Buckets& buckets, bool amounts);
// A vehicle's all-time costs by category, without amounts.
Status CostPieChart(html::Writer& w, const http::Context& ctx, const CarAnalysis& a);

// The donut's data items in the given category order (whole-number values, 0 where missing,
// null for an amount that is not a finite number).
nlohmann::json pieItems(const http::Context& ctx, const Buckets& buckets, const std::vector<std::string>& order);
std::string buildCockpitPieConfig(const http::Context& ctx, const Buckets& cur, const Buckets& prev, int year,
                                  int prev_year);
// The donut of both years with the selected year's legend, or the server-drawn pie of the
// selected year when either year has no cost or a total that is not a finite number.
Status CostPieCompare(html::Writer& w, const http::Context& ctx, const Buckets& cur, const Buckets& prev,
                      bool amounts, int year, int prev_year);

}  // namespace kamvoral::tco::components
