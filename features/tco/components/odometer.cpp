/*
 * Builds the odometer dialog of a vehicle as HTML, prefilled with the last known reading. The
 * value lives in the signal km: odometerSignals sets its start, the number field is bound to it,
 * and the warning below the field watches it in the browser. The frame comes from the shared
 * Dialog, which gets the fields and the buttons as two callbacks.
 */
#include "features/tco/components/odometer.h"

#include "features/tco/components/dialog.h"
#include "internal/i18n/format.h"
#include "internal/i18n/localizer.h"
#include "internal/ui/icons.h"

namespace kamvoral::tco::components {

std::string odometerSignals(std::int64_t last_km) {
  nlohmann::json s = nlohmann::json::object();
  // Text, as the field holds it: "" (an empty field) when no reading is known.
  s["km"] = last_km > 0 ? std::to_string(last_km) : std::string();
  return dialogSignals(s);
}

Status OdometerModal(html::Writer& w, const http::Context& ctx, std::string_view car_id, std::int64_t last_km) {
  const i18n::Localizer loc = i18n::FromCtx(ctx);
  DialogFrame f{"odo-modal", "odo-form", "gauge", loc.T("cardetail.odometer.modal_title"), odometerSignals(last_km)};
  // Both callbacks capture by reference, so they may run only while this function is still active.
  auto fields = [&](html::Writer& w, const http::Context& ctx) -> Status {
    w << "<div class=\"form-grid\"><div class=\"form-field form-field--full\"><label class=\"form-label\" "
         "for=\"odo-km\">"
      << loc.T("cardetail.odometer.km_label")
      << "</label><input type=\"number\" id=\"odo-km\" class=\"form-input\" data-bind=\"km\" min=\"0\" step=\"100\" "
         "required>";
    if (last_km > 0) {
      w << "<span class=\"form-label-hint\">"
        << loc.Tf("cardetail.odometer.last_known", {{"Km", i18n::FormatterFromCtx(ctx).Int(last_km)}}) << "</span>";
    }
    // With a last reading of 84200, entries from 1 to 84199 show the warning. Without one the
    // bound is 0, and since no number is both above and below 0 the text stays hidden.
    w << "</div></div><p class=\"form-hint\" data-show=\"$km > 0 &amp;&amp; $km < " << (last_km > 0 ? last_km : 0)
      << "\" style=\"margin-top:0.5rem;color:var(--clr-warn,#b45309)\">";
    ui::Icon(w, "circle-alert");
    w << "<span>" << loc.T("cardetail.odometer.below_warning") << "</span></p>";
    return Ok();
  };
  auto actions = [&](html::Writer& w, const http::Context& ctx) -> Status {
    CancelAndSave(w, ctx, "check", loc.T("common.save"), "@post('/api/cars/" + jsStr(car_id) + "/odometer')");
    return Ok();
  };
  return Dialog(w, ctx, f, fields, actions);
}

}  // namespace kamvoral::tco::components
