/*
 * Draws the dialog for logging or editing one energy fill, and separately the summary of a
 * vehicle's energy costs. The journal travels as JSON in an attribute of the dialog, where the
 * inline script reads it to propose an odometer value when the date changes. The form's fields are
 * bound to signals filled on the server, and the private signal _srcPrice links the chosen
 * charging source to quantity and amount. Whether an entry is given decides the title, the
 * starting values and the request that is sent.
 */
#include "features/tco/components/energy_dialogs.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "features/tco/components/dialog_parts.h"
#include "features/tco/components/local_clock.h"
#include "internal/i18n/format.h"
#include "internal/i18n/labels.h"
#include "internal/i18n/localizer.h"
#include "internal/model/date.h"
#include "internal/model/vocab.h"

namespace kamvoral::tco::components {

namespace {

// The keys the entry commands read that a fill does not show.
constexpr std::string_view kForeignKeys[] = {"art",       "batch_id",     "done",         "is_proceeds",
                                             "ocr_store_source", "positions", "positions_json", "si_reason",
                                             "source_slot", "swap_mounted", "tyre_dot",     "tyre_set",
                                             "tyre_tread"};

// The odometer at a date, interpolated between the journal's points; defined once per page.
constexpr std::string_view kOdoAtScript =
    R"JS(if (typeof window.__kamOdoAt !== 'function') {
  window.__kamOdoAt = function (pointsText, dateText) {
    var pts;
    try { pts = JSON.parse(pointsText); } catch (e) { return null; }
    var t = Date.parse(dateText);
    if (!isFinite(t) || !Array.isArray(pts) || pts.length === 0) return null;
    if (t <= pts[0][0]) return pts[0][1];
    var last = pts[pts.length - 1];
    if (t >= last[0]) return last[1];
    for (var i = 1; i < pts.length; i++) {
      var b = pts[i];
      if (b[0] >= t) {
        var a = pts[i - 1];
        if (b[0] === t) return b[1];
        return Math.round(a[1] + (b[1] - a[1]) * (t - a[0]) / (b[0] - a[0]));
      }
    }
    return last[1];
  };
}
)JS";

}  // namespace

