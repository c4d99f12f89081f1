/*
 * Writes the vehicle dialog as one run of HTML, from the start tag to the script that opens it.
 * CarFormModal settles the variant, then lets the tab bar, the five panel writers and the footer
 * append to the same writer in turn. CellOpen, SectionOpen and PanelOpen leave elements open that
 * their callers must close in reverse order. In the browser the form's signals hold the state:
 * inputs bind to them, and show expressions read them to hide cells, sections and panels. Data
 * meant for the script travels in hidden inputs that stand before it.
 */
#include "features/tco/components/car_form_modal.h"

#include <array>
#include <string>
#include <string_view>

#include "features/tco/components/dialog_parts.h"
#include "internal/ai/provider.h"
#include "internal/i18n/localizer.h"
#include "internal/model/vocab.h"
#include "internal/ui/ai_notice.h"

namespace kamvoral::tco::components {

namespace {

// The script spells this id out in its own literal and calls showModal on the element it finds, so
// a change here has to be made there too or the dialog never opens.
constexpr std::string_view kModalID = "car-form-modal";

// The 26 cantons in the order of their codes; the names come from the catalogue.
constexpr std::array<std::string_view, 26> kCantons = {"AG", "AI", "AR", "BE", "BL", "BS", "FR", "GE", "GL",
                                                       "GR", "JU", "LU", "NE", "NW", "OW", "SG", "SH", "SO",
                                                       "SZ", "TG", "TI", "UR", "VD", "VS", "ZG", "ZH"};

// One input cell of a tab's grid.
struct Input {
  // Also the target of the label's for attribute, so it has to be unique in the page.
  std::string_view id;
  // Name of the signal that holds the value. The script finds fields by this name when it marks
  // what a scan filled, so it has to agree with the names in the scan data.
  std::string_view bind;
  // C++ wants designated initialisers in declaration order, so moving a member here breaks the
  // calls below that name it.
  std::string label;
  std::string_view type = "number";
  // Goes out unescaped, so only fixed text from the code belongs here, not a value from a record.
  std::string_view attrs = {};  // bounds and step, written as they stand
  std::string placeholder = {};
  std::string hint = {};           // inside the label
  // Empty means the cell is always visible. A hidden cell stays in the page, and its input stays
  // bound.
  std::string_view show = {};      // the cell's data-show expression
  std::string_view on_input = {};  // a data-on:input expression
  bool full = false;
  bool required = false;
};

// Leaves the div open for the caller. The expression has to be escaped because it may hold
// characters with a meaning in HTML, as in "$drivetrain === 'phev' && $electric_range_km <= 0".
void CellOpen(html::Writer& w, std::string_view classes, std::string_view show) {
  w << "<div class=\"" << html::Attr(classes) << "\"";
  if (!show.empty()) w << " data-show=\"" << html::Attr(show) << "\"";
  w << ">";
}

// The star is only a sign for the reader; the required attribute itself is written by Field.
// Literals reach the writer as markup, whereas text and hint are string values that it escapes.
void FieldLabel(html::Writer& w, std::string_view for_id, std::string_view text, bool required,
                std::string_view hint) {
  w << "<label class=\"form-label\" for=\"" << html::Attr(for_id) << "\">" << text;
  if (required) w << " <span class=\"form-label-required\">*</span>";
  if (!hint.empty()) w << " <span class=\"form-label-hint\">" << hint << "</span>";
  w << "</label>";
}

// Writes a complete cell and closes it. Optional attributes are left out when their member is
// empty, so a field without a handler or placeholder carries no blank attribute.
void Field(html::Writer& w, const Input& f) {
  CellOpen(w, f.full ? "form-field form-field--full" : "form-field", f.show);
  FieldLabel(w, f.id, f.label, f.required, f.hint);
  w << "<input type=\"" << html::Attr(f.type) << "\" id=\"" << html::Attr(f.id) << "\" class=\"form-input\" data-bind=\""
    << html::Attr(f.bind) << "\"";
  // May hold several attributes with quotes of their own, which escaping would destroy, hence the
  // raw write.
  if (!f.attrs.empty()) w << " " << html::Trusted(f.attrs);
  if (f.required) w << " required";
  if (!f.placeholder.empty()) w << " placeholder=\"" << html::Attr(f.placeholder) << "\"";
  if (!f.on_input.empty()) w << " data-on:input=\"" << html::Attr(f.on_input) << "\"";
  w << "></div>";
}

// A select cell; options writes the <option> elements.
template <class Options>
void Select(html::Writer& w, std::string_view id, std::string_view bind, std::string_view label, Options options,
            std::string_view extra = {}, bool full = false) {
  // Runs options between the start and end tags, so the callback must write to this same writer.
  // There is no parameter for a show expression or for a hint inside the cell; selects that need
  // either are written out by hand in the panels.
  w << "<div class=\"" << (full ? "form-field form-field--full" : "form-field") << "\">";
  FieldLabel(w, id, label, false, {});
  w << "<select id=\"" << html::Attr(id) << "\" class=\"form-input\" data-bind=\"" << html::Attr(bind) << "\"";
  if (!extra.empty()) w << " " << html::Trusted(extra);
  w << ">";
  options();
  w << "</select></div>";
}

// The signal receives value while the user reads text, for instance "1" and "Euro 1".
void Option(html::Writer& w, std::string_view value, std::string_view text) {
  w << "<option value=\"" << html::Attr(value) << "\">" << text << "</option>";
}

// A tick box standing inside its label.
void Checkbox(html::Writer& w, std::string_view id, std::string_view bind, std::string_view label) {
  w << "<div class=\"form-field form-field--checkbox\"><label class=\"form-label form-label--checkbox\" for=\""
    << html::Attr(id) << "\"><input type=\"checkbox\" id=\"" << html::Attr(id) << "\" data-bind=\"" << html::Attr(bind)
    << "\"> <span>" << label << "</span></label></div>";
}

// A slider between its two end captions.
void Slider(html::Writer& w, std::string_view id, std::string_view bind, std::string_view low, std::string_view high) {
  // Writes neither cell nor label, so callers open both around it and give the label the same id.
  // The bound value runs from 0 at the low caption to 1 at the high one in steps of 0.05, which
  // makes 21 positions.
  w << "<div class=\"driving-style-slider\"><span class=\"form-label-hint\">" << low << "</span><input type=\"range\" id=\""
    << html::Attr(id) << "\" class=\"form-input\" data-bind=\"" << html::Attr(bind)
    << "\" min=\"0\" max=\"1\" step=\"0.05\"><span class=\"form-label-hint\">" << high << "</span></div>";
}

// Opens two divs, the section and the grid inside it, so a show expression hides the title
// together with the fields.
void SectionOpen(html::Writer& w, std::string_view title, std::string_view show = {}) {
  CellOpen(w, "form-section", show);
  w << "<h3 class=\"form-section-title\">" << title << "</h3><div class=\"form-grid\">";
}
// Ends the grid and then the section. A cell left open before this call would swallow one of the
// two end tags and shift the nesting of what follows.
void SectionClose(html::Writer& w) { w << "</div></div>"; }

// A panel only changes visibility, so values typed on one tab survive a switch to another. The key
// must equal one in kTabs, or no tab button could show the panel, and must be a plain word because
// it stands inside a quoted string of the expression. The caller closes the div.
void PanelOpen(html::Writer& w, std::string_view key) {
  w << "<div class=\"form-tab-panel\" role=\"tabpanel\" data-show=\"$form_tab === '" << html::Attr(key) << "'\">";
}

// The label is kept as a catalogue id and looked up when the bar is written, since this table is
// fixed at compile time while the language comes with the request.
struct Tab {
  std::string_view key;
  std::string_view label_id;
};
// Buttons appear in this order. Each key returns in one PanelOpen call below, so a new tab needs
// both an entry and a panel.
constexpr std::array<Tab, 5> kTabs = {{{"fahrzeug", "car_form.tab.vehicle"},
                                       {"stammdaten", "car_form.tab.stammdaten"},
                                       {"energie", "car_form.tab.energy"},
                                       {"kosten", "car_form.tab.costs"},
                                       {"termine", "car_form.tab.termine"}}};

void TabBar(html::Writer& w, const i18n::Localizer& loc) {
  w << "<div class=\"form-tabs\" role=\"tablist\">";
  for (const Tab& t : kTabs) {
    // One comparison drives both the active class and aria-selected, so the look of a tab and what
    // a screen reader announces stay in step.
    const std::string is = "$form_tab === '" + std::string(t.key) + "'";
    w << "<button type=\"button\" class=\"form-tab\" role=\"tab\" data-class:form-tab--active=\"" << html::Attr(is)
      << "\" data-attr:aria-selected=\"" << html::Attr(is) << "\" data-on:click=\""
      << html::Attr("$form_tab = '" + std::string(t.key) + "'") << "\">" << loc.T(t.label_id) << "</button>";
  }
  w << "</div>";
}

// Holds the only two fields of the form marked required, make and model. The vehicle group chosen
// here reaches into other tabs: its signal decides whether the commercial, fuel and driving
// profile sections and the mileage field are shown.
void VehiclePanel(html::Writer& w, const i18n::Localizer& loc) {
  PanelOpen(w, "fahrzeug");
  SectionOpen(w, loc.T("car_form.section.vehicle"));
  Field(w, {.id = "car-make", .bind = "make", .label = loc.T("car_form.field.make"), .type = "text",
            .placeholder = loc.T("car_form.field.make_placeholder"), .required = true});
  Field(w, {.id = "car-model", .bind = "model", .label = loc.T("car_form.field.model"), .type = "text",
            .placeholder = loc.T("car_form.field.model_placeholder"), .required = true});
  Field(w, {.id = "car-year", .bind = "model_year", .label = loc.T("car_form.field.year"),
            .attrs = "min=\"1900\" max=\"2100\"", .placeholder = "2020"});
  // A new group calls for another category list, so the change event runs the script's filler. The
  // option values are the keys it looks up in the body-style data; a group without an entry there
  // gets the list for car.
  Select(
      w, "car-vehicle-group", "vehicle_group", loc.T("car_form.field.vehicle_group"),
      [&] {
        Option(w, "car", loc.T("car_form.group.car"));
        Option(w, "moto", loc.T("vehicle.group.moto"));
        Option(w, "rv", loc.T("vehicle.group.rv"));
        Option(w, "trailer", loc.T("car_form.group.trailer"));
        Option(w, "truck", loc.T("car_form.group.truck"));
      },
      "data-on:change=\"window.kamvoralUpdateBodyStyles(el.value)\"");
  // Must start empty: the script takes a list without options as its first run and then uses the
  // category from the form's signals. On later runs it keeps the select's own value if the new
  // group offers it, and otherwise picks the first entry.
  Select(w, "car-category", "category", loc.T("car_form.field.category"), [] {});
  // Shared by gross weight and emission class, so the two cells come and go together.
  constexpr std::string_view kTruck = "$vehicle_group === 'truck'";
  Field(w, {.id = "car-gross-weight", .bind = "gross_weight_kg", .label = loc.T("car_form.field.gross_weight"),
            .attrs = "min=\"0\" step=\"100\"", .placeholder = loc.T("car_form.field.gross_weight_placeholder"),
            .show = kTruck});
  // Written out because Select has no parameter for a show expression.
  w << "<div class=\"form-field\" data-show=\"" << html::Attr(kTruck) << "\">";
  FieldLabel(w, "car-emission-class", loc.T("car_form.field.emission_class"), false, {});
  w << "<select id=\"car-emission-class\" class=\"form-input\" data-bind=\"emission_class\">";
  // Unknown is the value 0, and the loop adds 1 to 6, which makes seven options.
  Option(w, "0", loc.T("car_form.emission_unknown"));
  for (int i = 1; i <= 6; i++) {
    const std::string v = std::to_string(i);
    Option(w, v, "Euro " + v);
  }
  // The comparison is strict: a truck of 3500 kg gets no hint, one of 3501 kg does. The group is
  // tested as well because a weight typed earlier stays in its signal after the user switches to
  // another group.
  w << "</select></div><p class=\"form-hint form-field--full\" data-show=\""
    << html::Attr("$vehicle_group === 'truck' && $gross_weight_kg > 3500") << "\">" << loc.T("car_form.lsva_hint")
    << "</p>";
  SectionClose(w);
  w << "</div>";
}

// No field on this tab is marked required. The second section depends on the group chosen on the
// first tab.
void RegistrationPanel(html::Writer& w, const i18n::Localizer& loc) {
  const std::string optional = loc.T("car_form.optional_placeholder");
  PanelOpen(w, "stammdaten");
  SectionOpen(w, loc.T("car_form.section.stammdaten"));
  // The upper case is styling only; the input's value keeps the letters as they were typed.
  Field(w, {.id = "car-vin", .bind = "vin", .label = loc.T("car_form.field.vin"), .type = "text",
            .attrs = "maxlength=\"17\" style=\"text-transform:uppercase\" autocomplete=\"off\"",
            .placeholder = loc.T("car_form.field.vin_placeholder")});
  Field(w, {.id = "car-new-price", .bind = "new_price", .label = loc.T("car_form.field.new_price"),
            .attrs = "min=\"0\" step=\"1\"", .placeholder = optional});
  Field(w, {.id = "car-license-plate", .bind = "license_plate", .label = loc.T("car_form.field.license_plate"),
            .type = "text", .placeholder = loc.T("car_form.field.license_plate_placeholder")});
  Field(w, {.id = "car-nickname", .bind = "nickname", .label = loc.T("car_form.field.nickname"), .type = "text",
            .placeholder = loc.T("car_form.field.nickname_placeholder")});
  Field(w, {.id = "car-first-registration", .bind = "first_registration",
            .label = loc.T("car_form.field.first_registration"), .type = "date"});
  Field(w, {.id = "car-displacement", .bind = "displacement_ccm", .label = loc.T("car_form.field.displacement"),
            .attrs = "min=\"0\" step=\"1\"", .placeholder = optional});
  // Only kW is stored; PS is a client-side view of it. A value one field writes into the other
  // raises no input event there, so the two never chase each other.
  Field(w, {.id = "car-power", .bind = "power_kw", .label = loc.T("car_form.field.power"),
            .attrs = "min=\"0\" step=\"0.1\"", .placeholder = optional,
            .on_input = "$_power_ps = el.value ? String(Math.round(el.value * 1.3596216)) : ''"});
  // Typing 100 here gives 100 / 1.3596216 = 73.55, times 10 and rounded 735, so 73.5 kW, which
  // fits the step of 0.1 above. The pair does not round-trip: 74 kW shows as 101 PS, but 101 PS
  // typed here gives 74.3 kW. Clearing one field clears the other.
  Field(w, {.id = "car-power-ps", .bind = "_power_ps", .label = loc.T("car_form.field.power_ps"),
            .attrs = "min=\"0\" step=\"1\"", .placeholder = optional, .hint = loc.T("car_form.field.power_ps_hint"),
            .on_input = "$power_kw = el.value ? String(Math.round(el.value / 1.3596216 * 10) / 10) : ''"});
  Field(w, {.id = "car-kerb-weight", .bind = "kerb_weight_kg", .label = loc.T("car_form.field.kerb_weight"),
            .attrs = "min=\"0\" step=\"1\"", .placeholder = optional});
  Field(w, {.id = "car-seats", .bind = "seats", .label = loc.T("car_form.field.seats"), .attrs = "min=\"0\" step=\"1\"",
            .placeholder = optional});
  Field(w, {.id = "car-color", .bind = "color", .label = loc.T("car_form.field.color"), .type = "text",
            .placeholder = optional});
  Field(w, {.id = "car-stammnummer", .bind = "stammnummer", .label = loc.T("car_form.field.stammnummer"),
            .type = "text", .placeholder = optional});
  Field(w, {.id = "car-type-approval", .bind = "type_approval", .label = loc.T("car_form.field.type_approval"),
            .type = "text", .placeholder = optional});
  SectionClose(w);
  // A second grid in the same panel, not shown for car and moto. Hiding it leaves its inputs
  // bound.
  SectionOpen(w, loc.T("car_form.section.commercial"),
              "$vehicle_group === 'truck' || $vehicle_group === 'rv' || $vehicle_group === 'trailer'");
  Field(w, {.id = "car-payload", .bind = "payload_kg", .label = loc.T("car_form.field.payload"),
            .attrs = "min=\"0\" step=\"1\"", .placeholder = optional});
  Field(w, {.id = "car-trailer-load", .bind = "trailer_load_kg", .label = loc.T("car_form.field.trailer_load"),
            .attrs = "min=\"0\" step=\"1\"", .placeholder = optional});
  SectionClose(w);
  w << "</div>";
}

// The two rules overlap on purpose of the value, not by group: benzin shows the fuel fields only,
// elektro the electricity fields only, phev and the empty value for unknown show both, and
// wasserstoff shows neither.
void EnergyPanel(html::Writer& w, const i18n::Localizer& loc) {
  constexpr std::string_view kFuel = "$drivetrain !== 'elektro' && $drivetrain !== 'wasserstoff'";
  constexpr std::string_view kElectricity = "$drivetrain === 'elektro' || $drivetrain === 'phev' || $drivetrain === ''";
  PanelOpen(w, "energie");
  // Hides the drivetrain select along with the fields, so for a trailer the rules of the single
  // cells no longer matter.
  SectionOpen(w, loc.T("car_form.section.fuel"), "$vehicle_group !== 'trailer'");
  Select(
      w, "car-drivetrain", "drivetrain", loc.T("car_form.field.drivetrain"),
      [&] {
        Option(w, "", loc.T("car_form.drivetrain_unknown_option"));
        // The label takes no localizer, so drivetrain names read the same in every language of the
        // form.
        for (const std::string& d : model::Drivetrains()) Option(w, d, model::DrivetrainLabel(d));
      },
      {}, true);
  Field(w, {.id = "car-fuel-consumption", .bind = "fuel_consumption_l100km",
            .label = loc.T("car_form.field.fuel_consumption"), .attrs = "step=\"0.1\"", .placeholder = "8.0",
            .show = kFuel});
  Field(w, {.id = "car-fuel-price", .bind = "fuel_price_per_l", .label = loc.T("car_form.field.fuel_price"),
            .attrs = "step=\"0.01\"", .placeholder = "1.95", .show = kFuel});
  Field(w, {.id = "car-consumption-kwh", .bind = "consumption_kwh100km",
            .label = loc.T("car_form.field.consumption_kwh"), .attrs = "step=\"0.1\"", .placeholder = "18",
            .show = kElectricity});
  Field(w, {.id = "car-price-kwh", .bind = "price_per_kwh", .label = loc.T("car_form.field.price_kwh"),
            .attrs = "step=\"0.01\"", .placeholder = "0.25", .show = kElectricity});
  Field(w, {.id = "car-electric-range", .bind = "electric_range_km", .label = loc.T("car_form.field.electric_range"),
            .attrs = "step=\"1\" min=\"0\"", .placeholder = loc.T("car_form.field.electric_range_placeholder"),
            .hint = loc.T("car_form.field.electric_range_hint"), .show = "$drivetrain === 'phev'", .full = true});
  // The slider is the fallback for a plug-in hybrid without a known range. An empty range counts
  // as 0 in this comparison, so empty or 0 shows the slider and 50 hides it.
  CellOpen(w, "form-field form-field--full", "$drivetrain === 'phev' && $electric_range_km <= 0");
  FieldLabel(w, "car-electric-share", loc.T("car_form.field.electric_share"), false,
             loc.T("car_form.field.electric_share_hint"));
  Slider(w, "car-electric-share", "electric_share", loc.T("car_form.slider.never_charge"),
         loc.T("car_form.slider.always_full"));
  w << "</div>";
  SectionClose(w);
  w << "</div>";
}

// Purchase and fixed costs are asked for only when a vehicle is created. In the other variants
// their inputs are missing from the page, not merely hidden.
void CostsPanel(html::Writer& w, const i18n::Localizer& loc, bool is_new) {
  const std::string optional = loc.T("car_form.optional_placeholder");
  PanelOpen(w, "kosten");
  if (is_new) {
    SectionOpen(w, loc.T("car_form.section.purchase"));
    Field(w, {.id = "car-purchase-price", .bind = "purchase_price", .label = loc.T("car_form.field.purchase_price"),
              .attrs = "step=\"1\"", .placeholder = loc.T("car_form.field.purchase_price_placeholder")});
    Field(w, {.id = "car-purchase-km", .bind = "purchase_km", .label = loc.T("car_form.field.purchase_km"),
              .attrs = "step=\"1\" min=\"0\"", .placeholder = loc.T("car_form.field.purchase_km_placeholder")});
    Field(w, {.id = "car-purchase-date", .bind = "purchase_date", .label = loc.T("car_form.field.purchase_date"),
              .type = "date"});
    SectionClose(w);
    SectionOpen(w, loc.T("car_form.section.fixed_costs"));
    Field(w, {.id = "car-tax", .bind = "tax_per_year", .label = loc.T("car_form.field.tax"), .attrs = "step=\"1\"",
              .placeholder = "400"});
    Field(w, {.id = "car-insurance", .bind = "insurance_per_year", .label = loc.T("car_form.field.insurance"),
              .attrs = "step=\"1\"", .placeholder = "1100"});
    Field(w, {.id = "car-parking", .bind = "parking_month_chf", .label = loc.T("car_form.field.parking"),
              .attrs = "step=\"1\"", .placeholder = "0"});
    // Does the work of SectionClose in two steps: the first end tag closes the grid, so that the
    // hint stands below the fields but still inside the section.
    w << "</div><p class=\"form-hint\" style=\"margin-top:0.75rem\">" << loc.T("car_form.fixed_costs_hint")
      << "</p></div>";
  }
  // Written in every variant, unlike the two sections above.
  SectionOpen(w, loc.T("car_form.section.current_state"));
  Field(w, {.id = "car-km", .bind = "current_km", .label = loc.T("cardetail.batterie.field.km"),
            .attrs = "step=\"1\"", .placeholder = optional, .show = "$vehicle_group !== 'trailer'"});
  Field(w, {.id = "car-sell-price", .bind = "estimated_sell_price", .label = loc.T("car_form.field.sell_price"),
            .attrs = "step=\"1\"", .placeholder = optional});
  // The currency code serves as value and as visible text, so it needs no catalogue entry.
  Select(w, "car-currency", "currency", loc.T("car_form.field.currency"), [&] {
    for (std::string_view c : {"CHF", "EUR", "USD"}) Option(w, c, c);
  });
  // Written out because the hint belongs inside this cell, after the select, where Select leaves
  // no room for it.
  w << "<div class=\"form-field\">";
  FieldLabel(w, "car-depreciation-method", loc.T("car_form.field.depreciation_method"), false, {});
  w << "<select id=\"car-depreciation-method\" class=\"form-input\" data-bind=\"depreciation_method\">";
  Option(w, "manual", loc.T("car_form.depreciation.manual"));
  Option(w, "degressive", loc.T("car_form.depreciation.degressive"));
  // Ticking the collector box below hides the hint even while the degressive method stays
  // selected.
  w << "</select><p class=\"form-hint\" data-show=\""
    << html::Attr("$depreciation_method === 'degressive' && !$is_collector_vehicle") << "\">"
    << loc.T("car_form.depreciation_hint") << "</p></div>";
  Checkbox(w, "car-is-collector", "is_collector_vehicle", loc.T("car_form.field.is_collector"));
  SectionClose(w);
  w << "</div>";
}

void InspectionPanel(html::Writer& w, const i18n::Localizer& loc) {
  PanelOpen(w, "termine");
  SectionOpen(w, loc.T("car_form.section.mfk"));
  // The first option has an empty value, which lets the user take back a canton; with the 26 codes
  // that makes 27 options.
  Select(w, "car-mfk-canton", "mfk_canton", loc.T("car_form.field.mfk_canton"), [&] {
    Option(w, "", loc.T("car_form.canton.none"));
    for (std::string_view code : kCantons) {
      // The catalogue id is built from the code, so each entry of kCantons needs its own name
      // there: AG looks up "car_form.canton.AG" and reads "AG – Aargau" in German.
      Option(w, code, std::string(code) + " \u2013 " + loc.T("car_form.canton." + std::string(code)));
    }
  });
  Field(w, {.id = "car-mfk-last", .bind = "mfk_last_date", .label = loc.T("car_form.field.mfk_last"), .type = "date"});
  Field(w, {.id = "car-mfk-next", .bind = "mfk_next_due", .label = loc.T("car_form.field.mfk_next"), .type = "date",
            .hint = loc.T("car_form.field.mfk_next_hint")});
  Field(w, {.id = "car-mfk-convocation", .bind = "mfk_convocation_date", .label = loc.T("car_form.field.mfk_convocation"),
            .type = "date"});
  Checkbox(w, "car-is-historical", "is_historical", loc.T("car_form.field.is_historical"));
  SectionClose(w);
  // Opens after the inspection section has closed, as it has a rule of its own: a trailer shows
  // the inspection dates but no driving profile.
  SectionOpen(w, loc.T("car_form.section.driving_profile"), "$vehicle_group !== 'trailer'");
  w << "<div class=\"form-field form-field--full\">";
  FieldLabel(w, "car-driving-style", loc.T("car_form.field.driving_style"), false,
             loc.T("car_form.field.driving_style_hint"));
  Slider(w, "car-driving-style", "driving_style", loc.T("car_form.slider.city"), loc.T("car_form.slider.highway"));
  w << "</div>";
  SectionClose(w);
  w << "</div>";
}

// The button type keeps a click from submitting the form, so only the action runs. save_mark is
// for an action that sends a command and waits for its answer; buttons that merely flip a signal
// go without it.
void PlainButton(html::Writer& w, std::string_view classes, std::string_view action, std::string_view label,
                 bool save_mark = false) {
  w << "<button type=\"button\" class=\"" << html::Attr(classes) << "\"";
  if (save_mark) w << " " << html::Trusted(kDialogSaveMark);
  w << " data-on:click=\"" << html::Attr(action) << "\">" << label << "</button>";
}

// Without a scan there is one row, and car decides between saving and creating. The scanned branch
// does not look at car again: it needs the vehicle the scan stored, since both its commands
// address that record.
void Footer(html::Writer& w, const http::Context& ctx, const i18n::Localizer& loc, bool scanned, const model::Car* car) {
  // Quoted as a script literal so that it can be joined into an action: a vehicle with the ID
  // 01CAR ends in "@put('/api/cars/01CAR')", no vehicle in "@post('/api/cars')".
  const std::string url = jsLit(getCarFormURL(car));
  FormError(w, ctx);
  if (!scanned) {
    w << "<div class=\"form-actions\">";
    CancelButton(w, loc.T("common.cancel"));
    if (car) {
      SaveButton(w, loc.T("common.save"), "@put(" + url + ")");
    } else {
      SaveButton(w, loc.T("car_form.submit_new"), "@post(" + url + ")");
    }
    w << "</div>";
    return;
  }
  // Two rows share the signal scan_discard with opposite conditions, so exactly one is visible.
  // Cancel only switches to this row, and the vehicle stays until discard is pressed here.
  w << "<div class=\"form-actions scan-discard-confirm\" data-show=\"$scan_discard\"><p class=\"form-hint\">"
    << loc.T("car_form.scan.discard_confirm") << "</p>";
  // The scan has already stored the vehicle, so dropping it takes a delete command and not just a
  // closed dialog.
  PlainButton(w, "btn btn--secondary", "@delete(" + url + ")", loc.T("car_form.scan.discard"), true);
  PlainButton(w, "btn btn--primary", "$scan_discard = false", loc.T("car_form.scan.keep_editing"));
  w << "</div><div class=\"form-actions\" data-show=\"!$scan_discard\">";
  PlainButton(w, "btn btn--secondary", "$scan_discard = true", loc.T("common.cancel"));
  SaveButton(w, loc.T("common.save"), "@put(" + url + ")");
  w << "</div>";
}

// Opens the dialog, defines the body-style filler the group select calls, fills the category list
// once the fields show their signals, and marks the fields the scan filled or warned about.
constexpr std::string_view kScript = R"JS((() => {
  document.getElementById('car-form-modal').showModal();
  const styles = document.getElementById('car-form-body-styles');
  const BODY_STYLES = JSON.parse((styles && styles.value) || '{}');
  // The category as the form opened, from the form's own signals; later the list's choice.
  const form = document.getElementById('car-form');
  const opened = JSON.parse((form && form.dataset.signals) || '{}').category || '';
  window.kamvoralUpdateBodyStyles = (group) => {
    const sel = document.getElementById('car-category');
    if (!sel) return;
    const current = sel.options.length ? sel.value : opened;
    const list = BODY_STYLES[group] || BODY_STYLES.car || [];
    sel.replaceChildren(...list.map((s) => new Option(s.l, s.v)));
    sel.value = list.some((s) => s.v === current) ? current : list.length ? list[0].v : '';
    // As if the user had picked it: the binding hears the select's own events.
    sel.dispatchEvent(new Event('input', { bubbles: true }));
    sel.dispatchEvent(new Event('change', { bubbles: true }));
  };
  setTimeout(() => {
    const group = document.getElementById('car-vehicle-group');
    window.kamvoralUpdateBodyStyles(group ? group.value : '');
  }, 0);
  const scan = document.getElementById('car-form-scan');
  if (!scan) return;
  const marks = JSON.parse(scan.value || '{}');
  const field = (name) => document.querySelector('[data-bind="' + CSS.escape(name) + '"]');
  for (const name of marks.filled || []) field(name)?.classList.add('form-input--scan');
  for (const name of Object.keys(marks.warn || {})) {
    const el = field(name);
    if (!el) continue;
    el.classList.remove('form-input--scan');
    el.classList.add('form-input--warn');
  }
})();)JS";

}  // namespace

