/*
 * Writes the markup that adds and deletes battery readings. BatteryReadingModal hands Dialog a
 * frame holding the starting signals, plus one callback for the form fields and one for the
 * buttons. Each input is tied to a signal by its data-bind name, so these names have to match the
 * keys in batteryReadingSignals. The requests themselves are script expressions in the page, built
 * here as text around the car or reading id.
 */
#include "features/tco/components/battery.h"

#include "features/tco/components/dialog.h"
#include "internal/i18n/labels.h"
#include "internal/i18n/localizer.h"
#include "internal/model/vocab.h"
#include "internal/ui/icons.h"

namespace kamvoral::tco::components {

std::string batteryReadingSignals() {
  // The numbers start as empty text and not as 0, so an untouched field shows its placeholder
  // instead of a reading of 0. "dashboard" is preselected only if model::BatterySources lists it.
  return dialogSignals({{"date", ""}, {"km", ""}, {"note", ""}, {"soh_pct", ""}, {"source", "dashboard"}});
}

Status BatteryReadingModal(html::Writer& w, const http::Context& ctx, std::string_view car_id) {
  const i18n::Localizer loc = i18n::FromCtx(ctx);
  DialogFrame f{"battery-modal", "battery-form", "battery", loc.T("cardetail.batterie.modal_title"),
                batteryReadingSignals()};
  // Both callbacks capture locals by reference, loc and car_id among them, so they must not be
  // kept beyond this call.
  auto fields = [&](html::Writer& w, const http::Context& ctx) -> Status {
    const std::string optional = loc.T("cardetail.batterie.optional_hint");
    // With step 0.1 the browser accepts a state of health of 92.5 but not 92.55.
    w << "<div class=\"form-grid\"><div class=\"form-field\"><label class=\"form-label\" for=\"br-date\">"
      << loc.T("cardetail.batterie.field.date")
      << "</label><input type=\"date\" id=\"br-date\" class=\"form-input\" data-bind=\"date\" required></div>"
         "<div class=\"form-field\"><label class=\"form-label\" for=\"br-km\">"
      << loc.T("cardetail.batterie.field.km") << " <span class=\"form-label-hint\">" << optional
      << "</span></label><input type=\"number\" id=\"br-km\" class=\"form-input\" data-bind=\"km\" min=\"0\" "
         "placeholder=\""
      << loc.T("cardetail.batterie.field.km_placeholder")
      << "\"></div><div class=\"form-field\"><label class=\"form-label\" for=\"br-soh\">"
      << loc.T("cardetail.batterie.field.soh")
      << "</label><input type=\"number\" id=\"br-soh\" class=\"form-input\" data-bind=\"soh_pct\" min=\"0\" "
         "max=\"100\" step=\"0.1\" placeholder=\""
      << loc.T("cardetail.batterie.field.soh_placeholder")
      << "\" required></div><div class=\"form-field\"><label class=\"form-label\" for=\"br-source\">"
      << loc.T("cardetail.batterie.th_source")
      << "</label><select id=\"br-source\" class=\"form-input\" data-bind=\"source\">";
    // The option's value is the source code and only its label is translated, so the same value is
    // sent in every language.
    for (const auto& s : model::BatterySources()) {
      w << "<option value=\"" << html::Attr(s) << "\">" << i18n::BatterySourceLabel(ctx, s) << "</option>";
    }
    w << "</select></div><div class=\"form-field form-field--full\"><label class=\"form-label\" for=\"br-note\">"
      << loc.T("cardetail.batterie.field.note") << " <span class=\"form-label-hint\">" << optional
      << "</span></label><input type=\"text\" id=\"br-note\" class=\"form-input\" data-bind=\"note\" placeholder=\""
      << loc.T("cardetail.batterie.field.note_placeholder") << "\"></div></div><p class=\"form-hint\">"
      << loc.T("cardetail.batterie.form_hint") << "</p>";
    return Ok();
  };
  auto actions = [&](html::Writer& w, const http::Context& ctx) -> Status {
    CancelAndSave(w, ctx, "plus", loc.T("common.add"), "@post('/api/cars/" + jsStr(car_id) + "/battery')");
    return Ok();
  };
  return Dialog(w, ctx, f, fields, actions);
}

Status BatteryReadingRowActions(html::Writer& w, const http::Context& ctx, std::string_view reading_id) {
  // Two layers of escaping, in this order: jsStr for the text inside the single-quoted script
  // strings, then html::Attr for the whole expression as an attribute value. The browser undoes
  // the outer layer first. Without the inner one, an apostrophe in a translated question would end
  // the string early.
  const std::string action = "if (confirm('" + jsStr(i18n::T(ctx, "cardetail.batterie.delete_confirm")) +
                             "')) { @delete('/api/battery/" + jsStr(reading_id) + "') }";
  w << "<button type=\"button\" class=\"btn btn--icon btn--danger\" title=\"" << i18n::T(ctx, "common.delete")
    << "\" data-on:click=\"" << html::Attr(action) << "\">";
  ui::Icon(w, "trash-2");
  w << "</button>";
  return Ok();
}

}  // namespace kamvoral::tco::components
