/*
 * Renders the dialog that records a change of wheel sets. The chosen set lives in one browser
 * signal, swap_mounted, which the set buttons and the free text input both write and which the
 * save button reads. The server only fills in the starting values: the first set not mounted,
 * today's date, the latest odometer reading and a default description.
 */
#include "features/tco/components/tyre_swap.h"

#include "features/tco/components/dialog_parts.h"
#include "features/tco/components/entry_dialogs.h"
#include "features/tco/components/local_clock.h"
#include "internal/i18n/localizer.h"
#include "internal/ui/icons.h"

namespace kamvoral::tco::components {

// The order of the sets decides: for Winter (active), Summer, Spare (both inactive) it returns
// Summer. An empty result means no proposal, and the save button then starts disabled.
std::string defaultMounted(const std::vector<model::TyreSet>& sets) {
  for (const auto& s : sets) {
    if (!s.Active) return s.Label;
  }
  return "";
}

// The JSON object sorts its keys, so the output order is alphabetical whatever the order of
// assignment. A reading of 0 or below counts as unknown and leaves the field blank instead of
// proposing 0.
std::string tyreSwapSignals(std::int64_t km, std::string_view mounted, std::string_view description) {
  nlohmann::json s = nlohmann::json::object();
  s["amount"] = "";
  s["date"] = localToday();
  s["description"] = description;
  s["km"] = km > 0 ? numberText(km) : "";
  s["swap_mounted"] = mounted;
  return dialogSignals(s);
}

Status TyreSwapModal(html::Writer& w, const http::Context& ctx, std::string_view car_id, std::int64_t km,
                     const std::vector<model::TyreSet>& sets) {
  const i18n::Localizer loc = i18n::FromCtx(ctx);
  const std::string optional = loc.T("cardetail.batterie.optional_hint");
  DialogOpen(w, {.id = "swap-modal", .icon = "refresh-cw", .title = loc.T("cardetail.swap.modal_title")});
  FormOpen(w, "swap-form", tyreSwapSignals(km, defaultMounted(sets), loc.T("cardetail.swap.default_desc")));
  // A vehicle without sets gets no button row; the text input below still lets the user name one.
  if (!sets.empty()) {
    w << "<div class=\"swap-sets\"><div class=\"form-label\">" << loc.T("cardetail.swap.pick_set")
      << "</div><div class=\"swap-sets__row\">";
    for (const auto& s : sets) {
      // Two layers of escaping, in this order: the label first becomes a JavaScript literal, then
      // the whole expression is escaped for the attribute. The same literal serves the comparison
      // and the assignment, so a clicked button highlights itself.
      const std::string label = jsLit(s.Label);
      w << "<button type=\"button\" class=\"btn btn--sm btn--soft\" data-class:btn--primary=\""
        << html::Attr("$swap_mounted === " + label) << "\" data-on:click=\""
        << html::Attr("$swap_mounted = " + label) << "\">" << s.Label << "</button>";
    }
    w << "</div></div>";
  }
  w << "<div class=\"form-grid\"><div class=\"form-field form-field--full\">";
  Label(w, "sw-mounted", loc.T("cardetail.swap.mounted_label"));
  w << "<input type=\"text\" id=\"sw-mounted\" class=\"form-input\" data-bind=\"swap_mounted\" "
       "list=\"tyre-set-presets\" placeholder=\""
    << html::Attr(loc.T("cardetail.entry.tyre_preset.winter")) << "\" required></div><div class=\"form-field\">";
  Label(w, "sw-km", loc.T("cardetail.swap.km_label"), optional);
  w << "<input type=\"number\" id=\"sw-km\" class=\"form-input\" data-bind=\"km\" min=\"0\" placeholder=\""
    << html::Attr(loc.T("cardetail.batterie.field.km_placeholder")) << "\"></div><div class=\"form-field\">";
  Label(w, "sw-date", loc.T("cardetail.batterie.field.date"));
  w << "<input type=\"date\" id=\"sw-date\" class=\"form-input\" data-bind=\"date\" required></div>"
       "<div class=\"form-field\">";
  Label(w, "sw-cost", loc.T("cardetail.swap.cost_label"), optional);
  w << "<input type=\"number\" id=\"sw-cost\" class=\"form-input\" data-bind=\"amount\" min=\"0\" step=\"0.05\" "
       "placeholder=\"0.00\"></div></div>";
  tyreSetPresetsDatalist(w, ctx);
  w << "<p class=\"form-hint\">" << loc.T("cardetail.swap.form_hint") << "</p>";
  FormError(w, ctx);
  // The action row of the frame, with the save disabled while no set is chosen.
  w << "<div class=\"form-actions\">";
  CancelButton(w, loc.T("common.cancel"));
  // The id is joined into the path before the path is quoted, so the URL is one literal. An empty
  // swap_mounted is falsy in JavaScript, which is what keeps the button disabled until a set is
  // clicked or typed.
  SaveButton(w, loc.T("common.save"), "@post(" + jsLit("/api/cars/" + std::string(car_id) + "/swap") + ")", "check",
             " data-attr:disabled=\"!$swap_mounted\"");
  w << "</div>";
  FormClose(w);
  DialogClose(w, "swap-modal");
  return Ok();
}

}  // namespace kamvoral::tco::components
