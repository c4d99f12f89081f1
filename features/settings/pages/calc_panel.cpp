/*
 * Writes the calculation form: sliders from a table, then selects and price inputs. The settings
 * go only to FormStart; the controls here carry the name of a signal through data-bind and no
 * value of their own. A key must therefore match its signal exactly, or the control loses its link
 * to the setting.
 */
#include <fmt/format.h>

#include "features/settings/pages/controls.h"
#include "features/settings/pages/panels.h"

namespace kamvoral::settings_feature::pages {

namespace {

// One row of the slider table. The limits are text because they go into the attributes as written,
// and expression has to read the same signal that key binds.
struct Slider {
  std::string_view id;
  std::string_view key;
  std::string_view min, max, step;
  std::string_view label_id, hint_id;
  std::string_view figure;      // the display signal beside the slider, never posted
  std::string_view expression;  // what it shows
};

constexpr Slider kSliders[] = {
    {"s-interest-rate", "imputed_interest_rate", "0", "0.10", "0.005", "settings.field.interest_rate.label",
     "settings.field.interest_rate.hint", "_interest_pct", "(Number($imputed_interest_rate)*100).toFixed(1) + ' %'"},
    {"s-depreciation-year1-drop", "depreciation_year1_drop", "0.05", "0.40", "0.005", "settings.field.dep_year1.label",
     "settings.field.dep_year1.hint", "_dep_year1_pct", "(Number($depreciation_year1_drop)*100).toFixed(1) + ' %'"},
    {"s-depreciation-annual-rate", "depreciation_annual_rate", "0.03", "0.25", "0.005",
     "settings.field.dep_annual.label", "settings.field.dep_annual.hint", "_dep_annual_pct",
     "(Number($depreciation_annual_rate)*100).toFixed(1) + ' %'"},
    {"s-depreciation-ev-factor", "depreciation_ev_factor", "1.0", "1.8", "0.05", "settings.field.ev_factor.label",
     "settings.field.ev_factor.hint", "_dep_ev", "'×' + Number($depreciation_ev_factor).toFixed(2)"},
};

// figure is used twice, as part of an attribute name that defines the computed signal and as the $
// reference that displays it. HTML lowercases attribute names, so it must be written in lower
// case.
void SliderField(html::Writer& w, const i18n::Localizer& loc, const Slider& s) {
  w << "<div class=\"form-field\"><label class=\"form-label\" for=\"" << html::Attr(s.id) << "\">"
    << loc.T(s.label_id) << " <span class=\"form-label-hint\">" << loc.T(s.hint_id)
    << "</span></label><div class=\"settings-slider\"><input type=\"range\" id=\"" << html::Attr(s.id)
    << "\" class=\"settings-slider__input\" min=\"" << html::Attr(s.min) << "\" max=\"" << html::Attr(s.max)
    << "\" step=\"" << html::Attr(s.step) << "\" data-bind=\"" << html::Attr(s.key)
    << "\"><span class=\"settings-slider__value\" data-computed:" << html::Attr(s.figure) << "=\""
    << html::Attr(s.expression) << "\" data-text=\"$" << html::Attr(s.figure) << "\"></span></div></div>";
}

void PriceInput(html::Writer& w, const i18n::Localizer& loc, std::string_view id, std::string_view key,
                std::string_view max, std::string_view placeholder, std::string_view label_id) {
  w << "<div class=\"form-field\">";
  Label(w, id, loc.T(label_id));
  w << "<input type=\"number\" id=\"" << html::Attr(id) << "\" class=\"form-input\" min=\"0\" max=\""
    << html::Attr(max) << "\" step=\"0.01\" placeholder=\"" << html::Attr(placeholder) << "\" data-bind=\""
    << html::Attr(key) << "\"></div>";
}

}  // namespace

void tcoCalcPanel(html::Writer& w, const http::Context& ctx, const Settings& settings) {
  const i18n::Localizer loc = i18n::FromCtx(ctx);
  FormStart(w, "settings-form-calc", settings);
  w << "<div class=\"form-section\"><h2 class=\"form-section-title\">" << loc.T("settings.section.tco_calc")
    << "</h2><div class=\"form-grid\">";
  // Fields appear in table order, so a new row in kSliders is all a further slider needs here.
  for (const Slider& s : kSliders) SliderField(w, loc, s);

  SelectField(w, "s-currency", "default_currency", loc.T("settings.field.currency.label"),
              {{"CHF", "CHF"}, {"EUR", "EUR"}, {"USD", "USD"}});
  w << "<div class=\"form-field\">";
  Label(w, "s-inflation-adjust", loc.T("settings.field.inflation_adjust.label"));
  // Built from the single parts so that the hint lands inside the same form-field div.
  Select(w, "s-inflation-adjust", "inflation_adjust", YesNo(loc));
  Hint(w, loc.T("settings.field.inflation_adjust.hint"));
  w << "</div>";

  // A grid nested in the form's grid keeps the two prices together; it closes before their shared
  // hint.
  w << "<div class=\"form-grid settings-wide\">";
  PriceInput(w, loc, "s-default-fuel-price", "default_fuel_price", "10", "1.85",
             "settings.field.default_fuel_price.label");
  PriceInput(w, loc, "s-default-elec-price", "default_electricity_price", "5", "0.30",
             "settings.field.default_elec_price.label");
  w << "</div><p class=\"form-hint settings-wide\">" << loc.T("settings.field.default_energy_price.hint") << "</p>";

  // The language names are the same in every language.
  SelectField(w, "s-locale", "locale", loc.T("settings.field.locale.label"),
              {{"de", "Deutsch"}, {"fr", "Français"}, {"it", "Italiano"}, {"en", "English"}});
  // Closes the outer grid and the section, leaving the actions outside them but still inside the
  // form.
  w << "</div></div>";
  settingsFormActions(w, ctx);
  w << "</form>";
}

}  // namespace kamvoral::settings_feature::pages
