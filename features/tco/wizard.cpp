/*
 * Turns the signals posted by the cost dialog into monthly cost rows, a total and a comparison
 * with the profile's own vehicles. WizardEstimate decodes the signals, then either runs
 * EstimateWizard for a full result or, when the user has edited amounts, recomputes the comparison
 * alone. Both ways render their patches to text first and hand them to an EstimateAnswer, which
 * sends them once the stream opens. EstimateWizard settles name, distance and odometer before the
 * maintenance tier, since the tier depends on the odometer and the odometer on the distance.
 * Opening the dialog is a separate route that just publishes an event.
 */
#include "features/tco/wizard.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <utility>

#include <fmt/format.h>

#include "features/tco/components/wizard_result.h"
#include "features/tco/sort.h"
#include "internal/auth/auth.h"
#include "internal/base/log.h"
#include "internal/html/writer.h"
#include "internal/http/stream.h"
#include "internal/i18n/format.h"
#include "internal/i18n/localizer.h"
#include "internal/json/writer.h"

namespace kamvoral::tco {

namespace {

constexpr std::string_view kWizardShowEvent = "ui.wizard.show";
// Error kind that lets OnOpen tell a departed browser, which is not logged, from other delivery
// failures.
constexpr std::string_view kClientGone = "client_gone";

// Reads the signals one by one; the first of the wrong type ends the reading with its error.
class SignalReader {
 public:
  explicit SignalReader(const http::Signals& s) : s_(s) {}

  void Text(std::string_view key, std::string& out) { Take(s_.String(key), out); }
  void Number(std::string_view key, double& out) { Take(s_.Number(key), out); }
  void Int(std::string_view key, std::int64_t& out) { Take(s_.Int(key), out); }
  void Bool(std::string_view key, bool& out) { Take(s_.Bool(key), out); }

  const Status& status() const { return status_; }

 private:
  // Expects a result around an optional. After the first error later values are ignored, so that
  // error is the one reported; an absent value leaves the target at its default.
  template <class R, class T>
  void Take(const R& r, T& out) {
    if (!status_) return;
    if (!r) {
      status_ = tl::unexpected(r.error());
    } else if (*r) {
      // The first star opens the result, the second the optional inside it.
      out = **r;
    }
  }

  // Held by reference, so the signals must outlive the reader.
  const http::Signals& s_;
  Status status_;
};

// An empty text counts as blank too, because all_of is true for an empty range.
bool IsBlank(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  });
}

// The wear levels of age and mileage: factor and repair rate per year (fraction of the price).
constexpr double kWearFactor[] = {1.0, 1.4, 1.9, 2.5};
// Indexed by the same level as kWearFactor, so both tables need an entry for each level from 0 to
// 3.
constexpr double kRepairRate[] = {0.003, 0.008, 0.015, 0.025};

// The upper bounds belong to the lower level: 3 years is level 0, 4 years level 1.
int AgeLevel(std::int64_t age) { return age <= 3 ? 0 : age <= 7 ? 1 : age <= 12 ? 2 : 3; }
// Here the bounds belong to the higher level: 39999 km is level 0, 40000 km level 1.
int KmLevel(std::int64_t km) { return km < 40000 ? 0 : km < 100000 ? 1 : km < 160000 ? 2 : 3; }

struct PriceTier {
  std::string_view id;  // catalogue id of the name; the description adds "_desc"
  // Yearly servicing as a fraction of the price, before the wear factor is applied.
  double service_rate;
  double tire_base;
};

// Each bound opens the next tier, so 30000 is already midrange. A price of 0 or below lands in the
// budget tier.
PriceTier TierFor(double price) {
  if (price < 30000) return {"wizard.tier.budget", 0.01, 300};
  if (price < 80000) return {"wizard.tier.midrange", 0.015, 500};
  if (price < 120000) return {"wizard.tier.upper_midrange", 0.02, 800};
  return {"wizard.tier.luxury", 0.025, 1200};
}

WizardCostRow Row(std::string label, double amount, std::string tooltip) {
  return WizardCostRow{std::move(label), amount, std::move(tooltip), 0};
}

