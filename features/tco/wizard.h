// The cost estimator: what a vehicle that the household is considering (and has not recorded)
// would cost per month. The dialog (features/tco/components/wizard_modal.h) collects the vehicle,
// the financing, the fixed costs and the yearly distance as signals and posts them to
// POST /api/tco-wizard/estimate; the answer is an event stream that sets the row amount signals
// wiz_r0..wiz_r9 and replaces the result region of the dialog. After the user edited amounts in
// the result, the browser posts its own yearly total with wiz_override, and only the comparison
// with the viewer's vehicles is recomputed. Amounts are CHF per month unless stated. Nothing the
// user enters is stored.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "features/tco/queries.h"
#include "features/tco/wizard_records.h"
#include "internal/base/result.h"
#include "internal/db/db.h"
#include "internal/eventbus/eventbus.h"
#include "internal/http/context.h"
#include "internal/http/datastar.h"
#include "internal/http/message.h"
#include "internal/http/router.h"

namespace kamvoral::tco {

// Built-in figures of the estimate.
inline constexpr double kWizardDefaultKmYear = 15000;  // when wiz_km_year is 0 or below
inline constexpr double kWizardDefaultYears = 5;       // cash holding period when 0 or below
inline constexpr double kWizardVignetteYear = 100;     // motorway vignette per year
inline constexpr double kWizardChargingMonth = 100;    // home charging for an electric vehicle
inline constexpr double kWizardCapitalRate = 0.035;    // opportunity cost of the purchase price
inline constexpr double kWizardLeasingMonths = 48;     // leasing rate × this is the price basis

// The signals an estimate reads, decoded with their types; an absent signal (or JSON null)
// keeps the zero value.
struct WizardSignals {
  std::string Make;
  std::string Model;
  std::int64_t Year = 0;  // model year
  double NewPrice = 0;
  std::string FuelType;   // only "elektro" changes the result
  double FuelL100km = 0;  // litres, or kWh for an electric vehicle
  double FuelPrice = 0;
  double KmYear = 0;
  std::string FinType;    // "credit", "leasing", anything else is cash
  double PurchasePrice = 0;
  double YearsPlanned = 0;
  double ResidualValue = 0;
  double LeasingRate = 0;
  double CreditPrice = 0;
  double CreditMonthly = 0;
  double TaxYear = 0;
  double InsuranceYear = 0;
  double ParkingMonth = 0;
  std::int64_t CurrentKm = 0;  // 0 for a new vehicle
  bool Override = false;
  double TotalYearly = 0;      // the browser's yearly total; meaningful with Override
};

// Decodes the signals. A value of the wrong JSON type (a text for a number, a fraction for the
// model year or the odometer) is an error naming the signal.
Result<WizardSignals> ReadWizardSignals(const http::Signals& signals);

// The local calendar year (the process's TZ).
int WizardCurrentYear();

// The km per year the estimate works with: wiz_km_year, or 15000 when it is 0 or below.
double WizardKmYear(const WizardSignals& s);
// The odometer: wiz_current_km, or for a used vehicle without one (and a model year) the planned
// distance for every year of its age.
std::int64_t WizardOdometer(const WizardSignals& s, double km_year, int current_year);
// Make, a blank, model and " (year)" for a year from 1; the catalogue's default name when that
// is blank. A name that is not blank is kept untrimmed.
std::string WizardCarName(const http::Context& ctx, const WizardSignals& s);

// The maintenance tier of a vehicle: the price tier (budget to luxury) scaled by the wear of its
// age or mileage, whichever is larger (the age on a tie).
struct WizardTier {
  std::string Label;    // "Midrange, 180000 km"
  std::string Tooltip;  // how the rate was found
  double MaintRate = 0; // service and repairs per year as a fraction of the price
  double TireBase = 0;  // tyres per year in CHF at 15000 km
};
// A model year below 1 (unknown) counts as age 0, like a model year after the current one.
WizardTier wizMaintTier(const http::Context& ctx, std::int64_t model_year, std::int64_t odometer_km,
                        double price, int current_year);

// Row builders; Idx is left at 0 for the caller to number.
WizardCostRow wizardTiresRow(const http::Context& ctx, std::string_view tier_label, double tire_base,
                             double km_year, double amount);
WizardCostRow wizardFuelRow(const http::Context& ctx, double l100km, double km_year, double price,
                            double amount);
WizardCostRow wizardVignetteRow(const http::Context& ctx, double amount);
WizardCostRow wizardParkingRow(const http::Context& ctx, double amount);
WizardCostRow wizardTaxInsuranceRow(const http::Context& ctx, double amount);
WizardCostRow wizardChargingRow(const http::Context& ctx);

// One full estimate: the rows for the financing type, numbered from 0, and their sum.
struct WizardEstimation {
  std::string CarName;
  double KmYear = 0;
  std::int64_t OdometerKm = 0;
  std::vector<WizardCostRow> Rows;
  double TotalMonthly = 0;
};
WizardEstimation EstimateWizard(const http::Context& ctx, const WizardSignals& s, int current_year);

// The estimated vehicle first, then the profile's vehicles with a driven distance ranked by
// inflation-adjusted cost per km (the first is the winner), each shown with its plain total per
// km; bars relative to the largest value. A failing read leaves only the estimated vehicle.
std::vector<WizardComparison> buildWizardComparisons(const Queries& queries, std::string_view name,
                                                     std::string_view profile_id, double cost_per_km);

// The text of the signal patch of a full estimate: wiz_r0..wiz_r9 (0 where no row is), each
// row's amount at its index, and wiz_override false.
std::string WizardRowSignals(const std::vector<WizardCostRow>& rows);

// POST /api/tco-wizard: publishes ui.wizard.show for the tab named by the signal tabId (an
// unreadable body leaves it empty) and answers 204. Every profile may open the estimator.
void ShowTCOWizard(eventbus::EventBus& bus, const http::Request& req, http::Response& res);

// POST /api/tco-wizard/estimate: undecodable signals answer 400 "bad signals"; otherwise an event
// stream with the row signals and the result fragment (#wiz-result-content), or with
// wiz_override only the comparison (#wiz-compare-section). The comparison reads the request's
// profile ("default" without one).
void WizardEstimate(const Queries& queries, const http::Request& req, http::Response& res);

// Registers POST /api/tco-wizard and POST /api/tco-wizard/estimate on the router (full paths).
void RegisterWizardRoutes(http::Router& router, std::shared_ptr<db::DB> db,
                          std::shared_ptr<eventbus::EventBus> bus);

}  // namespace kamvoral::tco