// The script compares these times with Date.parse of the date field, which reads a bare date as
// midnight UTC, so an entry of the chosen day matches exactly. Between points it interpolates:
// with 1000 km on day 0 and 2000 km on day 10, day 4 gives 1000 + 1000 * 4 / 10 = 1400. Before the
// first point or after the last it returns that point's km.
std::string odoPointsJSON(const std::vector<model::Entry>& entries) {
  std::vector<std::pair<std::int64_t, std::int64_t>> pts;
  pts.reserve(entries.size());
  // The cast comes before the multiplication because the product needs 64 bits: day 20000 is
  // already 1,728,000,000,000 ms.
  for (const auto& e : entries) pts.emplace_back(static_cast<std::int64_t>(e.Date.Days()) * 86'400'000, e.Km);
  // The script takes the first and last elements as the limits of the history and stops at the
  // first point not before the date, so the order must be ascending.
  std::sort(pts.begin(), pts.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out = "[";
  for (size_t i = 0; i < pts.size(); i++) {
    if (i) out += ",";
    out += fmt::format("[{},{}]", pts[i].first, pts[i].second);
  }
  return out + "]";
}

// With an entry the signals come from it and km_preset is ignored; without one the date is today
// and the description is that of a fuel fill. A missing quantity or distance becomes empty text,
// so that it is not sent as 0.
std::string energyFillSignals(const http::Context& ctx, const model::Entry* e, std::int64_t km_preset) {
  nlohmann::json s = nlohmann::json::object();
  // Starts at 0 even when the entry has a source, so changing the quantity of an old fill leaves
  // its amount alone until a source is picked again. Datastar by default keeps signals with a
  // leading underscore out of requests.
  s["_srcPrice"] = 0;
  s["type"] = "energy";
  if (e) {
    s["amount"] = e->Amount;
    s["date"] = model::FormatDate(e->Date);
    s["description"] = e->Description;
    s["distance"] = e->Distance ? numberText(*e->Distance) : "";
    s["km"] = e->Km;
    s["quantity"] = e->Quantity ? numberText(*e->Quantity) : "";
    s["source_id"] = e->SourceID.value_or("");
    // An entry without a unit counts as litres, so that the unit select has a value to show.
    s["unit"] = e->Unit.empty() ? std::string(model::unit::kLitre) : e->Unit;
  } else {
    s["amount"] = "";
    s["date"] = localToday();
    s["description"] = i18n::T(ctx, "cardetail.energy.desc_fill");
    s["distance"] = "";
    s["km"] = km_preset;
    s["quantity"] = "";
    s["source_id"] = "";
    s["unit"] = model::unit::kLitre;
  }
  // None of these keys is among those set above, so no value of the fill is lost. A further key
  // that the entry commands read and another dialog sets belongs in the list too.
  for (std::string_view k : kForeignKeys) s[std::string(k)] = nullptr;
  return dialogSignals(s);
}

Status EnergyFillModal(html::Writer& w, const http::Context& ctx, const EnergyFillArgs& a) {
  const i18n::Localizer loc = i18n::FromCtx(ctx);
  // Static empty lists let the references below bind to a lasting object when the caller passes
  // null, without copying the lists that are passed.
  static const std::vector<model::Entry> kNoEntries;
  static const std::vector<model::ChargeSource> kNoSources;
  const auto& entries = a.entries ? *a.entries : kNoEntries;
  const auto& sources = a.sources ? *a.sources : kNoSources;
  const std::string optional = loc.T("cardetail.wartung.optional_hint");
  const i18n::Formatter plain("en");  // prices in plain figures, a decimal point in every language

  // The start tag is written here because DialogOpen has no way to add data-odo-points. Its id
  // must match the one in the opening script at the end.
  w << "<dialog id=\"energy-fill-modal\" class=\"form-modal\" data-odo-points=\""
    << html::JSONAttr(odoPointsJSON(entries))
    << "\" data-on:click=\"if (evt.target === el) { el.close() }\"";
  SaveAnswerAttrs(w);
  w << "><div class=\"form-modal-content\">"
       "<div class=\"form-header\"><h2 class=\"form-title\">"
    << loc.T(a.entry ? "cardetail.energy.modal_edit_title" : "cardetail.energy.modal_new_title")
    << "</h2><button type=\"button\" class=\"btn btn--icon btn--close\" data-on:click=\"" << html::Trusted(kCloseDialog)
    << "\">×</button></div>";
  FormOpen(w, "energy-fill-form", energyFillSignals(ctx, a.entry, a.entry ? a.entry->Km : a.km_preset));
  w << "<div class=\"form-grid\"><div class=\"form-field\">";
  Label(w, "ef-date", loc.T("table.th.date"));
  // Each change of the date replaces the km, including a typed one. The function returns null when
  // there are no points or the date cannot be read, and then the km stays. Since this reacts to
  // changes only, the starting km is kept on opening.
  w << "<input type=\"date\" id=\"ef-date\" class=\"form-input\" data-bind=\"date\" required data-on:change=\""
       "var k = __kamOdoAt(el.closest('dialog').dataset.odoPoints, el.value); if (k !== null) { $km = k }\">"
       "</div><div class=\"form-field\">";
  Label(w, "ef-km", loc.T("cardetail.batterie.field.km"));
  w << "<input type=\"number\" id=\"ef-km\" class=\"form-input\" data-bind=\"km\" min=\"0\" required></div>"
       "<div class=\"form-field\">";
  Label(w, "ef-unit", loc.T("cardetail.energy.field.type"));
  // Switching the unit replaces the description, even one the user typed. Leaving kWh also clears
  // the source and its price; otherwise the quantity field would go on computing the amount of a
  // fuel fill from an electricity price.
  const std::string unit_switch = "$description = el.value === 'kWh' ? " +
                                  jsLit(loc.T("cardetail.energy.desc_charge")) + " : " +
                                  jsLit(loc.T("cardetail.energy.desc_fill")) +
                                  "; if (el.value !== 'kWh') { $source_id = ''; $_srcPrice = 0 }";
  // The expression is encoded twice: jsLit guards the catalogue texts inside the script literals,
  // Attr guards the whole expression inside the attribute.
  w << "<select id=\"ef-unit\" class=\"form-input\" data-bind=\"unit\" data-on:change=\"" << html::Attr(unit_switch)
    << "\"><option value=\"L\">" << loc.T("cardetail.energy.fuel_liter_option") << "</option><option value=\"kWh\">"
    << loc.T("cardetail.energy.electric_kwh_option") << "</option></select></div><div class=\"form-field\">";
  Label(w, "ef-amount", loc.T("cardetail.entry.positions.th_amount"));
  // Typing a quantity computes the amount only while a source price is set: 40 at 0.25 gives 10.
  // Without a price the typed amount stays. toFixed returns text, and the leading plus makes it a
  // number again.
  w << "<input type=\"number\" id=\"ef-amount\" class=\"form-input\" data-bind=\"amount\" step=\"0.01\" min=\"0\" "
       "required></div><div class=\"form-field\"><label class=\"form-label\" for=\"ef-quantity\">"
    << loc.T("cardetail.energy.field.quantity") << " (<span data-text=\"$unit\">L</span>)</label>"
    << "<input type=\"number\" id=\"ef-quantity\" class=\"form-input\" data-bind=\"quantity\" step=\"0.01\" min=\"0\" "
       "placeholder=\""
    << html::Attr(loc.T("cardetail.energy.field.quantity_placeholder"))
    << "\" data-on:input=\"if ($_srcPrice > 0) { $amount = +((Number(el.value) || 0) * $_srcPrice).toFixed(2) }\">"
       "</div><div class=\"form-field\">";
  Label(w, "ef-distance", loc.T("cardetail.energy.field.distance"), optional);
  w << "<input type=\"number\" id=\"ef-distance\" class=\"form-input\" data-bind=\"distance\" step=\"1\" min=\"0\" "
       "placeholder=\""
    << html::Attr(loc.T("cardetail.energy.field.distance_placeholder")) << "\"></div>";
  if (!sources.empty()) {
    w << "<div class=\"form-field form-field--full\" data-show=\"$unit === 'kWh'\">";
    Label(w, "ef-source", loc.T("cardetail.energy.field.source"), loc.T("cardetail.energy.field.source_hint"));
    // The price must be stored before the amount is computed from it. Choosing the manual option
    // sets the price to 0, which leaves the amount as it is and frees it from the quantity. The
    // ampersands are written as entities because this literal goes into the attribute as it
    // stands.
    w << "<select id=\"ef-source\" class=\"form-input\" data-bind=\"source_id\" data-on:change=\""
         "$_srcPrice = Number(el.selectedOptions[0] ? el.selectedOptions[0].dataset.price : 0) || 0; "
         "if ($_srcPrice > 0 &amp;&amp; $quantity) { $amount = +($quantity * $_srcPrice).toFixed(2) }\">"
         "<option value=\"\" data-price=\"0\">"
      << loc.T("cardetail.energy.source_manual_option") << "</option>";
    for (const auto& src : sources) {
      // The calculation uses four decimals while the label shows two, so 0.2765 reads as 0.28 but
      // is multiplied in full. The decimal point matters: Number() cannot read a decimal comma,
      // and the price would fall back to 0.
      w << "<option value=\"" << html::Attr(src.ID) << "\" data-price=\"" << plain.Float(4, src.ChfPerKwh)
        << "\">" << src.Label + " (" + plain.Float(2, src.ChfPerKwh) + " CHF/kWh)" << "</option>";
    }
    w << "</select></div>";
  }
  w << "<div class=\"form-field form-field--full\">";
  Label(w, "ef-desc", loc.T("table.th.description"));
  w << "<input type=\"text\" id=\"ef-desc\" class=\"form-input\" data-bind=\"description\" required></div></div>"
       "<p class=\"form-hint\">"
    << loc.T("cardetail.energy.modal_hint") << "</p>";
  FormError(w, ctx);
  w << "<div class=\"form-actions\">";
  CancelButton(w, loc.T("common.cancel"));
  if (a.entry) {
    // The literal already has its quotes, so it goes straight into both the delete and the put
    // expression. Declining the confirmation sends no request, and the dialog stays open.
    const std::string url = jsLit("/api/entries/" + a.entry->ID);
    DeleteButton(w, loc.T("common.delete"),
                 "if (confirm(" + jsLit(loc.T("cardetail.entry.delete_confirm")) + ")) { @delete(" + url + ") }");
    SaveButton(w, loc.T("common.save"), "@put(" + url + ")");
  } else {
    SaveButton(w, loc.T("cardetail.energy.submit_new"),
               "@post(" + jsLit("/api/cars/" + std::string(a.car_id) + "/entries") + ")");
  }
  w << "</div>";
  FormClose(w);
  // The script text must go out unescaped, or its comparison signs would no longer be code. The
  // function definition is guarded, so drawing the dialog again on the same page keeps the
  // existing one.
  w << "</div><script>" << html::Trusted(kOdoAtScript)
    << "document.getElementById('energy-fill-modal').showModal();</script></dialog>";
  return Ok();
}

// Streams are written in the order of the analysis, and each part appears only when its figure is
// above 0, so a stream without estimates shows no estimated part.
void EnergyFillSummary(html::Writer& w, const http::Context& ctx, const CarAnalysis& analysis) {
  const i18n::Localizer loc = i18n::FromCtx(ctx);
  // Plain figures in every language: no digit groups, a decimal point.
  const i18n::Formatter plain("en");
  for (const auto& s : analysis.EnergyStreams) {
    // Written as a negation so that a total that is not a number is skipped as well; a test for <=
    // 0 would let it through.
    if (!(s.Total > 0)) continue;
    w << "<p class=\"energy-split\"><span class=\"energy-split__label\">" << i18n::CostCategoryLabel(ctx, s.Category)
      << ":</span> <span class=\"energy-split__total\">CHF " << plain.Float(0, s.Total) << "</span>";
    if (s.Actual > 0) {
      w << " <span class=\"energy-split__part energy-split__part--actual\">"
        << loc.Tf("cardetail.energy.actual_amount", {{"Amount", plain.Float(0, s.Actual)}}) << "</span>";
    }
    if (s.Gap > 0) {
      w << " <span class=\"energy-split__part energy-split__part--est\">"
        << loc.Tf("cardetail.energy.estimated_amount", {{"Amount", plain.Float(0, s.Gap)}}) << "</span>";
    }
    if (s.MeasuredConsumption > 0) {
      w << " <span class=\"energy-split__cons\">"
        << loc.Tf("cardetail.energy.measured_consumption",
                  {{"Value", plain.Float(1, s.MeasuredConsumption)}, {"Unit", s.Unit}})
        << "</span>";
    }
    w << "</p>";
  }
  if (analysis.ChargeMix.empty()) return;
  w << "<p class=\"energy-split energy-split--mix\"><span class=\"energy-split__label\">"
    << loc.T("cardetail.energy.charge_mix_label") << "</span> ";
  for (const auto& m : analysis.ChargeMix) {
    // Each share is rounded on its own, so the figures need not add up to 100: three shares of
    // 33.3 show as 33% each.
    w << "<span class=\"energy-split__mixitem\">" << m.Label << " " << plain.Float(0, m.Pct) << "%</span>";
  }
  w << "</p>";
}

}  // namespace kamvoral::tco::components