// The estimate's answer: the patches in order, written when the stream opens, then the end.
class EstimateAnswer final : public http::StreamHandler {
 public:
  struct Patch {
    std::string event;
    // Not owned, and the patch is kept until the stream opens, so it must point at text that lives
    // that long, such as the string literals WizardEstimate passes.
    std::string_view failure;  // the log message when it cannot be sent
  };

  explicit EstimateAnswer(std::vector<Patch> patches) : patches_(std::move(patches)) {}

  // A patch that fails does not stop the ones after it, and the stream is closed whatever happened
  // to them.
  void OnOpen(http::EventStream& stream) override {
    for (const Patch& p : patches_) {
      if (auto st = Deliver(stream, p.event); !st && st.error().kind != kClientGone) {
        log::Error(p.failure, {{"error", st.error().message}});
      }
    }
    stream.Close();
  }

 private:
  static Status Deliver(http::EventStream& stream, std::string_view event) {
    // Tested before Closing, so a stream that is both gone and closing counts as a departed client
    // and stays out of the log.
    if (stream.Gone()) return Fail("client gone", std::string(kClientGone));
    if (stream.Closing()) return Fail("event stream closed");
    stream.Write(event);
    return Ok();
  }

  std::vector<Patch> patches_;
};

}  // namespace

// The order of the reads decides which error is returned when several signals have the wrong type.
// On an error the partly filled struct is dropped.
Result<WizardSignals> ReadWizardSignals(const http::Signals& signals) {
  WizardSignals s;
  SignalReader r(signals);
  r.Text("wiz_make", s.Make);
  r.Text("wiz_model", s.Model);
  r.Int("wiz_year", s.Year);
  r.Number("wiz_new_price", s.NewPrice);
  r.Text("wiz_fuel_type", s.FuelType);
  r.Number("wiz_fuel_l100km", s.FuelL100km);
  r.Number("wiz_fuel_price", s.FuelPrice);
  r.Number("wiz_km_year", s.KmYear);
  r.Text("wiz_fin_type", s.FinType);
  r.Number("wiz_purchase_price", s.PurchasePrice);
  r.Number("wiz_years_planned", s.YearsPlanned);
  r.Number("wiz_residual_value", s.ResidualValue);
  r.Number("wiz_leasing_rate", s.LeasingRate);
  r.Number("wiz_credit_price", s.CreditPrice);
  r.Number("wiz_credit_monthly", s.CreditMonthly);
  r.Number("wiz_tax_year", s.TaxYear);
  r.Number("wiz_insurance_year", s.InsuranceYear);
  r.Number("wiz_parking_month", s.ParkingMonth);
  r.Int("wiz_current_km", s.CurrentKm);
  r.Bool("wiz_override", s.Override);
  r.Number("wiz_total_yearly", s.TotalYearly);
  if (!r.status()) return Wrap("read wizard signals", r.status().error());
  return s;
}

int WizardCurrentYear() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // tm_year counts from 1900.
  return local.tm_year + 1900;
}

// The result is above 0 for every input, which lets WizardEstimate divide by it without a check of
// its own.
double WizardKmYear(const WizardSignals& s) { return s.KmYear > 0 ? s.KmYear : kWizardDefaultKmYear; }

// A 2020 model seen in 2025 without a reading, at 12000 km a year, gives 5 × 12000 = 60000 km. A
// model year in the future gives age 0 and so 0 km.
std::int64_t WizardOdometer(const WizardSignals& s, double km_year, int current_year) {
  if (s.CurrentKm >= 1 || s.Year <= 0) return s.CurrentKm;
  // A used vehicle is assumed to have run the planned distance every year of its age.
  const std::int64_t age = std::max<std::int64_t>(0, current_year - s.Year);
  return static_cast<std::int64_t>(static_cast<double>(age) * km_year);
}

std::string WizardCarName(const http::Context& ctx, const WizardSignals& s) {
  std::string name = s.Make + " " + s.Model;
  if (s.Year >= 1) name += fmt::format(" ({})", s.Year);
  // Tested after the year is added: without make and model the text is a single blank and gets the
  // default name, but a year alone is enough to keep it.
  if (IsBlank(name)) return i18n::T(ctx, "wizard.default_car_name");
  return name;
}

