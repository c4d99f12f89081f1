/*
 * Renders the four-step cost estimator as one dialog: vehicle, financing, fixed costs and result.
 * All panels are in the page from the start, and the signal wiz_step decides which one shows, so
 * moving between steps needs no request and loses no input. The inputs bind to signals declared
 * once on the wrapper around them; only the estimate and refresh buttons post to the server. Parts
 * that start hidden carry an inline style matching the initial signals, so the first paint is
 * right before any script has run.
 */
#include "features/tco/components/wizard_modal.h"

#include <string>
#include <string_view>

#include "features/tco/components/wizard_result.h"
#include "internal/base/strings.h"
#include "internal/i18n/localizer.h"
#include "internal/json/writer.h"
#include "internal/ui/icons.h"

namespace kamvoral::tco::components {

namespace {

constexpr std::string_view kEstimateAction = "@post('/api/tco-wizard/estimate')";
// Looks up the enclosing dialog from the clicked element, so the same expression works for each
// button inside it. It contains no double quotes and can stand in a double-quoted attribute.
constexpr std::string_view kCloseDialog = "el.closest('dialog').close()";

// Every signal of the dialog with its initial value, in the order of the block. wiz_current_km is
// not among them: its input creates it only when missing, so it keeps what was typed in an
// earlier opening within the same tab.
std::string InitialSignals() {
  // The JSON types matter: wiz_step has to be a number because the panels compare it with ===, and
  // "1" would match none of them. The values for step, fuel and financing type must also agree
  // with what the markup shows first.
  json::Writer j;
  j.BeginObject()
      .Field("wiz_step", 1)
      .Field("wiz_make", "")
      .Field("wiz_model", "")
      .Field("wiz_year", 2025)
      .Field("wiz_fuel_type", "benzin")
      .Field("wiz_fuel_l100km", 7.0)
      .Field("wiz_fuel_price", 1.95)
      .Field("wiz_km_year", 15000)
      .Field("wiz_new_price", 0)
      .Field("wiz_fin_type", "cash")
      .Field("wiz_purchase_price", 0)
      .Field("wiz_years_planned", 5)
      .Field("wiz_residual_value", 0)
      .Field("wiz_leasing_rate", 0)
      .Field("wiz_leasing_months", 48)
      .Field("wiz_credit_price", 0)
      .Field("wiz_credit_down", 0)
      .Field("wiz_credit_monthly", 0)
      .Field("wiz_credit_months", 60)
      .Field("wiz_tax_year", 400)
      .Field("wiz_insurance_year", 2400)
      .Field("wiz_parking_month", 0)
      .Field("wiz_override", false);
  // Row signals are numbered from 0 to kWizardMaxRows - 1, each with an amount wiz_rN and an edit
  // flag wiz_edit_N. The extra row has its own pair outside the numbering, so changing the maximum
  // does not touch it.
  for (int i = 0; i < kWizardMaxRows; i++) j.Field("wiz_r" + std::to_string(i), 0);
  j.Field("wiz_r_extra", 0);
  for (int i = 0; i < kWizardMaxRows; i++) j.Field("wiz_edit_" + std::to_string(i), false);
  j.Field("wiz_edit_extra", false).EndObject();
  return j.Str();
}

// A JavaScript string literal in single quotes.
std::string JSString(std::string_view s) {
  // Escapes for JavaScript only. A caller that puts the literal into an attribute must still pass
  // the finished expression through html::Attr, as the label expressions below do.
  std::string out = "'";
  html::AppendJSEscaped(out, s);
  out += "'";
  return out;
}

// Leaves its div open; the caller closes it after the content, which is why the steps below often
// end with two or more closing tags in one string.
void SectionOpen(html::Writer& w, std::string_view title) {
  w << "<div class=\"form-section\"><h3 class=\"form-section-title\">" << title << "</h3>";
}

void LabelFor(html::Writer& w, std::string_view input_id, std::string_view text, std::string_view hint) {
  w << "<label class=\"form-label\" for=\"" << html::Attr(input_id) << "\">" << text;
  if (!hint.empty()) w << " <span class=\"form-label-hint\">" << hint << "</span>";
  w << "</label>";
}

// An empty step, min or max leaves that attribute out, so a field without an upper limit passes ""
// for max. The views are only read while the input is being written; the placeholder is a string
// of its own because it may come from a translation made on the spot.
struct NumberInput {
  std::string_view id;
  std::string_view signal;
  std::string_view step;
  std::string_view min;
  std::string_view max;
  std::string placeholder;
};

void WriteNumberInput(html::Writer& w, const NumberInput& in) {
  w << "<input type=\"number\" class=\"form-input\" id=\"" << html::Attr(in.id) << "\"";
  if (!in.step.empty()) w << " step=\"" << html::Attr(in.step) << "\"";
  if (!in.min.empty()) w << " min=\"" << html::Attr(in.min) << "\"";
  if (!in.max.empty()) w << " max=\"" << html::Attr(in.max) << "\"";
  w << " placeholder=\"" << html::Attr(in.placeholder) << "\" data-bind=\"" << html::Attr(in.signal) << "\">";
}

// The common case of label, optional fixed hint and number input. Fields whose label or hint
// changes with a signal are written by hand in the steps and call WriteNumberInput themselves.
void NumberField(html::Writer& w, std::string_view label, std::string_view hint, const NumberInput& in) {
  w << "<div class=\"form-field\">";
  LabelFor(w, in.id, label, hint);
  WriteNumberInput(w, in);
  w << "</div>";
}

void TextField(html::Writer& w, std::string_view label, std::string_view id, std::string_view signal,
               std::string_view placeholder) {
  w << "<div class=\"form-field\">";
  LabelFor(w, id, label, "");
  w << "<input type=\"text\" class=\"form-input\" id=\"" << html::Attr(id) << "\" autocomplete=\"off\" placeholder=\""
    << html::Attr(placeholder) << "\" data-bind=\"" << html::Attr(signal) << "\"></div>";
}

// A tip with a condition starts hidden and appears once its expression holds; one without a
// condition is plain text that stays visible. The condition should therefore be false for the
// initial signals.
void Tip(html::Writer& w, std::string_view text, std::string_view show = {}) {
  w << "<p class=\"wiz-tip\"";
  if (!show.empty()) w << " style=\"display:none\" data-show=\"" << html::Attr(show) << "\"";
  w << ">" << text << "</p>";
}

// Unlike Tip, a conditional callout starts visible, so it fits conditions that hold for the
// initial signals. The one in the fixed costs step does, since financing starts as cash.
void Callout(html::Writer& w, std::string_view title, std::string_view body, std::string_view show = {}) {
  w << "<div class=\"wiz-callout wiz-callout--info\"";
  if (!show.empty()) w << " data-show=\"" << html::Attr(show) << "\"";
  w << "><div class=\"wiz-callout-title\">ℹ️ " << title << "</div><div class=\"wiz-callout-body\">" << body
    << "</div></div>";
}

// Step panel N, shown only while wiz_step equals N.
void StepOpen(html::Writer& w, int n) {
  w << "<section class=\"wiz-step\" data-step=\"" << n << "\" data-show=\"$wiz_step === " << n << "\"";
  // Only the first panel matches the initial wiz_step of 1. Without the inline style the other
  // three would be visible until the script evaluates data-show.
  if (n != 1) w << " style=\"display:none\"";
  w << ">";
}

void Header(html::Writer& w, const i18n::Localizer& loc) {
  w << "<div class=\"form-header\"><div class=\"wiz-heading\"><h2 class=\"form-title\">"
    << loc.T("header.tco_estimator") << "</h2><p class=\"wiz-subtitle\">" << loc.T("wizard.subtitle")
    << "</p></div><button type=\"button\" class=\"btn btn--icon btn--close\" aria-label=\""
    << html::Attr(loc.T("wizard.nav.close")) << "\" data-on:click=\"" << html::Trusted(kCloseDialog)
    << "\">×</button></div>";
}

// The comparison is >=, so the steps already passed stay highlighted: at step 3 the pills 1, 2 and
// 3 are active. Steps count from 1 and kSteps from 0, hence n - 1. The loop bound, the list and
// the step panels must change together.
void Progress(html::Writer& w, const i18n::Localizer& loc) {
  static constexpr std::string_view kSteps[] = {"wizard.step.vehicle", "wizard.step.financing",
                                                "wizard.step.fixed_costs", "wizard.step.result"};
  w << "<div id=\"wiz-progress\" class=\"wiz-progress\">";
  for (int n = 1; n <= 4; n++) {
    if (n > 1) w << "<span class=\"wiz-step-connector\" aria-hidden=\"true\"></span>";
    w << "<span class=\"wiz-step-pill" << (n == 1 ? " wiz-step-pill--active" : "")
      << "\" data-class=\"{'wiz-step-pill--active': $wiz_step >= " << n << "}\">" << n << " "
      << loc.T(kSteps[n - 1]) << "</span>";
  }
  w << "</div>";
}

// Writes step 1 in two sections, the vehicle and its use. The option values of the drivetrain are
// what the signal holds, so "elektro" must stay equal to the literal compared further down, and
// "benzin" to the initial signal.
void VehicleStep(html::Writer& w, const i18n::Localizer& loc) {
  StepOpen(w, 1);
  SectionOpen(w, loc.T("wizard.vehicle.title"));
  w << "<div class=\"form-grid\">";
  TextField(w, loc.T("wizard.vehicle.make"), "wiz-make", "wiz_make", loc.T("wizard.vehicle.make_placeholder"));
  TextField(w, loc.T("wizard.vehicle.model"), "wiz-model", "wiz_model", loc.T("wizard.vehicle.model_placeholder"));
  NumberField(w, loc.T("wizard.vehicle.year"), "", {"wiz-year", "wiz_year", "", "1990", "2030", "2025"});
  // The odometer signal is created here when missing (see InitialSignals).
  w << "<div class=\"form-field\">";
  LabelFor(w, "wiz-current-km", loc.T("wizard.vehicle.current_km"), loc.T("wizard.vehicle.current_km_hint"));
  // The declaration stands before data-bind because attributes take effect in the order written:
  // the binding then finds the number 0 or the kept value, instead of creating the signal itself.
  w << "<input type=\"number\" class=\"form-input\" id=\"wiz-current-km\" step=\"5000\" min=\"0\" placeholder=\""
    << html::Attr(loc.T("wizard.vehicle.current_km_placeholder"))
    << "\" data-signals:wiz_current_km__ifmissing=\"0\" data-bind=\"wiz_current_km\"></div>";
  NumberField(w, loc.T("wizard.vehicle.new_price"), loc.T("wizard.vehicle.new_price_hint"),
              {"wiz-new-price", "wiz_new_price", "1000", "0", "", "45000"});
  w << "<div class=\"form-field\">";
  LabelFor(w, "wiz-fuel-type", loc.T("wizard.vehicle.drivetrain"), "");
  w << "<select class=\"form-input\" id=\"wiz-fuel-type\" data-bind=\"wiz_fuel_type\">"
    << "<option value=\"benzin\">" << loc.T("wizard.fuel.petrol") << "</option>"
    << "<option value=\"diesel\">" << loc.T("wizard.fuel.diesel") << "</option>"
    << "<option value=\"elektro\">" << loc.T("wizard.fuel.electric") << "</option>"
    << "<option value=\"hybrid\">" << loc.T("wizard.fuel.hybrid") << "</option>"
    << "<option value=\"lpg\">LPG</option></select></div>";
  w << "</div></div>";

  SectionOpen(w, loc.T("wizard.usage.title"));
  w << "<div class=\"form-grid\">";
  // An electric drivetrain changes only the unit of consumption and price; the signals stay.
  constexpr std::string_view kElectric = "$wiz_fuel_type === 'elektro'";
  // The fixed text "(L/100km)" is what shows before the script runs, and it fits the initial
  // petrol drivetrain.
  w << "<div class=\"form-field\"><label class=\"form-label\" for=\"wiz-fuel-l100km\">"
    << loc.T("wizard.usage.consumption") << " <span class=\"form-label-hint\" data-text=\""
    << html::Attr(std::string(kElectric) + " ? '(kWh/100km)' : '(L/100km)'") << "\">(L/100km)</span></label>";
  WriteNumberInput(w, {"wiz-fuel-l100km", "wiz_fuel_l100km", "0.1", "0", "", "7.0"});
  w << "</div>";
  // Both translations go into the expression, so the label can switch in the browser without
  // asking the server. Each text is quoted for JavaScript first, and the whole is then escaped for
  // the attribute.
  const std::string per_liter = loc.T("wizard.usage.price_per_liter");
  const std::string per_kwh = loc.T("wizard.usage.price_per_kwh");
  w << "<div class=\"form-field\"><label class=\"form-label\" for=\"wiz-fuel-price\" data-text=\""
    << html::Attr(std::string(kElectric) + " ? " + JSString(per_kwh) + " : " + JSString(per_liter)) << "\">"
    << per_liter << "</label>";
  WriteNumberInput(w, {"wiz-fuel-price", "wiz_fuel_price", "0.01", "0", "", "1.95"});
  w << "</div>";
  NumberField(w, loc.T("wizard.usage.km_per_year"), "", {"wiz-km-year", "wiz_km_year", "1000", "1000", "", "15000"});
  w << "</div>";
  Tip(w, loc.T("wizard.usage.tip"));
  w << "</div></section>";
}

// The browser's residual-value estimate after the planned holding period: a base rate by the new
// price (the purchase price without one), slowed by the wear of mileage (strict limits) or age
// (inclusive limits), compounded over the years and taken to the nearest 500. Advisory only.
constexpr std::string_view kResidualEstimate =
    "(() => {"
    " const P = Number($wiz_purchase_price) || 0;"
    " const Y = Number($wiz_years_planned) || 0;"
    " if (!P || !Y) return 0;"
    " const N = Number($wiz_new_price) || P;"
    " const rate = N < 30000 ? 0.12 : N < 80000 ? 0.14 : N < 120000 ? 0.16 : 0.18;"
    " const K = Number($wiz_current_km) || 0;"
    " const A = Number($wiz_year) ? new Date().getFullYear() - Number($wiz_year) : 0;"
    " const f = K > 170000 || A >= 14 ? 0.35 : K > 110000 || A >= 10 ? 0.55 : K > 50000 || A >= 5 ? 0.7 : 1;"
    " return Math.round(P * Math.pow(1 - rate * f, Y) / 500) * 500;"
    " })()";

// One choice of financing: value is what wiz_fin_type holds when it is picked, and the two ids are
// translation keys looked up when the card is written.
struct FinOption {
  std::string_view value;
  std::string_view icon;
  std::string_view name_id;
  std::string_view desc_id;
};

// Writes step 2: three radio cards and one block of fields for each. The cash block also hosts the
// computed signal wiz_residual_estimate, which its hint reads. number_locale is used only to
// format that estimate in the browser.
void FinancingStep(html::Writer& w, const i18n::Localizer& loc, std::string_view number_locale) {
  static constexpr FinOption kOptions[] = {
      {"cash", "banknote", "wizard.fin.cash", "wizard.fin.cash_desc"},
      {"leasing", "receipt", "wizard.fin.leasing", "wizard.fin.leasing_desc"},
      {"credit", "landmark", "wizard.fin.credit", "wizard.fin.credit_desc"},
  };
  StepOpen(w, 2);
  SectionOpen(w, loc.T("wizard.fin.title"));
  w << "<div class=\"wiz-fin-selector\">";
  for (const FinOption& o : kOptions) {
    // Must name the same type as the initial wiz_fin_type, because it sets both the highlighted
    // card and the checked radio in the markup.
    const bool initial = o.value == "cash";
    // The label wraps its radio, so a click anywhere on the card selects it. The shared name makes
    // the three radios exclude each other.
    w << "<label class=\"wiz-fin-option" << (initial ? " wiz-fin-option--active" : "")
      << "\" data-class=\"{'wiz-fin-option--active': $wiz_fin_type === '" << html::Attr(o.value)
      << "'}\"><input type=\"radio\" name=\"wiz-fin-type\" id=\"wiz-fin-" << html::Attr(o.value) << "\" value=\""
      << html::Attr(o.value) << "\"" << (initial ? " checked" : "") << " data-bind=\"wiz_fin_type\">"
      << "<span class=\"wiz-fin-icon\">";
    ui::IconClass(w, o.icon, "icon--lg");
    w << "</span><span class=\"wiz-fin-label\">" << loc.T(o.name_id) << "</span><span class=\"wiz-fin-desc\">"
      << loc.T(o.desc_id) << "</span></label>";
  }
  w << "</div></div>";

  // One block per financing type; all stay in the page, so switching keeps what was typed.
  w << "<div class=\"wiz-fin-block\" data-show=\"$wiz_fin_type === 'cash'\">"
    << "<div style=\"display:none\" data-computed:wiz_residual_estimate=\"" << html::Attr(kResidualEstimate)
    << "\"></div>";
  SectionOpen(w, loc.T("wizard.fin.cash"));
  w << "<div class=\"form-grid\">";
  NumberField(w, loc.T("wizard.cash.purchase_price"), "",
              {"wiz-purchase-price", "wiz_purchase_price", "500", "0", "", "35000"});
  NumberField(w, loc.T("wizard.cash.years_planned"), "",
              {"wiz-years-planned", "wiz_years_planned", "1", "1", "20", "5"});
  // Written by hand because the estimate hint belongs inside the same field, below the input.
  w << "<div class=\"form-field\">";
  LabelFor(w, "wiz-residual-value", loc.T("wizard.cash.residual_value"), "");
  WriteNumberInput(w, {"wiz-residual-value", "wiz_residual_value", "500", "0", "", "15000"});
  // Builds the hint in the browser from two translations, the years and the estimate. For a price
  // of 35000, no new price, 5 years, and a car under 5 years old with at most 50000 km, the rate
  // is 0.14 and the wear factor 1: 35000 * 0.86^5 is about 16465, which rounds to 16500.
  const std::string label_expr = JSString(loc.T("wizard.cash.estimate_after")) + " + ' ' + $wiz_years_planned + ' ' + " +
                                 JSString(loc.T("wizard.cash.estimate_years_suffix")) +
                                 " + ' ' + Number($wiz_residual_estimate).toLocaleString(" +
                                 JSString(number_locale) + ")";
  // The estimate is 0 while the price or the years are missing, so the hint stays hidden then. The
  // button copies the value once; later changes to the price or the years update the hint but not
  // the adopted residual value.
  w << "<div class=\"wiz-estimate-hint\" style=\"display:none\" data-show=\"$wiz_residual_estimate > 0\">"
    << "<span class=\"wiz-estimate-label\" data-text=\"" << html::Attr(label_expr) << "\"></span>"
    << "<button type=\"button\" class=\"btn btn--sm btn--ghost\" data-on:click=\"$wiz_residual_value = "
       "$wiz_residual_estimate\">↑ "
    << loc.T("wizard.cash.adopt") << "</button></div>";
  // Closes the residual value field and the grid; the section and the block stay open for the tip
  // that follows.
  w << "</div></div>";
  Tip(w, loc.T("wizard.cash.tip"));
  w << "</div></div>";

  // Starts hidden, as does the credit block, because the initial financing type is cash; the cash
  // block has no such style for the same reason.
  w << "<div class=\"wiz-fin-block\" style=\"display:none\" data-show=\"$wiz_fin_type === 'leasing'\">";
  SectionOpen(w, loc.T("wizard.fin.leasing"));
  w << "<div class=\"form-grid\">";
  NumberField(w, loc.T("wizard.leasing.rate"), "", {"wiz-leasing-rate", "wiz_leasing_rate", "50", "0", "", "650"});
  NumberField(w, loc.T("wizard.leasing.months"), "",
              {"wiz-leasing-months", "wiz_leasing_months", "12", "12", "60", "48"});
  w << "</div>";
  Callout(w, loc.T("wizard.leasing.callout_title"), loc.T("wizard.leasing.callout_body"));
  w << "</div></div>";

  w << "<div class=\"wiz-fin-block\" style=\"display:none\" data-show=\"$wiz_fin_type === 'credit'\">";
  SectionOpen(w, loc.T("wizard.fin.credit"));
  w << "<div class=\"form-grid\">";
  NumberField(w, loc.T("wizard.credit.price"), "", {"wiz-credit-price", "wiz_credit_price", "500", "0", "", "35000"});
  NumberField(w, loc.T("wizard.credit.down_payment"), "",
              {"wiz-credit-down", "wiz_credit_down", "500", "0", "", "10000"});
  NumberField(w, loc.T("wizard.credit.monthly_rate"), "",
              {"wiz-credit-monthly", "wiz_credit_monthly", "50", "0", "", "550"});
  // Shares its label with the leasing term but has its own signal and a longer range, up to 84
  // months instead of 60.
  NumberField(w, loc.T("wizard.leasing.months"), "",
              {"wiz-credit-months", "wiz_credit_months", "12", "12", "84", "60"});
  w << "</div>";
  Tip(w, loc.T("wizard.credit.tip"));
  w << "</div></div>";
  w << "</section>";
}

// Writes step 3. The financing type chosen in step 2 changes only the advice here: leasing shows
// the insurance hint and the leasing tip, the other types show the new-car callout, so tip and
// callout are never visible together.
void FixedCostsStep(html::Writer& w, const i18n::Localizer& loc) {
  constexpr std::string_view kLeasing = "$wiz_fin_type === 'leasing'";
  StepOpen(w, 3);
  SectionOpen(w, loc.T("wizard.fixed.title"));
  w << "<div class=\"form-grid\">";
  NumberField(w, loc.T("wizard.fixed.tax_year"), "", {"wiz-tax-year", "wiz_tax_year", "50", "0", "", "400"});
  w << "<div class=\"form-field\"><label class=\"form-label\" for=\"wiz-insurance-year\">"
    << loc.T("wizard.fixed.insurance_year") << " <span class=\"form-label-hint\" style=\"display:none\" data-show=\""
    << html::Attr(kLeasing) << "\">" << loc.T("wizard.fixed.insurance_leasing_hint") << "</span></label>";
  WriteNumberInput(w, {"wiz-insurance-year", "wiz_insurance_year", "100", "0", "", "2400"});
  w << "</div>";
  NumberField(w, loc.T("wizard.fixed.parking_month"), loc.T("wizard.fixed.parking_hint"),
              {"wiz-parking-month", "wiz_parking_month", "10", "0", "", "120"});
  w << "</div>";
  Tip(w, loc.T("wizard.fixed.leasing_tip"), kLeasing);
  Callout(w, loc.T("wizard.fixed.new_car_callout_title"), loc.T("wizard.fixed.new_car_callout_body"),
          "$wiz_fin_type !== 'leasing'");
  w << "</div></section>";
}

// With an empty show the button is always visible and initially_shown has no effect. Otherwise
// initially_shown must say whether the condition holds at step 1, or the button would flicker when
// the script starts.
void NavButton(html::Writer& w, std::string_view classes, std::string_view text, std::string_view show,
               std::string_view action, bool initially_shown) {
  w << "<button type=\"button\" class=\"" << html::Attr(classes) << "\"";
  if (!show.empty()) {
    if (!initially_shown) w << " style=\"display:none\"";
    w << " data-show=\"" << html::Attr(show) << "\"";
  }
  w << " data-on:click=\"" << html::Attr(action) << "\">" << text << "</button>";
}

// The conditions divide the buttons by step. Step 1 has cancel and next, step 2 adds back, step 3
// replaces next with estimate, and step 4 has back, cancel, refresh and close. Back is hidden at
// step 1 and next from step 3 on, so neither needs a limit of its own in its action.
void Navigation(html::Writer& w, const i18n::Localizer& loc) {
  // The assignments come before the post so that the request already carries wiz_override as
  // false. The step changes at once too, and the result panel is visible while the answer is on
  // its way. Refresh leaves out the step change because it is offered only on step 4.
  const std::string estimate = "$wiz_override = false; $wiz_step = 4; " + std::string(kEstimateAction);
  const std::string refresh = "$wiz_override = false; " + std::string(kEstimateAction);
  w << "<div class=\"form-actions wiz-actions\">";
  NavButton(w, "btn btn--secondary", "← " + loc.T("wizard.nav.back"), "$wiz_step > 1", "$wiz_step = $wiz_step - 1",
            false);
  NavButton(w, "btn btn--secondary", loc.T("common.cancel"), "", kCloseDialog, true);
  NavButton(w, "btn btn--primary", loc.T("wizard.nav.next") + " →", "$wiz_step < 3", "$wiz_step = $wiz_step + 1",
            true);
  NavButton(w, "btn btn--primary", loc.T("wizard.nav.estimate") + " →", "$wiz_step === 3", estimate, false);
  NavButton(w, "btn btn--secondary", "↺ " + loc.T("wizard.nav.refresh"), "$wiz_step === 4", refresh, false);
  NavButton(w, "btn btn--primary", loc.T("wizard.nav.close"), "$wiz_step === 4", kCloseDialog, false);
  w << "</div>";
}

}  // namespace

// Returns the locale tag for toLocaleString in the browser. "de-AT" becomes "de-CH", "EN_gb"
// becomes "en-US", and an empty code falls back to "de-CH". Lowering the case first lets the
// comparison with "en" work for any spelling.
std::string wizardNumberLocale(const http::Context& ctx) {
  // The language of the localizer alone, whatever region its code may carry.
  std::string lang = str::ToLower(i18n::FromCtx(ctx).Locale());
  if (auto cut = lang.find_first_of("-_"); cut != std::string::npos) lang.resize(cut);
  // Checked after the cut, so a code that begins with a separator and leaves nothing also falls
  // back to German.
  if (lang.empty()) lang = "de";
  if (lang == "en") return "en-US";
  return lang + "-CH";
}

// Writes the dialog from the outside in; the helpers share nothing but the writer, so the order of
// calls is the order on the page. If the empty result fails, its status is returned and the markup
// in w ends inside step 4, not as a complete dialog.
Status TCOWizardModal(html::Writer& w, const http::Context& ctx) {
  const i18n::Localizer loc = i18n::FromCtx(ctx);
  // A click on the dialog element itself is a click on the backdrop around the content.
  w << "<dialog id=\"tco-wizard-modal\" class=\"form-modal form-modal--wide\" aria-label=\""
    << html::Attr(loc.T("header.tco_estimator"))
    << "\" data-on:click=\"evt.target === el &amp;&amp; el.close()\"><div class=\"form-modal-content\">";
  Header(w, loc);
  Progress(w, loc);
  // The signals sit on an ancestor of the panels and the navigation, so they are declared before
  // the inputs inside bind to them.
  w << "<div id=\"wiz-form\" class=\"wiz-form\" data-signals=\"" << html::JSONAttr(InitialSignals())
    << "\"><div class=\"wiz-body\">";
  VehicleStep(w, loc);
  FinancingStep(w, loc, wizardNumberLocale(ctx));
  FixedCostsStep(w, loc);
  // The result panel is opened here rather than in a step function of its own, since its content
  // comes from WizardResultEmpty. The string after the call closes both the panel and the
  // scrolling body.
  StepOpen(w, 4);
  if (auto st = WizardResultEmpty(w, ctx); !st) return st;
  w << "</section></div>";
  // The navigation comes after the body but still inside wiz-form, so it stays in place whichever
  // panel shows.
  Navigation(w, loc);
  w << "</div></div>";
  // Opens the first dialog of this id in document order: the newest, since each opening is
  // inserted at the start of body.
  w << "<script>(() => { const d = document.getElementById('tco-wizard-modal');"
       " if (d && !d.open) d.showModal(); })()</script></dialog>";
  return Ok();
}

}  // namespace kamvoral::tco::components
