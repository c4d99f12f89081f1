// Stored keys shown to people: each lookup maps a key to its catalogue message and translates it
// in the context's language. Keys compare exactly (case included); a key a lookup does not know
// comes back unchanged, so new or legacy values still show something.
#pragma once

#include <string>
#include <string_view>

#include "internal/http/context.h"

namespace kamvoral::i18n {

// Shown by CostCategoryLabel (and KindLabel) for an empty key: U+2014 EM DASH.
inline constexpr std::string_view kNoLabel = "\u2014";

// Journal categories: buy and sell are kind.*, everything else as CostCategoryLabel.
std::string KindLabel(const http::Context& ctx, std::string_view key);
// Entry and recurring-charge categories, legacy service and repair included; werkstatt is
// cost_cat.workshop. The empty key gives "—".
std::string CostCategoryLabel(const http::Context& ctx, std::string_view key);
// dashboard, obd, certificate.
std::string BatterySourceLabel(const http::Context& ctx, std::string_view key);
// The service catalogue's keys (maint_item.*).
std::string ServiceItemLabel(const http::Context& ctx, std::string_view key);
// The service catalogue's groups (maint_group.*).
std::string GroupLabel(const http::Context& ctx, std::string_view key);
// Reasons of a workshop visit (reason.*).
std::string ReasonLabel(const http::Context& ctx, std::string_view key);
// Periods of a recurring charge: week, month, quarter, year (period.*).
std::string PeriodLabel(const http::Context& ctx, std::string_view key);

}  // namespace kamvoral::i18n