// Age and mileage each give a level and the higher one picks both wear figures. Eight years is
// level 2 and 90000 km level 1, so age decides: factor 1.9, repair rate 0.015. At a price of 40000
// servicing is 0.015 × 1.9 = 0.0285, and with repairs the rate is 0.0435, or 1740 a year.
WizardTier wizMaintTier(const http::Context& ctx, std::int64_t model_year, std::int64_t odometer_km,
                        double price, int current_year) {
  const i18n::Localizer loc = i18n::FromCtx(ctx);
  const i18n::Formatter f = i18n::FormatterFromCtx(ctx);

  // An unknown model year tells nothing about the age.
  const std::int64_t age = model_year >= 1 ? std::max<std::int64_t>(0, current_year - model_year) : 0;
  const int age_level = AgeLevel(age);
  const int km_level = KmLevel(odometer_km);
  // The larger factor drives the wear; on a tie the age.
  const bool by_km = km_level > age_level;
  const int wear_level = by_km ? km_level : age_level;
  const double wear = kWearFactor[wear_level];
  const std::string wear_text =
      by_km ? loc.Tf("wizard.tier.wear_by_km", {{"Km", odometer_km}})
            : loc.Tf("wizard.tier.wear_by_age", {{"Age", age}}, age);

  const PriceTier tier = TierFor(price);
  // Wear multiplies the servicing rate only; the repair rate already comes from a table by wear
  // level.
  const double service_rate = tier.service_rate * wear;
  const double repair_rate = kRepairRate[wear_level];
  const double maint_rate = service_rate + repair_rate;

  WizardTier out;
  out.Label = loc.Tf("wizard.tier.label", {{"Tier", loc.T(tier.id)}, {"WearDriver", wear_text}});
  // The rates are fractions and are multiplied by 100 to read as percentages; the wear factor is
  // shown as a plain multiplier.
  out.Tooltip = loc.Tf("wizard.tier.tooltip", {{"TierDesc", loc.T(std::string(tier.id) + "_desc")},
                                               {"WearDriver", wear_text},
                                               {"WearFactor", fmt::format("{}", wear)},
                                               {"SvcRate", f.Float(1, 100 * service_rate)},
                                               {"RepairRate", f.Float(1, 100 * repair_rate)},
                                               {"MaintRate", f.Float(1, 100 * maint_rate)}});
  out.MaintRate = maint_rate;
  out.TireBase = tier.tire_base;
  return out;
}

// The amount arrives already computed. The tyre base and distance passed beside it only fill the
// texts, so the caller must pass the same figures it calculated with.
WizardCostRow wizardTiresRow(const http::Context& ctx, std::string_view tier_label, double tire_base,
                             double km_year, double amount) {
  const i18n::Formatter f = i18n::FormatterFromCtx(ctx);
  const std::string km = f.Float(0, km_year);
  return Row(i18n::Tf(ctx, "wizard.row.tires", {{"Km", km}}), amount,
             i18n::Tf(ctx, "wizard.row.tires_tooltip",
                      {{"Tier", tier_label}, {"TireBase", f.Float(0, tire_base)}, {"Km", km}}));
}

// As with the tyres, consumption, distance and price are for the texts alone and must match those
// behind the amount.
WizardCostRow wizardFuelRow(const http::Context& ctx, double l100km, double km_year, double price,
                            double amount) {
  const i18n::Formatter f = i18n::FormatterFromCtx(ctx);
  const std::string consumption = f.Float(1, l100km);
  return Row(i18n::Tf(ctx, "wizard.row.fuel", {{"L100km", consumption}}), amount,
             i18n::Tf(ctx, "wizard.row.fuel_tooltip",
                      {{"Km", f.Float(0, km_year)}, {"L100km", consumption}, {"Price", f.Float(2, price)}}));
}

WizardCostRow wizardVignetteRow(const http::Context& ctx, double amount) {
  return Row(i18n::T(ctx, "wizard.row.vignette"), amount, i18n::T(ctx, "wizard.row.vignette_tooltip"));
}

WizardCostRow wizardParkingRow(const http::Context& ctx, double amount) {
  return Row(i18n::T(ctx, "wizard.row.parking"), amount, i18n::T(ctx, "wizard.row.parking_tooltip"));
}

