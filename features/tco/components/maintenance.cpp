/*
 * Writes the HTML for planning a recurring service and for recording one as carried out. A signals
 * function builds the JSON a form starts from, the modal binds its inputs to those keys, and the
 * buttons carry the request that sends them back. The two must therefore agree on key names, which
 * nothing checks at compile time. Whether an interval is passed decides title, starting values,
 * buttons and target route together.
 */
#include "features/tco/components/maintenance.h"

#include "features/tco/components/dialog_parts.h"
#include "features/tco/components/local_clock.h"
#include "internal/i18n/labels.h"
#include "internal/i18n/localizer.h"
#include "internal/model/catalog.h"
#include "internal/model/date.h"
#include "internal/ui/icons.h"

namespace kamvoral::tco::components {

// The keys here are the data-bind names in ServiceIntervalModal; renaming one on one side leaves
// its input without a starting value. Both branches set the same five keys, so the form has the
// same shape for a new and a stored interval.
std::string intervalSignals(const model::ServiceInterval* iv) {
  nlohmann::json s = nlohmann::json::object();
  if (iv) {
    s["every_km"] = iv->EveryKm;
    s["every_months"] = iv->EveryMonths;
    s["item"] = iv->Item;
    // LastDate and LastKm are optional and are read only when set; a missing one becomes an empty
    // string, as in the branch for a new interval.
    s["last_date"] = iv->LastDate ? model::FormatDate(*iv->LastDate) : "";
    s["last_km"] = iv->LastKm ? numberText(*iv->LastKm) : "";
  } else {
    s["every_km"] = 15000;
    s["every_months"] = 12;
    // The starting item has to be one of the keys from model::ServiceItems(), as the select offers
    // just those as options.
    s["item"] = model::item::kOil;
    s["last_date"] = "";
    s["last_km"] = "";
  }
  return dialogSignals(s);
}

// A null iv means a new interval, and car_id is used just in that case, for the POST route. An
// existing interval is addressed by its own ID, so car_id plays no part in its update or deletion.
Status ServiceIntervalModal(html::Writer& w, const http::Context& ctx, const model::ServiceInterval* iv,
                            std::string_view car_id) {
  const i18n::Localizer loc = i18n::FromCtx(ctx);
  const std::string optional = loc.T("cardetail.wartung.optional_hint");
  DialogOpen(w, {.id = "interval-modal",
                 .title = loc.T(iv ? "cardetail.wartung.modal_edit_title" : "cardetail.wartung.add_title")});
  FormOpen(w, "interval-form", intervalSignals(iv));
  w << "<div class=\"form-grid\"><div class=\"form-field\">";
  Label(w, "iv-item", loc.T("cardetail.wartung.th_item"));
  w << "<select id=\"iv-item\" class=\"form-input\" data-bind=\"item\">";
  // The option's value is the catalogue key that the item signal holds, while the text is its
  // translated label. The request thus carries the same key whatever the page language.
  for (const std::string& key : model::ServiceItems()) {
    w << "<option value=\"" << html::Attr(key) << "\">" << i18n::ServiceItemLabel(ctx, key) << "</option>";
  }
  w << "</select></div><div class=\"form-field\"></div><div class=\"form-field\">";
  Label(w, "iv-km", loc.T("cardetail.wartung.field.every_km"), loc.T("cardetail.wartung.field.every_km_hint"));
  w << "<input type=\"number\" id=\"iv-km\" class=\"form-input\" data-bind=\"every_km\" min=\"0\" step=\"1000\">"
       "</div><div class=\"form-field\">";
  Label(w, "iv-months", loc.T("cardetail.wartung.field.every_months"),
        loc.T("cardetail.wartung.field.every_months_hint"));
  w << "<input type=\"number\" id=\"iv-months\" class=\"form-input\" data-bind=\"every_months\" min=\"0\" step=\"1\">"
       "</div><div class=\"form-field\">";
  Label(w, "iv-lastkm", loc.T("cardetail.wartung.field.last_km"), optional);
  w << "<input type=\"number\" id=\"iv-lastkm\" class=\"form-input\" data-bind=\"last_km\" min=\"0\" step=\"100\" "
       "placeholder=\""
    << html::Attr(loc.T("cardetail.wartung.field.last_km_placeholder")) << "\"></div><div class=\"form-field\">";
  Label(w, "iv-lastdate", loc.T("cardetail.wartung.field.last_date"), optional);
  w << "<input type=\"date\" id=\"iv-lastdate\" class=\"form-input\" data-bind=\"last_date\"></div></div>"
       "<p class=\"form-hint\" style=\"margin-top:0.75rem\">"
    << loc.T("cardetail.wartung.modal_hint") << "</p>";
  FormError(w, ctx);
  w << "<div class=\"form-actions\">";
  CancelButton(w, loc.T("common.cancel"));
  if (iv) {
    // url is already a script literal, quotes included, so it goes into both actions below without
    // another jsLit. For ID 7 both call /api/intervals/7, once with delete and once with put.
    const std::string url = jsLit("/api/intervals/" + iv->ID);
    DeleteButton(w, loc.T("common.delete"),
                 "if (confirm(" + jsLit(loc.T("cardetail.wartung.delete_confirm")) + ")) { @delete(" + url + ") }");
    SaveButton(w, loc.T("common.save"), "@put(" + url + ")");
  } else {
    // A new interval has no ID yet, so there is no delete button and the route names the vehicle
    // instead.
    SaveButton(w, loc.T("common.add"), "@post(" + jsLit("/api/cars/" + std::string(car_id) + "/intervals") + ")");
  }
  w << "</div>";
  FormClose(w);
  DialogClose(w, "interval-modal");
  return Ok();
}

// The edit button opens nothing by itself: it posts to the interval's /edit route and leaves the
// rest to the answer. The delete button works without the dialog.
void ServiceIntervalRowActions(html::Writer& w, const http::Context& ctx, std::string_view interval_id) {
  const i18n::Localizer loc = i18n::FromCtx(ctx);
  // Unlike in ServiceIntervalModal, this stays a plain path, because the edit action appends /edit
  // before jsLit turns it into a literal.
  const std::string url = "/api/intervals/" + std::string(interval_id);
  w << "<button type=\"button\" class=\"btn btn--icon btn--primary\" title=\"" << html::Attr(loc.T("common.edit"))
    << "\" data-on:click=\"" << html::Attr("@post(" + jsLit(url + "/edit") + ")") << "\">";
  ui::Icon(w, "pencil");
  // In the delete action && stops at a declined confirm, so the request goes out only after the
  // user agrees.
  w << "</button><button type=\"button\" class=\"btn btn--icon btn--danger\" title=\""
    << html::Attr(loc.T("common.delete")) << "\" data-on:click=\""
    << html::Attr("confirm(" + jsLit(loc.T("cardetail.wartung.delete_confirm")) + ") && @delete(" + jsLit(url) + ")")
    << "\">";
  ui::Icon(w, "trash-2");
  w << "</button>";
}

// Keys match the bindings in ServiceDoneModal, except description: that form has no input for it,
// so the text given here stays as it is unless script changes it.
std::string serviceDoneSignals(std::int64_t km, std::string_view description) {
  nlohmann::json s = nlohmann::json::object();
  s["amount"] = "";
  s["date"] = localToday();
  s["description"] = description;
  // A reading of 0 or below means none is known; the field then starts empty and shows its
  // placeholder instead of a misleading 0.
  s["km"] = km > 0 ? numberText(km) : "";
  return dialogSignals(s);
}

// The item's translated label serves twice, in the title and as the starting description, while
// the route gets the untranslated key. Only the date is marked required; reading and cost carry
// the optional hint.
Status ServiceDoneModal(html::Writer& w, const http::Context& ctx, std::string_view car_id, std::string_view item,
                        std::int64_t km) {
  const i18n::Localizer loc = i18n::FromCtx(ctx);
  const std::string label = i18n::ServiceItemLabel(ctx, item);
  const std::string optional = loc.T("cardetail.batterie.optional_hint");
  DialogOpen(w, {.id = "svc-done-modal",
                 .icon = "check-circle-2",
                 .title = loc.Tf("cardetail.svcdone.modal_title", {{"Item", label}})});
  FormOpen(w, "svc-done-form", serviceDoneSignals(km, label));
  w << "<div class=\"form-grid\"><div class=\"form-field\">";
  Label(w, "sd-date", loc.T("cardetail.batterie.field.date"));
  w << "<input type=\"date\" id=\"sd-date\" class=\"form-input\" data-bind=\"date\" required></div>"
       "<div class=\"form-field\">";
  Label(w, "sd-km", loc.T("cardetail.swap.km_label"), optional);
  w << "<input type=\"number\" id=\"sd-km\" class=\"form-input\" data-bind=\"km\" min=\"0\" placeholder=\""
    << html::Attr(loc.T("cardetail.batterie.field.km_placeholder")) << "\"></div><div class=\"form-field form-field--full\">";
  Label(w, "sd-cost", loc.T("cardetail.swap.cost_label"), optional);
  w << "<input type=\"number\" id=\"sd-cost\" class=\"form-input\" data-bind=\"amount\" min=\"0\" step=\"0.05\" "
       "placeholder=\"0.00\"></div></div><p class=\"form-hint\" style=\"margin-top:0.75rem\">"
    << loc.T("cardetail.svcdone.form_hint") << "</p>";
  FormError(w, ctx);
  w << "<div class=\"form-actions\">";
  CancelButton(w, loc.T("common.cancel"));
  // Vehicle and item are named by the path, not by form fields: car C1 and item oil would post to
  // /api/cars/C1/service/oil/done.
  SaveButton(w, loc.T("cardetail.svcdone.confirm"),
             "@post(" + jsLit("/api/cars/" + std::string(car_id) + "/service/" + std::string(item) + "/done") + ")",
             "check");
  w << "</div>";
  FormClose(w);
  DialogClose(w, "svc-done-modal");
  return Ok();
}

}  // namespace kamvoral::tco::components
