/*
 * Writes the HTML for recurring charges: a modal form that creates or edits one, and the table row
 * that shows one. In the form, chargeFormSignals supplies the values and the inputs pick them up
 * through data-bind, so the markup itself carries no current value. A null charge pointer means a
 * new charge throughout, and it decides the title, the starting values and the request that saving
 * sends. The row works without the form and takes its swatch colour from the cost pie's
 * categoryColorVar, so table and charts agree.
 */
#include "features/tco/components/charges.h"

#include <array>

#include "features/tco/components/cost_pie.h"
#include "features/tco/components/dialog_parts.h"
#include "internal/i18n/format.h"
#include "internal/i18n/labels.h"
#include "internal/i18n/localizer.h"
#include "internal/model/date.h"
#include "internal/model/vocab.h"
#include "internal/ui/icons.h"

namespace kamvoral::tco::components {

namespace {

// The array order is the order of the options on screen. Insurance comes first and is also the
// category chargeFormSignals gives a new charge.
constexpr std::array<std::string_view, 5> kCategories = {
    model::charge_category::kInsurance, model::charge_category::kTax, model::charge_category::kVignette,
    model::charge_category::kParkingFixed, model::charge_category::kOther};
// Shown in this order, longest period first. Year is also the preset of a new charge. A period
// added here also needs a factor in ChargeRow, or its yearly figure is the plain amount.
constexpr std::array<std::string_view, 4> kPeriods = {model::period::kYear, model::period::kQuarter,
                                                      model::period::kMonth, model::period::kWeek};

// An absent date becomes the empty string, the value a date input has when nothing is picked, so
// an open-ended charge shows an empty field.
std::string DateText(const std::optional<model::Date>& d) { return d ? model::FormatDate(*d) : ""; }

}  // namespace

// The keys must match the data-bind names in ChargeFormModal: a key renamed on one side alone
// leaves that input without its stored value.
std::string chargeFormSignals(const model::RecurringCharge* charge) {
  nlohmann::json s = nlohmann::json::object();
  if (charge) {
    s["amount"] = charge->Amount;
    s["category"] = charge->Category;
    s["end_date"] = DateText(charge->EndDate);
    s["period"] = charge->Period;
    s["start_date"] = DateText(charge->StartDate);
  } else {
    s["amount"] = "";
    s["category"] = model::charge_category::kInsurance;
    s["end_date"] = "";
    s["period"] = model::period::kYear;
    s["start_date"] = "";
  }
  return dialogSignals(s);
}

// The value attribute holds the untranslated key while the visible text is localized, so the bound
// signal stays the same in every language.
void chargeCategoryOptions(html::Writer& w, const http::Context& ctx) {
  for (std::string_view key : kCategories) {
    w << "<option value=\"" << html::Attr(key) << "\">" << i18n::CostCategoryLabel(ctx, key) << "</option>";
  }
}

// The vehicle id is read just for a new charge, because an existing one is addressed by its own
// ID.
Status ChargeFormModal(html::Writer& w, const http::Context& ctx, const model::RecurringCharge* charge,
                       std::string_view car_id) {
  const i18n::Localizer loc = i18n::FromCtx(ctx);
  const std::string optional = loc.T("cardetail.wartung.optional_hint");
  DialogOpen(w, {.id = "charge-form-modal",
                 .title = loc.T(charge ? "cardetail.charge.modal_edit_title" : "cardetail.charge.modal_new_title")});
  FormOpen(w, "charge-form", chargeFormSignals(charge), "");
  w << "<div class=\"form-section\"><div class=\"form-grid\"><div class=\"form-field\">";
  Label(w, "charge-category", loc.T("cardetail.charge.field.category"));
  w << "<select id=\"charge-category\" class=\"form-input\" data-bind=\"category\">";
  chargeCategoryOptions(w, ctx);
  w << "</select></div><div class=\"form-field\">";
  Label(w, "charge-amount", loc.T("table.th.amount"));
  w << "<input type=\"number\" id=\"charge-amount\" class=\"form-input\" data-bind=\"amount\" step=\"0.01\" min=\"0\" "
       "required placeholder=\""
    << html::Attr(loc.T("cardetail.charge.field.amount_placeholder")) << "\"></div><div class=\"form-field\">";
  Label(w, "charge-period", loc.T("cardetail.charge.field.period"));
  w << "<select id=\"charge-period\" class=\"form-input\" data-bind=\"period\">";
  for (std::string_view p : kPeriods) {
    w << "<option value=\"" << html::Attr(p) << "\">" << i18n::PeriodLabel(ctx, p) << "</option>";
  }
  w << "</select></div><div class=\"form-field\">";
  // Both labels are kept because they appear twice, over their inputs and again in the hint below,
  // which then names the fields exactly as they are labelled.
  const std::string start = loc.T("cardetail.charge.field.start");
  const std::string end = loc.T("cardetail.charge.field.end");
  Label(w, "charge-start", start, optional);
  w << "<input type=\"date\" id=\"charge-start\" class=\"form-input\" data-bind=\"start_date\"></div>"
       "<div class=\"form-field\">";
  Label(w, "charge-end", end, optional);
  w << "<input type=\"date\" id=\"charge-end\" class=\"form-input\" data-bind=\"end_date\"></div></div>"
       "<p class=\"form-hint\">"
    << loc.T("cardetail.charge.modal_hint_prefix") << " <strong>" << start << "/" << end << "</strong> "
    << loc.T("cardetail.charge.modal_hint_suffix") << "</p></div>";
  FormError(w, ctx);
  w << "<div class=\"form-actions\">";
  CancelButton(w, loc.T("common.cancel"));
  // Editing replaces the charge under its own path, for example /api/charges/c1, while creating
  // posts to the collection of the vehicle, for example /api/cars/v1/charges. The view is copied
  // into a std::string because it cannot be joined to a literal with +.
  if (charge) {
    SaveButton(w, loc.T("common.save"), "@put(" + jsLit("/api/charges/" + charge->ID) + ")");
  } else {
    SaveButton(w, loc.T("common.add"), "@post(" + jsLit("/api/cars/" + std::string(car_id) + "/charges") + ")");
  }
  w << "</div>";
  // Closed in reverse order of opening, form before dialog, with the same id that DialogOpen
  // received.
  FormClose(w);
  DialogClose(w, "charge-form-modal");
  return Ok();
}

// The case with both dates has to come first, since either of the single-date tests would also
// accept it and drop the other end.
std::string chargeRangeLabel(const http::Context& ctx, const model::RecurringCharge& charge) {
  const i18n::Localizer loc = i18n::FromCtx(ctx);
  const i18n::Formatter f = i18n::FormatterFromCtx(ctx);
  if (charge.StartDate && charge.EndDate) return f.Date(*charge.StartDate) + " \u2013 " + f.Date(*charge.EndDate);
  if (charge.StartDate) return loc.T("cardetail.charge.range.from") + " " + f.Date(*charge.StartDate);
  if (charge.EndDate) return loc.T("cardetail.charge.range.until") + " " + f.Date(*charge.EndDate);
  return loc.T("cardetail.charge.range.full");
}

void ChargeRow(html::Writer& w, const http::Context& ctx, const model::RecurringCharge& charge) {
  const i18n::Localizer loc = i18n::FromCtx(ctx);
  const i18n::Formatter f = i18n::FormatterFromCtx(ctx);
  // The full-year figure goes by the exact period key; the dates play no part.
  double factor = 1;
  // A monthly 12.50 gives 12.50 * 12 = 150 a year and a quarterly 90 gives 360. A yearly charge,
  // or a period key not matched here, keeps the factor 1.
  if (charge.Period == model::period::kWeek) factor = 52;
  if (charge.Period == model::period::kMonth) factor = 12;
  if (charge.Period == model::period::kQuarter) factor = 4;
  // The && stops at a declined confirmation, so the delete request is not sent. Two layers of
  // quoting apply: jsLit for the script literals here, then html::Attr when the whole expression
  // goes into the attribute.
  const std::string confirm = "confirm(" + jsLit(loc.T("cardetail.charge.delete_confirm")) + ") && @delete(" +
                              jsLit("/api/charges/" + charge.ID) + ")";
  // The amount is shown with two decimals as entered, the yearly figure with none, so a weekly
  // 10.40 reads 541 (540.80 rounded).
  w << "<tr id=\"charge-" << html::Attr(charge.ID) << "\" class=\"entry-row\"><td class=\"entry-category\">"
    << "<span class=\"charge-swatch\" style=\"background:" << html::Attr(categoryColorVar(charge.Category))
    << "\"></span>" << i18n::CostCategoryLabel(ctx, charge.Category) << "</td><td class=\"entry-amount\">"
    << f.Float(2, charge.Amount) << "</td><td class=\"entry-desc\">" << i18n::PeriodLabel(ctx, charge.Period)
    << "</td><td class=\"entry-date\">" << chargeRangeLabel(ctx, charge)
    << "</td><td class=\"entry-amount entry-amount--fixed\">" << f.Float(0, charge.Amount * factor)
    << "</td><td class=\"entry-actions entry-actions--view\"><button type=\"button\" class=\"btn btn--icon "
       "btn--primary\" title=\""
    << html::Attr(loc.T("common.edit")) << "\" data-on:click=\""
    << html::Attr("@post(" + jsLit("/api/charges/" + charge.ID + "/edit") + ")") << "\">";
  ui::Icon(w, "pencil");
  w << "</button><button type=\"button\" class=\"btn btn--icon btn--danger\" title=\""
    << html::Attr(loc.T("common.delete")) << "\" data-on:click=\"" << html::Attr(confirm) << "\">";
  ui::Icon(w, "trash-2");
  w << "</button></td></tr>";
}

}  // namespace kamvoral::tco::components