WizardCostRow wizardTaxInsuranceRow(const http::Context& ctx, double amount) {
  return Row(i18n::T(ctx, "wizard.row.tax_insurance"), amount, i18n::T(ctx, "wizard.row.tax_insurance_tooltip"));
}

// The amount is a fixed monthly figure that does not depend on the distance driven.
WizardCostRow wizardChargingRow(const http::Context& ctx) {
  return Row(i18n::T(ctx, "wizard.row.charging_infra"), kWizardChargingMonth,
             i18n::T(ctx, "wizard.row.charging_infra_tooltip"));
}

// Works out the shared monthly figures first, then adds the rows of the financing type, then those
// common to all types. The order of the push_back calls is the display index of each row, so
// moving one also changes which wiz_r signal carries it.
WizardEstimation EstimateWizard(const http::Context& ctx, const WizardSignals& s, int current_year) {
  const i18n::Formatter f = i18n::FormatterFromCtx(ctx);
  WizardEstimation e;
  e.CarName = WizardCarName(ctx, s);
  e.KmYear = WizardKmYear(s);
  e.OdometerKm = WizardOdometer(s, e.KmYear, current_year);

  const double km = e.KmYear;
  const double tax_insurance = (s.TaxYear + s.InsuranceYear) / 12;
  // 15000 km at 7 per 100 km uses 1050 units; at 1.80 that is 1890 a year, or 157.50 a month.
  const double energy = km / 100 * s.FuelL100km * s.FuelPrice / 12;
  const double vignette = kWizardVignetteYear / 12;
  const bool credit = s.FinType == "credit";
  const bool leasing = s.FinType == "leasing";

  // The price the maintenance tier is based on: the new price, else what the financing names.
  double basis = s.NewPrice;
  // A negative new price counts as missing too. A leasing rate of 400 gives 48 × 400 = 19200,
  // which falls in the budget tier. If the fallback is 0 as well, the maintenance row stays at 0.
  if (basis <= 0) {
    basis = credit ? s.CreditPrice : leasing ? kWizardLeasingMonths * s.LeasingRate : s.PurchasePrice;
  }
  const WizardTier tier = wizMaintTier(ctx, s.Year, e.OdometerKm, basis, current_year);
  const double maintenance = basis * tier.MaintRate / 12;
  // The tyre base is a yearly cost at the default distance and grows in proportion: a base of 500
  // at 30000 km is 1000 a year, about 83.33 a month.
  const double tyres = km * tier.TireBase / kWizardDefaultKmYear / 12;
  // These builders exist because the rows they make sit at different positions in each branch.
  // They capture locals by reference and must not be used after the function returns.
  auto maintenance_row = [&] {
    return Row(i18n::Tf(ctx, "wizard.row.maintenance", {{"Tier", tier.Label}}), maintenance, tier.Tooltip);
  };
  auto tyres_row = [&] { return wizardTiresRow(ctx, tier.Label, tier.TireBase, km, tyres); };
  auto fuel_row = [&] { return wizardFuelRow(ctx, s.FuelL100km, km, s.FuelPrice, energy); };

  std::vector<WizardCostRow>& rows = e.Rows;
  if (credit) {
    rows.push_back(Row(i18n::T(ctx, "wizard.row.credit_rate"), s.CreditMonthly,
                       i18n::T(ctx, "wizard.row.credit_rate_tooltip")));
    rows.push_back(maintenance_row());
    rows.push_back(tyres_row());
    rows.push_back(wizardTaxInsuranceRow(ctx, tax_insurance));
  } else if (leasing) {
    rows.push_back(Row(i18n::T(ctx, "wizard.row.leasing_rate"), s.LeasingRate,
                       i18n::T(ctx, "wizard.row.leasing_rate_tooltip")));
    // Leasing lists insurance and tax as two rows, so the combined tax_insurance figure is not
    // used in this branch.
    rows.push_back(Row(i18n::T(ctx, "wizard.row.insurance_full"), s.InsuranceYear / 12,
                       i18n::T(ctx, "wizard.row.insurance_full_tooltip")));
    rows.push_back(Row(i18n::T(ctx, "wizard.row.tax"), s.TaxYear / 12, i18n::T(ctx, "wizard.row.tax_tooltip")));
    rows.push_back(maintenance_row());
    rows.push_back(tyres_row());
  } else {
    // The fallback also keeps the depreciation below from dividing by 0. Bought for 30000 with
    // 12000 left after 5 years, the vehicle loses 18000 / 5 / 12 = 300 a month.
    const double years = s.YearsPlanned > 0 ? s.YearsPlanned : kWizardDefaultYears;
    const std::string purchase = f.Float(0, s.PurchasePrice);
    const std::string years_text = f.Float(0, years);
    // Negative when the residual value exceeds the purchase price; summed as it is.
    rows.push_back(Row(i18n::Tf(ctx, "wizard.row.depreciation", {{"Years", years_text}}),
                       (s.PurchasePrice - s.ResidualValue) / years / 12,
                       i18n::Tf(ctx, "wizard.row.depreciation_tooltip",
                                {{"Purchase", purchase}, {"Residual", f.Float(0, s.ResidualValue)},
                                 {"Years", years_text}},
                                static_cast<std::int64_t>(years))));
    // Charged on the full purchase price, whatever the residual value: 30000 × 0.035 / 12 = 87.50
    // a month.
    rows.push_back(Row(i18n::T(ctx, "wizard.row.capital_cost"), kWizardCapitalRate * s.PurchasePrice / 12,
                       i18n::Tf(ctx, "wizard.row.capital_cost_tooltip", {{"Price", purchase}})));
    rows.push_back(maintenance_row());
    rows.push_back(tyres_row());
    rows.push_back(wizardTaxInsuranceRow(ctx, tax_insurance));
  }
  // With these, cash and leasing reach at most nine rows and credit eight, which fits the signals
  // wiz_r0 to wiz_r9. A further row type has to stay within that range.
  rows.push_back(fuel_row());
  rows.push_back(wizardVignetteRow(ctx, vignette));
  rows.push_back(wizardParkingRow(ctx, s.ParkingMonth));
  if (s.FuelType == "elektro") rows.push_back(wizardChargingRow(ctx));

  // Numbering waits until all rows are in place, because WizardRowSignals finds each amount by
  // this index.
  for (size_t i = 0; i < rows.size(); i++) {
    rows[i].Idx = static_cast<int>(i);
    e.TotalMonthly += rows[i].Amount;
  }
  return e;
}

