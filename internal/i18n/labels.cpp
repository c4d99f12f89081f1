/*
 * Turns stored keys into labels in the context's language. A function first tests its key against
 * a closed list; a known key gets the prefix of its message group and goes to T, while an unknown
 * one comes back unchanged, so the reader sees the key itself and not a message id.
 */
#include "internal/i18n/labels.h"

#include <algorithm>
#include <array>

#include "internal/i18n/localizer.h"
#include "internal/model/catalog.h"

namespace kamvoral::i18n {

namespace {

// N is deduced, so one function serves lists of different lengths.
template <std::size_t N>
bool Known(const std::array<std::string_view, N>& keys, std::string_view key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// The prefix brings its own dot: "cost_cat." and "fuel" give "cost_cat.fuel".
std::string Prefixed(const http::Context& ctx, std::string_view prefix, std::string_view key) {
  std::string id(prefix);
  id.append(key);
  return T(ctx, id);
}

// A key added here also needs a "cost_cat." text in every catalogue, or its label is the bare id.
constexpr std::array<std::string_view, 14> kCostCategories = {
    "fuel",     "electricity", "service", "repair",        "tires",         "insurance", "tax",
    "vignette", "parking_fixed", "parking_adhoc", "cleaning", "upgrade", "fee", "other"};
constexpr std::array<std::string_view, 3> kBatterySources = {"dashboard", "obd", "certificate"};
constexpr std::array<std::string_view, 8> kGroups = {"engine",     "brakes",  "tyres",  "suspension",
                                                     "electrical", "climate", "living", "compliance"};
constexpr std::array<std::string_view, 7> kReasons = {"age",      "mfk",    "wear",      "damage",
                                                      "recall",   "seasonal", "preventive"};
constexpr std::array<std::string_view, 4> kPeriods = {"week", "month", "quarter", "year"};

}  // namespace

std::string KindLabel(const http::Context& ctx, std::string_view key) {
  // Only these two have "kind." texts; the rest, the empty key included, follows the cost category
  // rules.
  if (key == "buy" || key == "sell") return Prefixed(ctx, "kind.", key);
  return CostCategoryLabel(ctx, key);
}

std::string CostCategoryLabel(const http::Context& ctx, std::string_view key) {
  // The lookups below have no such case and return an empty key as empty text.
  if (key.empty()) return std::string(kNoLabel);
  // This key differs from its message id, so it cannot go through the list.
  if (key == "werkstatt") return T(ctx, "cost_cat.workshop");
  if (Known(kCostCategories, key)) return Prefixed(ctx, "cost_cat.", key);
  return std::string(key);
}

std::string BatterySourceLabel(const http::Context& ctx, std::string_view key) {
  if (Known(kBatterySources, key)) return Prefixed(ctx, "battery.source.", key);
  return std::string(key);
}

std::string ServiceItemLabel(const http::Context& ctx, std::string_view key) {
  // The model's catalogue serves as the list of known keys here.
  if (!key.empty() && model::LookupCatalogItem(key)) return Prefixed(ctx, "maint_item.", key);
  return std::string(key);
}

std::string GroupLabel(const http::Context& ctx, std::string_view key) {
  if (Known(kGroups, key)) return Prefixed(ctx, "maint_group.", key);
  return std::string(key);
}

std::string ReasonLabel(const http::Context& ctx, std::string_view key) {
  if (Known(kReasons, key)) return Prefixed(ctx, "reason.", key);
  return std::string(key);
}

std::string PeriodLabel(const http::Context& ctx, std::string_view key) {
  if (Known(kPeriods, key)) return Prefixed(ctx, "period.", key);
  return std::string(key);
}

}  // namespace kamvoral::i18n
