/*
 * Splits a vehicle's cost per kilometre into up to six segments, and turns figures, keys and
 * vehicle data into the texts that pages show. The ranking total comes from the same split as the
 * segments, so the order of the vehicles and their bars follow the same selection. Most labels are
 * looked up in the request's language, with a fallback for unknown keys; the sentences about the
 * sale estimate are fixed German text. The functions keep no state between calls, but the split
 * relies on the order of the shared toggle list.
 */
#include "features/tco/pages/breakdown.h"

#include <array>

#include "internal/html/writer.h"
#include "internal/i18n/format.h"
#include "internal/i18n/localizer.h"

namespace kamvoral::tco::pages {

// Depreciation and invest are worked out from prices and distance, and upkeep is what remains of
// the vehicle cost. Fixed and energy are differences between running totals: with 0.5 for the
// vehicle, 0.6 with fixed costs and 0.55 with energy, they are 0.1 and -0.05.
Breakdown costBreakdown(const breakdownOpts& opts, const CarAnalysis& a) {
  double at_sale = 0;
  // A real sale price wins over an estimate. Without a sale or a positive estimate the value stays
  // 0, and the whole purchase price counts as depreciation.
  if (a.IsSold) {
    at_sale = a.SellPrice;
  } else if (a.SellEstimate.HasValue && a.SellEstimate.Value > 0) {
    at_sale = a.SellEstimate.Value;
  }
  double depreciation = 0;
  double invest = 0;
  // Below one kilometre there is nothing to divide by, so both parts stay 0 and the full vehicle
  // cost ends up in upkeep.
  if (a.KmDriven >= 1) {
    const double km = static_cast<double>(a.KmDriven);
    // Example: (30000 - 18000) / 40000 km * 1.1 = 0.33 per km.
    depreciation = ((a.BuyPrice - at_sale) / km) * a.InflationFactor;
    invest = (a.UpgradeTotal / km) * a.InflationFactor;
  }
  // This must come before upkeep is derived. Bought at 30000 and sold at 35000 over 40000 km, the
  // raw value is -0.1375; subtracting that would inflate upkeep by the gain from the sale.
  if (depreciation < 0) depreciation = 0;
  double upkeep = a.AdjVehicleCostPerKm - depreciation - invest;
  if (upkeep < 0) upkeep = 0;
  const double fixed = a.AdjCostPerKm - a.AdjVehicleCostPerKm;
  const double energy = a.AdjTotalPerKm - a.AdjCostPerKm;
  const double capital = a.AdjImputedCapitalCostPerKm;

  // The rows must stay in the order of `comparisonToggles`, because the loop below takes each
  // segment's key from there by index.
  const std::array<std::pair<bool, double>, 6> values{{{opts.Depreciation, depreciation},
                                                       {opts.Upkeep, upkeep},
                                                       {opts.Invest, invest},
                                                       {opts.Fixed, fixed},
                                                       {opts.Energy, energy},
                                                       {opts.Capital, capital}}};
  Breakdown b;
  double positive = 0;
  for (size_t i = 0; i < values.size(); i++) {
    if (!values[i].first) continue;
    b.Segs.push_back({std::string(comparisonToggles[i].Key), values[i].second, 0});
    b.Total += values[i].second;
    // Negative segments lower the total but are left out of this sum, so the shares of the
    // positive ones add up to 100 percent.
    if (values[i].second > 0) positive += values[i].second;
  }
  for (auto& s : b.Segs) {
    // A positive value here means the sum is positive too, so the share never divides by zero.
    if (s.Val > 0) s.Pct = model::ShareOf(s.Val, positive) * 100;
  }
  if (a.YearsHeld > 0 && a.KmDriven >= 1) {
    // Only enabled segments are in the total, so the monthly figure changes with the selection.
    // Example: 40000 km in 4 years is 10000 a year; at 0.55 per km that makes 5500 / 12, about 458
    // a month.
    b.Monthly = (static_cast<double>(a.KmDriven) / a.YearsHeld) * b.Total / 12;
  }
  return b;
}

double ComparisonTotalPerKm(const ViewOpts& o, const CarAnalysis& a) {
  return costBreakdown(breakdownOptsFrom(o), a).Total;
}

// CSS accepts only a dot as decimal sign, so this takes no request context and does not follow the
// page's language.
std::string cssWidth(double pct) { return "width:" + i18n::Formatter::Float(2, pct) + "%"; }

std::string segmentLabel(const http::Context& ctx, std::string_view key) {
  return i18n::T(ctx, "comparison.seg." + std::string(key));
}

std::string costBarTitle(const http::Context& ctx, const std::vector<cmpSeg>& segs) {
  std::string out;
  for (const auto& s : segs) {
    if (!out.empty()) out += " · ";
    out += segmentLabel(ctx, s.Key) + " " + formatFloat(ctx, 3, s.Val);
  }
  return out;
}

// Only listed keys become part of a translation key; anything else, such as "nope", gets the label
// of the cost per kilometre.
std::string comparisonMetricLabel(const http::Context& ctx, std::string_view sort_key) {
  static constexpr std::array<std::string_view, 7> kKnown{"buy_price",    "km_driven",     "total_cost",
                                                          "years_held",   "cost_per_day",  "repair_total",
                                                          "service_total"};
  for (auto k : kKnown) {
    if (k == sort_key) return i18n::T(ctx, "comparison.metric." + std::string(k));
  }
  return i18n::T(ctx, "comparison.metric.all_in");
}

std::string comparisonScope(const http::Context& ctx, const ViewOpts& o) {
  bool full = true;
  for (const auto& t : comparisonToggles) {
    // Capital is not needed for full costs: it only chooses between the two full texts. Any other
    // segment switched off leads to the list of names.
    if (t.Key != "capital" && !o.On(t.Signal)) full = false;
  }
  std::string scope;
  if (full) {
    scope = i18n::T(ctx, o.On("seg_capital") ? "comparison.scope.full_capital" : "comparison.scope.full");
  } else {
    for (const auto& t : comparisonToggles) {
      if (!o.On(t.Signal)) continue;
      if (!scope.empty()) scope += " + ";
      scope += segmentLabel(ctx, t.Key);
    }
    if (scope.empty()) scope = i18n::T(ctx, "comparison.scope.none");
  }
  return scope + " · " + i18n::T(ctx, "comparison.infl_note");
}

double chargesCurrentAnnual(const std::vector<model::RecurringCharge>& charges) {
  const model::Time now = model::Now();
  double total = 0;
  for (const auto& c : charges) {
    if (!c.IsActiveOn(now)) continue;
    // A period that matches none of the cases counts as yearly. Example: 100 per quarter gives
    // 400, 10 per week gives 520.
    double per = 1;
    if (c.Period == "week") per = 52;
    if (c.Period == "month") per = 12;
    if (c.Period == "quarter") per = 4;
    total += c.Amount * per;
  }
  return total;
}

std::string formatCHF(const http::Context& ctx, int decimals, double amount) {
  return i18n::FormatterFromCtx(ctx).CHF(decimals, amount);
}
std::string formatInt(const http::Context& ctx, std::int64_t n) { return i18n::FormatterFromCtx(ctx).Int(n); }
std::string formatFloat(const http::Context& ctx, int decimals, double x) {
  return i18n::FormatterFromCtx(ctx).Float(decimals, x);
}
std::string formatThousands(const http::Context& ctx, std::int64_t n) { return formatInt(ctx, n); }

std::string sellEstimateMethodLabel(const model::SellPriceEstimate& e) {
  if (e.Source == "collector") return "Sammlerwert";
  if (e.Source == "degressive") return "geschätzt";
  return "manuell";
}

std::string sohResidualInsight(const model::SellPriceEstimate& e) {
  if (!e.SohApplied) return "";
  using F = i18n::Formatter;
  if (e.SohGapPct >= 0) {
    return "Batterie über Alterserwartung (" + F::SignedFloat(1, e.SohGapPct) + "% SoH) → Restwert " +
           F::SignedFloat(1, 100 * e.SohAdjPct) + "% (geschätzt)";
  }
  return "Batterie unter Alterserwartung (" + F::Float(1, e.SohGapPct) + "% SoH) → Restwert " +
         F::Float(1, 100 * e.SohAdjPct) + "% (geschätzt)";
}

std::string vehicleGroupLabel(const http::Context& ctx, std::string_view group) {
  // The group is checked before it enters the translation key, so an unknown one is labelled as a
  // car.
  if (group == "rv" || group == "moto" || group == "truck" || group == "trailer") {
    return i18n::T(ctx, "vehicle.group." + std::string(group));
  }
  return i18n::T(ctx, "vehicle.group.car");
}

namespace {

struct BodyStyle {
  std::string_view key;
  std::string_view icon;  // empty: the vehicle group decides
};

// The size has to equal the number of rows. A larger one would add rows with an empty key, and an
// empty body style would then be found as if it were known.
constexpr std::array<BodyStyle, 29> kBodyStyles{{
    {"sedan", "car"},
    {"hatchback", "hatchback"},
    {"station_wagon", "station-wagon"},
    {"suv", "car-suv"},
    {"coupe", "coupe"},
    {"convertible", "convertible"},
    {"van", "van"},
    {"pickup", "pickup"},
    {"sport", "sport"},
    {"naked", "naked"},
    {"touring", "touring"},
    {"adventure", "adventure"},
    {"chopper", "chopper"},
    {"scooter", "scooter"},
    {"motorcycle", "motorcycle"},
    {"rv", "rv-truck"},
    {"alkoven", "alkoven"},
    {"teilintegriert", "teilintegriert"},
    {"vollintegriert", "vollintegriert"},
    {"kastenwagen", "kastenwagen"},
    {"caravan", "caravan"},
    {"trailer", "trailer"},
    {"truck", "truck"},
    {"box", "box"},
    {"flatbed", "flatbed"},
    {"tipper", "tipper"},
    {"curtainsider", "curtainsider"},
    {"refrigerated", "refrigerated"},
    {"other", ""},
}};

// The result points into the constant table, so it stays valid for the whole run; an unknown key
// gives null, which callers must check.
const BodyStyle* FindBody(std::string_view key) {
  for (const auto& b : kBodyStyles) {
    if (b.key == key) return &b;
  }
  return nullptr;
}

}  // namespace

std::string categoryIcon(const model::Car& car) {
  // Two cases fall through to the group: a style that is not in the table, and "other", which is
  // known but has no icon.
  if (const BodyStyle* b = FindBody(car.Category); b && !b->icon.empty()) return std::string(b->icon);
  if (car.VehicleGroup == "rv") return "rv-truck";
  if (car.VehicleGroup == "moto") return "motorcycle";
  if (car.VehicleGroup == "truck") return "truck";
  if (car.VehicleGroup == "trailer") return "trailer";
  return "car";
}

std::string formatCategory(const http::Context& ctx, std::string_view body) {
  if (body == "suv") return "SUV";
  // An unknown style is shown as stored instead of being looked up under a translation key that
  // the table does not cover.
  if (!FindBody(body)) return std::string(body);
  return i18n::T(ctx, "vehicle.body." + std::string(body));
}

std::string primaryToggleAction(const model::Car& car) {
  std::string out = car.IsPrimary ? "@delete('/api/cars/" : "@post('/api/cars/";
  html::AppendJSEscaped(out, car.ID);
  return out + "/primary')";
}

std::string_view primaryToggleTitleKey(const model::Car& car) {
  return car.IsPrimary ? "fahrzeuge.unset_primary" : "fahrzeuge.set_primary";
}

std::string photoVersion(const std::optional<model::Time>& t) {
  if (!t) return "0";
  // Whole seconds only, so two changes within the same second share one version.
  return std::to_string(t->UnixMicros() / 1'000'000);
}

std::string cardTransition(const model::Car& car) { return "view-transition-name: comparison-card-" + car.ID; }

}  // namespace kamvoral::tco::pages