// The vehicles are ordered by adjusted cost per km but drawn with their plain total, so the winner
// need not have the shortest bar.
std::vector<WizardComparison> buildWizardComparisons(const Queries& queries, std::string_view name,
                                                     std::string_view profile_id, double cost_per_km) {
  std::vector<WizardComparison> out;
  out.push_back(WizardComparison{std::string(name), true, false, cost_per_km, 0});
  if (auto cars = queries.ListCarsWithAnalysis(profile_id)) {
    for (const CarAnalysis& a : RankCarsBy(*cars, kDefaultSortKey)) {
      out.push_back(WizardComparison{a.Car.DisplayName(), false, a.Rank == 1, a.TotalPerKm, 0});
    }
  }
  // Starting from 0 keeps negative costs from setting the scale; the fallback to 1 then avoids a
  // division by 0 when no cost is above 0.
  double max = 0;
  for (const WizardComparison& c : out) max = std::max(max, c.CostPerKm);
  const double scale = max > 0 ? max : 1;
  for (WizardComparison& c : out) {
    // With costs of 0.60 and 0.90 the scale is 0.90 and the bars are about 66.7 and 100 percent
    // wide.
    const double pct = c.CostPerKm / scale * 100;
    c.BarWidthPct = pct > 0 ? std::min(pct, 100.0) : 0;  // NaN too gives an empty bar
  }
  return out;
}

// Every signal is written, even those without a row, so amounts of an earlier, longer estimate are
// cleared: going from nine rows to eight sets wiz_r8 back to 0.
std::string WizardRowSignals(const std::vector<WizardCostRow>& rows) {
  json::Writer j;
  j.BeginObject();
  for (int i = 0; i < components::kWizardMaxRows; i++) {
    double amount = 0;
    for (const WizardCostRow& r : rows) {
      if (r.Idx == i) amount = r.Amount;
    }
    j.Field("wiz_r" + std::to_string(i), amount);
  }
  // The fresh amounts replace any the user edited, so the override flag is reset along with them.
  j.Field("wiz_override", false).EndObject();
  return j.Str();
}