// car and scan may be null: no car means a new vehicle, and a missing scan only leaves out the
// notices. The body has no failure path of its own and ends with Ok.
Status CarFormModal(html::Writer& w, const http::Context& ctx, bool scanned, const model::Car* car,
                    const ScanContext* scan) {
  const i18n::Localizer loc = i18n::FromCtx(ctx);
  // scanned is tested first because a scanned vehicle also comes with a car and would otherwise be
  // titled as an edit.
  const char* title = scanned ? "car_form.scan.title" : car ? "car_form.modal_edit_title" : "car_form.modal_new_title";
  // No backdrop close: a click beside this long form must not lose it.
  w << "<dialog id=\"" << html::Attr(kModalID) << "\" class=\"form-modal\"";
  // Adds attributes to the dialog's start tag, which is still open here; the next write closes it.
  SaveAnswerAttrs(w);
  // Depending on the variant the action closes the dialog or, after a scan, sets scan_discard to
  // bring up the question in the footer.
  w << "><div class=\"form-modal-content\"><div class=\"form-header\"><h2 class=\"form-title\"><span>" << loc.T(title)
    << "</span></h2><button type=\"button\" class=\"btn btn--icon btn--close\" data-on:click=\""
    << html::Attr(carFormCloseAction(scanned)) << "\">×</button></div>";
  if (scanned) {
    w << "<div class=\"scan-hint\"><p class=\"form-hint\">" << loc.T("car_form.scan.hint") << "</p>";
    ui::AIDisclaimer(w, ctx, ui::kPurposeOCR, ai::StateFromCtx(ctx).Provider);
    w << "</div>";
    // A scan without notices writes no list at all, so no empty list element is left in the page.
    if (scan && !scan->Notices.empty()) {
      w << "<ul class=\"scan-notices\">";
      for (const ScanNotice& n : scan->Notices) w << "<li>" << n.Message << "</li>";
      w << "</ul>";
    }
  }
  // Puts the signals on the form as one JSON attribute. The script reads the same attribute to
  // learn which category the form opened with.
  FormOpen(w, "car-form", carFormSignals(car), "");
  TabBar(w, loc);
  VehiclePanel(w, loc);
  RegistrationPanel(w, loc);
  EnergyPanel(w, loc);
  // A scanned vehicle counts as existing here, so it gets no purchase or fixed-cost fields either.
  CostsPanel(w, loc, car == nullptr);
  InspectionPanel(w, loc);
  Footer(w, ctx, loc, scanned, car);
  FormClose(w);
  // Stands outside the form and has no binding, so it is no signal; it only hands the body styles
  // per group to the script.
  w << "</div><input type=\"hidden\" id=\"car-form-body-styles\" value=\"" << html::JSONAttr(carFormBodyStylesJSON(ctx))
    << "\">";
  // The script stops early when this input is missing, which is how the other variants skip the
  // marking. A field that is both filled and warned about ends up with the warning mark only.
  if (scanned) w << "<input type=\"hidden\" id=\"car-form-scan\" value=\"" << html::JSONAttr(carFormScanJSON(scan)) << "\">";
  // Has to come last: the script looks up the dialog, the form and the hidden inputs by id as soon
  // as it runs, so they must already be in the page.
  w << "<script>" << html::Trusted(kScript) << "</script></dialog>";
  return Ok();
}

}  // namespace kamvoral::tco::components
