/*
 * Draws the panel of charging sources as plain HTML form posts, without signals. For each source
 * it writes a row with an edit form and a separate delete form, both addressed by the source's ID,
 * and it ends with a blank form that adds a new one. The edit rows and the add row share the same
 * two input helpers and differ in whether they pass a value or a placeholder.
 */
#include "features/settings/pages/panels.h"
#include "internal/base/strings.h"
#include "internal/i18n/format.h"
#include "internal/i18n/localizer.h"

namespace kamvoral::settings_feature::pages {

namespace {

// The accessible name of the price field and the unit beside it are the same in every language.
constexpr std::string_view kPriceName = "CHF pro kWh";

// An empty value or placeholder leaves its attribute out, so one helper serves the stored rows
// (value, no placeholder) and the add row (placeholder, no value).
void LabelInput(html::Writer& w, const i18n::Localizer& loc, std::string_view value,
                std::string_view placeholder) {
  w << "<input type=\"text\" name=\"label\" class=\"form-input\"";
  if (!value.empty()) w << " value=\"" << html::Attr(value) << "\"";
  if (!placeholder.empty()) w << " placeholder=\"" << html::Attr(placeholder) << "\"";
  w << " required aria-label=\"" << html::Attr(loc.T("common.label_field")) << "\">";
}

void PriceInput(html::Writer& w, std::string_view value, std::string_view placeholder) {
  w << "<input type=\"number\" name=\"chf_per_kwh\" class=\"form-input charge-source-price\" step=\"0.01\" "
       "min=\"0\" required";
  if (!value.empty()) w << " value=\"" << html::Attr(value) << "\"";
  if (!placeholder.empty()) w << " placeholder=\"" << html::Attr(placeholder) << "\"";
  w << " aria-label=\"" << html::Attr(kPriceName) << "\"><span class=\"charge-source-unit\">CHF/kWh</span>";
}

}  // namespace

// Always two decimals, matching the input's step of 0.01: 0.6 becomes "0.60" and 0 becomes "0.00".
std::string PriceField(double chf_per_kwh) { return i18n::Formatter::Float(2, chf_per_kwh); }

void chargeSourcesPanel(html::Writer& w, const http::Context& ctx,
                        const std::vector<model::ChargeSource>& sources) {
  const i18n::Localizer loc = i18n::FromCtx(ctx);
  w << "<div class=\"form-section\" style=\"max-width:640px\"><h2 class=\"form-section-title\">"
    << loc.T("settings.section.charge_sources") << "</h2><p class=\"form-hint\">"
    << loc.T("settings.charge_sources.hint") << "</p><div class=\"charge-source-list\">";
  const std::string del = loc.T("common.delete");
  for (const model::ChargeSource& s : sources) {
    // The ID is encoded twice for two layers: percent-encoding keeps it one path segment, and
    // html::Attr later fits the whole path into the quoted attribute.
    const std::string path = "/api/charge-sources/" + str::PercentEncode(s.ID);
    w << "<div class=\"charge-source-row\"><form class=\"charge-source-edit\" method=\"post\" action=\""
      << html::Attr(path) << "\">";
    LabelInput(w, loc, s.Label, "");
    PriceInput(w, PriceField(s.ChfPerKwh), "");
    // The edit form closes before the delete form opens, because HTML forms cannot nest.
    w << "<button type=\"submit\" class=\"btn btn--secondary\">" << loc.T("common.save")
      << "</button></form><form method=\"post\" action=\"" << html::Attr(path + "/delete")
      << "\"><button type=\"submit\" class=\"charge-source-del\" title=\"" << html::Attr(del) << "\" aria-label=\""
      << html::Attr(del) << "\">×</button></form></div>";
  }
  w << "<form class=\"charge-source-row charge-source-edit\" method=\"post\" action=\"/api/charge-sources\">";
  LabelInput(w, loc, "", loc.T("settings.charge_sources.new_placeholder"));
  PriceInput(w, "", "0.00");
  w << "<button type=\"submit\" class=\"btn btn--primary\">" << loc.T("common.add") << "</button></form></div></div>";
}

}  // namespace kamvoral::settings_feature::pages