void ShowTCOWizard(eventbus::EventBus& bus, const http::Request& req, http::Response& res) {
  model::Event e;
  e.Type = std::string(kWizardShowEvent);
  // Unreadable signals leave the tab id empty.
  if (auto signals = http::ReadSignals(req)) e.SourceTabID = signals->StringOr("tabId");
  bus.Publish(e);
  res.NoContent();
}

// All reading, calculating and rendering happens before the stream starts. A fragment that fails
// to render is logged and left out, and the answer still opens with whatever patches remain.
void WizardEstimate(const Queries& queries, const http::Request& req, http::Response& res) {
  std::string profile_id = auth::ProfileIDFromCtx(req.ctx);
  if (profile_id.empty()) profile_id = "default";

  // An unreadable body and a signal of the wrong type end up in the same error, and so in the same
  // 400 answer.
  auto signals = http::ReadSignals(req).and_then(
      [](const http::Signals& s) { return ReadWizardSignals(s); });
  if (!signals) {
    log::Error("wizard estimate: failed to read signals", {{"error", signals.error().message}});
    res.Text(400, "bad signals");
    return;
  }
  const WizardSignals& s = *signals;
  const int current_year = WizardCurrentYear();

  std::vector<EstimateAnswer::Patch> patches;
  // A yearly total of 9000 over 15000 km enters the comparison as 0.60 per km. Row signals are not
  // sent here, which leaves the user's edited amounts in place.
  if (s.Override) {
    // The user edited amounts: only the comparison follows the browser's yearly total.
    const auto comparisons = buildWizardComparisons(queries, WizardCarName(req.ctx, s), profile_id,
                                                    s.TotalYearly / WizardKmYear(s));
    html::Writer w;
    if (auto st = components::WizardCompareSection(w, req.ctx, comparisons); !st) {
      log::Error("wizard compare: failed to patch", {{"error", st.error().message}});
    } else {
      patches.push_back({http::PatchElementsEvent(w.Str(), {"#wiz-compare-section"}), "wizard compare: failed to patch"});
    }
  } else {
    WizardEstimation e = EstimateWizard(req.ctx, s, current_year);
    // Queued first, so it is sent ahead of the result fragment, and it goes out even if that
    // fragment cannot be rendered.
    patches.push_back({http::PatchSignalsEvent(WizardRowSignals(e.Rows)),
                       "wizard estimate: failed to patch row signals"});
    const double yearly = 12 * e.TotalMonthly;
    WizardResultData data;
    data.CarName = e.CarName;
    data.FinType = s.FinType;
    data.TotalMonthly = e.TotalMonthly;
    data.TotalYearly = yearly;
    data.CostPerKm = yearly / e.KmYear;
    data.KmYear = e.KmYear;
    data.Comparisons = buildWizardComparisons(queries, e.CarName, profile_id, data.CostPerKm);
    // Moved only now: the row signals above were built from these rows, and e.Rows must not be
    // relied on afterwards.
    data.Rows = std::move(e.Rows);
    html::Writer w;
    if (auto st = components::WizardResultFragment(w, req.ctx, data); !st) {
      log::Error("wizard estimate: failed to patch result", {{"error", st.error().message}});
    } else {
      patches.push_back({http::PatchElementsEvent(w.Str(), {"#wiz-result-content"}),
                         "wizard estimate: failed to patch result"});
    }
  }
  // The handler takes over the finished event texts, so it needs neither the request nor the
  // queries when the stream opens later.
  http::StartEventStream(res, std::make_shared<EstimateAnswer>(std::move(patches)));
}

void RegisterWizardRoutes(http::Router& router, std::shared_ptr<db::DB> db,
                          std::shared_ptr<eventbus::EventBus> bus) {
  // Shared with the route's handler, whose copy of the pointer keeps the queries alive after this
  // function returns. The bus is held the same way.
  auto queries = std::make_shared<Queries>(std::move(db));
  router.Post("/api/tco-wizard", [bus](http::Request& req, http::Response& res) { ShowTCOWizard(*bus, req, res); });
  router.Post("/api/tco-wizard/estimate",
              [queries](http::Request& req, http::Response& res) { WizardEstimate(*queries, req, res); });
}

}  // namespace kamvoral::tco
