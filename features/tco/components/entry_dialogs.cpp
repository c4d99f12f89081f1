/*
 * Renders the dialogs for adding a journal entry and for changing or deleting a stored one, as
 * HTML whose fields are bound to signals in the page. EntryNewModal and EntryDetailModal follow
 * one path: build the starting signals as JSON, open the dialog with them, write the core fields,
 * the tag block and the positions editor, then the buttons that send the request. They share a set
 * of signal names, so a data-bind here must match a key set in both newEntrySignals and
 * entryStoreData. Cost lines take a detour: a script turns the table rows into JSON text held in
 * one bound input.
 */
#include "features/tco/components/entry_dialogs.h"

#include <cmath>

#include "features/tco/components/dialog_parts.h"
#include "features/tco/components/local_clock.h"
#include "internal/i18n/format.h"
#include "internal/i18n/labels.h"
#include "internal/i18n/localizer.h"
#include "internal/json/writer.h"
#include "internal/model/json.h"
#include "internal/model/vocab.h"
#include "internal/ui/icons.h"

namespace kamvoral::tco::components {

namespace {

// The icon of a catalogue group.
std::string_view GroupIcon(std::string_view group) {
  // A group without a case of its own falls through to the wrench, so a new catalogue group still
  // gets an icon.
  if (group == "tyres") return "circle-dot";
  if (group == "brakes") return "disc";
  if (group == "engine") return "cog";
  if (group == "climate") return "air-vent";
  if (group == "electrical") return "zap";
  if (group == "suspension") return "move-vertical";
  return "wrench";
}

// The order here is the order of the options in the reason select. serviceTagBlock puts an empty
// option in front of them, which stands for no reason and matches the empty si_reason of a new
// entry.
constexpr std::string_view kReasons[] = {"wear", "age", "damage", "preventive", "seasonal", "recall", "mfk"};

// Keeps positions_json in step with the rows of the newest editor in the page. Loaded rows keep
// their catalogue items and reason, which the table does not show, so a scanned invoice loses
// neither when one of its lines is edited.
constexpr std::string_view kPositionsScript = R"JS((function () {
  function byId(id) { return document.getElementById(id); }
  function texts() {
    var el = byId('pos-i18n-store');
    if (!el || !el.value) return {};
    try { return JSON.parse(el.value) || {}; } catch (e) { return {}; }
  }
  function esc(s) {
    return String(s).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
  }
  function sync() {
    var body = byId('pos-tbody'), store = byId('pos-json-store');
    if (!body || !store) return;
    var list = [];
    body.querySelectorAll('tr.pos-row').forEach(function (tr) {
      var desc = tr.querySelector('.pos-desc').value.trim();
      var amount = parseFloat(tr.querySelector('.pos-amount').value);
      if (!isFinite(amount)) amount = 0;
      if (desc === '' && amount === 0) return;
      list.push({ description: desc, amount: amount, kind: tr.querySelector('.pos-kind').value,
        catalog_items: tr._catalogItems || [], reason: tr._reason || '' });
    });
    store.value = JSON.stringify(list);
    store.dispatchEvent(new Event('input', { bubbles: true }));
  }
  function addRow(p) {
    var body = byId('pos-tbody');
    if (!body) return;
    var t = texts(), kinds = Array.isArray(t.kinds) ? t.kinds : [];
    var kind = typeof p.kind === 'string' && p.kind !== '' ? p.kind : 'werkstatt';
    var amount = typeof p.amount === 'number' ? p.amount : 0;
    var tr = document.createElement('tr');
    tr.className = 'pos-row';
    tr._catalogItems = Array.isArray(p.catalog_items) ? p.catalog_items.slice() : [];
    tr._reason = typeof p.reason === 'string' ? p.reason : '';
    tr.innerHTML =
      '<td><input type="text" class="form-input pos-desc" style="min-width:12rem" placeholder="' +
      esc(t.descPlaceholder || '') + '" value="' + esc(typeof p.description === 'string' ? p.description : '') + '"></td>' +
      '<td class="ocr-lineitems-amount"><input type="number" class="form-input pos-amount" step="0.01" min="0" ' +
      'style="width:7rem" value="' + esc(amount) + '"></td>' +
      '<td class="ocr-lineitems-kind"><select class="form-input pos-kind">' +
      kinds.map(function (k) {
        return '<option value="' + esc(k.v) + '"' + (k.v === kind ? ' selected' : '') + '>' + esc(k.l) + '</option>';
      }).join('') + '</select></td>' +
      '<td><button type="button" class="btn btn--icon pos-remove" title="' + esc(t.removeTitle || '') + '">×</button></td>';
    tr.addEventListener('input', sync);
    tr.addEventListener('change', sync);
    tr.querySelector('.pos-remove').addEventListener('click', function () { tr.remove(); sync(); });
    body.appendChild(tr);
  }
  window.kamvoralSyncPositions = sync;
  window.kamvoralAddPositionRow = function () { addRow({}); sync(); };
  setTimeout(function () {
    var body = byId('pos-tbody'), store = byId('pos-json-store');
    if (!body || !store) return;
    var list = [];
    try { list = JSON.parse(store.value); } catch (e) { list = []; }
    if (!Array.isArray(list)) list = [];
    body.innerHTML = '';
    list.forEach(function (p) { if (p && typeof p === 'object') addRow(p); });
  }, 0);
})();)JS";

// The keys the entry commands read beyond the dialog's own: declared null, which removes them
// from the page's signals, so a scan review's lines or kept document, or an energy fill's
// fields, never travel with this dialog's save.
constexpr std::string_view kForeignKeys[] = {"batch_id", "distance", "ocr_store_source", "positions", "quantity",
                                             "source_id", "source_slot", "type", "unit"};

// Builds one boolean per item of the whole catalogue, not just of the items offered for the
// vehicle. Each checkbox bound to done.<key> therefore finds its signal, and a tag the entry
// carries stays true even when the tag block has no checkbox for it. A null entry gives false
// throughout; an entry tagged only with tires gives true for that key and false for the others.
nlohmann::json AllDone(const model::Entry* entry) {
  nlohmann::json done = nlohmann::json::object();
  for (const auto& item : model::Catalog()) {
    done[std::string(item.Key)] = entry != nullptr && entry->HasServiceItem(item.Key);
  }
  return done;
}

// Last step of both newEntrySignals and entryStoreData. The nulls are written after the dialog's
// values and would overwrite them, so no key of the dialog may appear in kForeignKeys: positions
// is listed there, positions_json must not be.
std::string Signals(nlohmann::json s) {
  for (std::string_view k : kForeignKeys) s[std::string(k)] = nullptr;
  return dialogSignals(s);
}

// Opens a field's div and leaves it open. The caller writes the label and the input and then the
// closing tag, which is why the literals after each input end in </div>.
void Field(html::Writer& w, bool full = false) {
  if (full) {
    w << "<div class=\"form-field form-field--full\">";
  } else {
    w << "<div class=\"form-field\">";
  }
}

}  // namespace

// No option is marked as selected because the select is bound to $art, and that signal decides
// which one shows.
void artOptions(html::Writer& w, const http::Context& ctx) {
  for (const std::string& key : model::EntryKinds()) {
    w << "<option value=\"" << html::Attr(key) << "\">" << i18n::KindLabel(ctx, key) << "</option>";
  }
}

// The id passed to Label must equal the id of the input that follows, and the data-bind name must
// be a key of the dialog's signals. The div of the grid opened here is closed by the last literal
// of the function, after the proceeds field.
void entryCoreFields(html::Writer& w, const http::Context& ctx) {
  const i18n::Localizer loc = i18n::FromCtx(ctx);
  w << "<div class=\"form-grid\">";
  Field(w);
  Label(w, "ed-date", loc.T("table.th.date"));
  w << "<input type=\"date\" id=\"ed-date\" class=\"form-input\" data-bind=\"date\" required></div>";
  Field(w);
  Label(w, "ed-km", loc.T("cardetail.batterie.field.km"));
  w << "<input type=\"number\" id=\"ed-km\" class=\"form-input\" data-bind=\"km\" min=\"0\"></div>";
  Field(w, true);
  Label(w, "ed-desc", loc.T("table.th.description"));
  w << "<input type=\"text\" id=\"ed-desc\" class=\"form-input\" data-bind=\"description\" required></div>";
  Field(w);
  Label(w, "ed-art", loc.T("table.th.kind"));
  w << "<select id=\"ed-art\" class=\"form-input\" data-bind=\"art\">";
  artOptions(w, ctx);
  w << "</select></div>";
  Field(w);
  Label(w, "ed-amount", loc.T("table.th.amount"));
  // The amount is entered without a sign (min is 0); whether it is money coming in is told by the
  // is_proceeds checkbox, which entryStoreData fills from the stored sign. The checkbox is hidden
  // for the kinds buy and sell. The expression sits directly in a double-quoted attribute, so its
  // && is written as &amp;&amp; and its strings use single quotes.
  w << "<input type=\"number\" id=\"ed-amount\" class=\"form-input\" data-bind=\"amount\" step=\"0.01\" min=\"0\" "
       "required></div>"
       "<div class=\"form-field form-field--full\" data-show=\"$art !== 'buy' &amp;&amp; $art !== 'sell'\">"
       "<label class=\"form-label form-label--inline\"><input type=\"checkbox\" data-bind=\"is_proceeds\"> <span>"
    << loc.T("cardetail.entry.proceeds_label") << "</span></label><span class=\"form-label-hint\">"
    << loc.T("cardetail.entry.proceeds_hint") << "</span></div></div>";
}

// Collects the items in one pass, looking up the group of each by name among those found so far.
// Items of the groups tyres, brakes, tyres give two groups: tyres with two items, then brakes with
// one. Items of a group need not be adjacent in the catalogue.
std::vector<catalogGroup> catalogGroupsFor(std::string_view drivetrain, std::string_view body_style) {
  const std::string_view cls =
      body_style == model::kCategoryMotorcycle ? model::vehicle_group::kMoto : model::vehicle_group::kCar;
  std::vector<catalogGroup> groups;
  for (const auto& item : model::CatalogForVehicle(cls, drivetrain)) {
    // The pointer is looked up anew for each item, because push_back on groups may move the
    // elements and leave an older pointer dangling. A name is added only when no group has it, so
    // at most one group matches and the loop needs no break.
    catalogGroup* g = nullptr;
    for (auto& existing : groups) {
      if (existing.Group == item.Group) g = &existing;
    }
    if (!g) {
      groups.push_back({std::string(item.Group), {}});
      // Taken after the push_back, so it points into the vector's current storage.
      g = &groups.back();
    }
    g->Items.push_back(item);
  }
  return groups;
}

// Two inputs of the tag block refer to this list by its id: the tyre set and the mounted set. A
// datalist only suggests, so other text can still be typed. The value of a preset is its
// translated text, not a key, so the wording of the current language is what ends up in the field.
void tyreSetPresetsDatalist(html::Writer& w, const http::Context& ctx) {
  const i18n::Localizer loc = i18n::FromCtx(ctx);
  w << "<datalist id=\"tyre-set-presets\">";
  for (std::string_view id : {"cardetail.entry.tyre_preset.summer", "cardetail.entry.tyre_preset.winter",
                              "cardetail.entry.tyre_preset.allseason", "cardetail.entry.tyre_preset.spike"}) {
    w << "<option value=\"" << html::Attr(loc.T(id)) << "\"></option>";
  }
  w << "<option value=\"Offroad\"></option><option value=\"Track\"></option></datalist>";
}

// Visibility is decided in the browser from $art and $done, so the markup is the same for a new
// and a stored entry and changes with the kind without a request. Only the vehicle's drivetrain
// and body style affect which checkboxes are written.
void serviceTagBlock(html::Writer& w, const http::Context& ctx, std::string_view drivetrain,
                     std::string_view body_style) {
  const i18n::Localizer loc = i18n::FromCtx(ctx);
  w << "<div class=\"form-section tag-block\" style=\"margin-top:1rem\" "
       "data-show=\"$art === 'werkstatt' || $art === 'tires'\"><div class=\"form-section-title\">";
  ui::Icon(w, "clipboard-list");
  w << "<span>" << loc.T("cardetail.entry.service_tag_title") << "</span></div>";
  for (const auto& g : catalogGroupsFor(drivetrain, body_style)) {
    w << "<div class=\"form-label tag-group-head\">";
    ui::Icon(w, GroupIcon(g.Group));
    w << "<span>" << i18n::GroupLabel(ctx, g.Group) << "</span></div><div class=\"tag-group\">";
    for (const auto& item : g.Items) {
      w << "<label class=\"tag-item\"";
      // An entry of kind tires always carries the tires tag.
      if (item.Key == model::item::kTires) w << " data-show=\"$art !== 'tires'\"";
      // The dot addresses a member of the done object that AllDone builds, so the item key must be
      // spelled the same in both places.
      w << "><input type=\"checkbox\" data-bind=\"done." << html::Attr(item.Key) << "\"> <span>"
        << i18n::ServiceItemLabel(ctx, item.Key) << "</span></label>";
    }
    w << "</div>";
  }
  // Tests the kind as well as the tag, because the tires checkbox is hidden for the kind tires and
  // may then be unticked. This and the $done.seasonal_swap test below spell out item keys as text,
  // so a key renamed in the catalogue must be renamed here too.
  const std::string_view tyre_show = "$done.tires || $art === 'tires'";
  w << "<div class=\"form-grid\" style=\"margin-top:0.75rem\"><div class=\"form-field\">"
       "<label class=\"form-label\" for=\"ed-reason\">";
  ui::Icon(w, "tag");
  w << "<span>" << loc.T("cardetail.entry.reason_label")
    << "</span></label><select id=\"ed-reason\" class=\"form-input\" data-bind=\"si_reason\"><option value=\"\">"
    << i18n::kNoLabel << "</option>";
  for (std::string_view r : kReasons) {
    w << "<option value=\"" << html::Attr(r) << "\">" << i18n::ReasonLabel(ctx, r) << "</option>";
  }
  w << "</select></div><div class=\"form-field\" data-show=\"" << html::Attr(tyre_show) << "\">";
  Label(w, "ed-tyre-set", loc.T("cardetail.entry.tyre_set_label"));
  w << "<input type=\"text\" id=\"ed-tyre-set\" class=\"form-input\" data-bind=\"tyre_set\" list=\"tyre-set-presets\" "
       "placeholder=\""
    << html::Attr(loc.T("cardetail.entry.tyre_set_placeholder")) << "\"></div><div class=\"form-field\" data-show=\""
    << html::Attr(tyre_show) << "\">";
  Label(w, "ed-tyre-dot", loc.T("cardetail.entry.tyre_dot_label"), loc.T("cardetail.entry.tyre_dot_hint"));
  // A text field rather than a number field, so that a leading zero as in 0318 is kept. The
  // inputmode only asks for a numeric keyboard, while maxlength limits typing to four characters.
  w << "<input type=\"text\" id=\"ed-tyre-dot\" class=\"form-input\" data-bind=\"tyre_dot\" maxlength=\"4\" "
       "inputmode=\"numeric\" placeholder=\"2418\"></div><div class=\"form-field\" data-show=\""
    << html::Attr(tyre_show) << "\">";
  Label(w, "ed-tyre-tread", loc.T("cardetail.entry.tyre_tread_label"), loc.T("cardetail.entry.tyre_tread_hint"));
  w << "<input type=\"number\" id=\"ed-tyre-tread\" class=\"form-input\" data-bind=\"tyre_tread\" min=\"0\" max=\"12\" "
       "step=\"0.5\" placeholder=\"8\"></div><div class=\"form-field\" data-show=\"$done.seasonal_swap\">";
  Label(w, "ed-swap-mounted", loc.T("cardetail.entry.swap_mounted_label"));
  w << "<input type=\"text\" id=\"ed-swap-mounted\" class=\"form-input\" data-bind=\"swap_mounted\" "
       "list=\"tyre-set-presets\" placeholder=\""
    << html::Attr(loc.T("cardetail.entry.tyre_preset.winter")) << "\"></div></div>";
  // Written inside the block whose inputs use it, so the list is there whenever they are.
  tyreSetPresetsDatalist(w, ctx);
  w << "</div>";
}

// Feeds the row template of kPositionsScript, which reads descPlaceholder, kinds and removeTitle
// by exactly these names. In each kind, v is the value stored with a position and l the text
// shown. If the script finds no readable JSON it goes on with an empty object, which leaves the
// kind select without options.
std::string positionEditorI18nJSON(const http::Context& ctx) {
  const i18n::Localizer loc = i18n::FromCtx(ctx);
  json::Writer j;
  j.BeginObject().Field("descPlaceholder", loc.T("table.th.description")).Key("kinds").BeginArray();
  for (const std::string& k : model::PositionKinds()) {
    j.BeginObject().Field("v", k).Field("l", i18n::CostCategoryLabel(ctx, k)).EndObject();
  }
  j.EndArray().Field("removeTitle", loc.T("cardetail.entry.positions.remove_title")).EndObject();
  return j.Str();
}

// The script fills the table from pos-json-store. Each edit or removal then collects the rows
// again, writes them back as JSON and fires an input event, which is how the bound signal learns
// of a value set by script. A row with no description and an amount of 0 is left out, so a row
// just added is not saved until something is entered. Loading alone does not write back, so an
// untouched table leaves positions_json as the server set it.
void positionsEditor(html::Writer& w, const http::Context& ctx) {
  const i18n::Localizer loc = i18n::FromCtx(ctx);
  // The ids in this markup are the ones the script looks up. The store is a text input hidden by
  // style, with tabindex -1 and aria-hidden to keep it out of keyboard order and away from screen
  // readers. The script comes last, after the elements it works on, and puts off its first read
  // with a timeout so that the binding can fill the store first.
  w << "<div class=\"form-section positions-editor\" style=\"margin-top:1rem\"><div class=\"form-section-title\">"
    << loc.T("cardetail.entry.positions_title")
    << "</div><input type=\"text\" id=\"pos-json-store\" data-bind=\"positions_json\" tabindex=\"-1\" "
       "aria-hidden=\"true\" autocomplete=\"off\" style=\"position:absolute;width:0;height:0;opacity:0;"
       "pointer-events:none;overflow:hidden;border:0;padding:0\">"
       "<input type=\"hidden\" id=\"pos-i18n-store\" value=\""
    << html::JSONAttr(positionEditorI18nJSON(ctx))
    << "\"><div class=\"positions-scroll\"><table class=\"ocr-lineitems-table\" id=\"pos-table\"><thead><tr><th>"
    << loc.T("table.th.description") << "</th><th class=\"ocr-lineitems-amount\">"
    << loc.T("cardetail.entry.positions.th_amount") << "</th><th class=\"ocr-lineitems-kind\">" << loc.T("table.th.kind")
    << "</th><th></th></tr></thead><tbody id=\"pos-tbody\"></tbody></table></div>"
       "<button type=\"button\" class=\"btn btn--secondary btn--sm\" data-on:click=\"kamvoralAddPositionRow()\">+ "
    << loc.T("cardetail.entry.positions.add_row") << "</button><script>" << html::Trusted(kPositionsScript)
    << "</script></div>";
}

// Sets the same thirteen keys as entryStoreData, since both dialogs use the same fields. A key set
// in only one of them could keep a value left in the page by the other dialog.
std::string newEntrySignals() {
  nlohmann::json s = nlohmann::json::object();
  s["amount"] = 0;
  s["art"] = model::category::kWerkstatt;
  s["date"] = "";
  s["description"] = "";
  s["done"] = AllDone(nullptr);
  s["is_proceeds"] = false;
  s["km"] = 0;
  // An empty list as JSON text, because the signal holds the string that the script parses, not an
  // array.
  s["positions_json"] = "[]";
  s["si_reason"] = "";
  s["swap_mounted"] = "";
  s["tyre_dot"] = "";
  s["tyre_set"] = "";
  s["tyre_tread"] = 0;
  return Signals(std::move(s));
}

std::string entryStoreData(const model::Entry& e) {
  nlohmann::json s = nlohmann::json::object();
  // Splits the stored sign into an amount and a flag for the form. An operating entry of -120
  // becomes amount 120 with is_proceeds true; one of 120 stays as it is with the flag false. A
  // negative amount in a category of another role keeps its sign, and the flag stays false.
  const bool proceeds = e.Amount < 0 && model::RoleOf(e.Category) == model::role::kOperating;
  s["amount"] = proceeds ? -e.Amount : e.Amount;
  s["is_proceeds"] = proceeds;
  s["art"] = e.Category;
  s["date"] = model::FormatDate(e.Date);
  s["description"] = e.Description;
  s["done"] = AllDone(&e);
  s["km"] = e.Km;
  // The form has one reason for the whole entry while each tag can carry its own, so the first one
  // that is not empty is shown. Tags with the reasons "", "wear" and "age" give "wear"; no reason
  // at all gives the empty option.
  std::string reason;
  for (const auto& t : e.ServiceItems) {
    if (!t.Reason.empty()) {
      reason = t.Reason;
      break;
    }
  }
  s["si_reason"] = reason;
  // Both lookups give null when the entry lacks the tag. The fields then start with the same empty
  // text and zero as in a new entry.
  const model::ServiceItemTag* tyres = e.ServiceItemTagFor(model::item::kTires);
  const model::ServiceItemTag* swap = e.ServiceItemTagFor(model::item::kSeasonalSwap);
  s["tyre_set"] = tyres ? tyres->Set : "";
  s["tyre_dot"] = tyres ? tyres->DOT : "";
  s["tyre_tread"] = tyres ? tyres->TreadMm : 0.0;
  s["swap_mounted"] = swap ? swap->Mounted : "";
  // The text "null", not a JSON null, which would remove the signal as Signals does with the
  // foreign keys. The script parses it, finds no array and shows an empty table; it becomes a list
  // as soon as a row is added or edited.
  s["positions_json"] = e.Positions.empty() ? std::string("null") : model::PositionsToJSON(e.Positions);
  return Signals(std::move(s));
}

// DialogOpen and DialogClose bracket the content and must stay paired. The drivetrain and body
// style serve only the tag block, and car_id only the address of the request.
Status EntryNewModal(html::Writer& w, const http::Context& ctx, std::string_view drivetrain,
                     std::string_view body_style, std::string_view car_id) {
  const i18n::Localizer loc = i18n::FromCtx(ctx);
  const std::string signals = newEntrySignals();
  DialogOpen(w, {.id = "entry-new-modal",
                 .icon = "notebook-pen",
                 .title = loc.T("cardetail.entry.modal_new_title"),
                 .signals = signals});
  w << "<div class=\"form-body\">";
  entryCoreFields(w, ctx);
  serviceTagBlock(w, ctx, drivetrain, body_style);
  positionsEditor(w, ctx);
  FormError(w, ctx);
  w << "<div class=\"form-actions\">";
  CancelButton(w, loc.T("common.cancel"));
  // The address passes through jsLit to become a quoted JavaScript string inside the action
  // expression.
  SaveButton(w, loc.T("common.add"), "@post(" + jsLit("/api/cars/" + std::string(car_id) + "/entries") + ")", "plus");
  w << "</div></div>";
  DialogClose(w, "entry-new-modal");
  return Ok();
}

// Takes no vehicle id, because a stored entry is addressed by its own id for both saving and
// deleting.
Status EntryDetailModal(html::Writer& w, const http::Context& ctx, const model::Entry& entry,
                        std::string_view drivetrain, std::string_view body_style) {
  const i18n::Localizer loc = i18n::FromCtx(ctx);
  const i18n::Formatter f = i18n::FormatterFromCtx(ctx);
  const std::string signals = entryStoreData(entry);
  DialogOpen(w, {.id = "entry-detail-modal", .title = loc.T("cardetail.entry.modal_edit_title"), .signals = signals});
  w << "<div class=\"form-body\">";
  entryCoreFields(w, ctx);
  // Shown as plain text with no binding, so it is not part of what the form edits. The offset is
  // asked for the moment of creation, not for now, so an entry made in summer keeps its summer
  // time when viewed in winter.
  w << "<p class=\"form-hint\" style=\"margin-top:0.5rem\">" << loc.T("cardetail.entry.created_label") << " "
    << f.DateTime(entry.CreatedAt, localUTCOffset(entry.CreatedAt)) << "</p>";
  serviceTagBlock(w, ctx, drivetrain, body_style);
  positionsEditor(w, ctx);
  FormError(w, ctx);
  const std::string url = jsLit("/api/entries/" + entry.ID);
  // The delete request sits inside the if, so it is sent only after the user confirms. The
  // question is translated text and goes through jsLit, so that a quote or apostrophe in it cannot
  // end the string early.
  const std::string remove = "if (confirm(" + jsLit(loc.T("cardetail.entry.delete_confirm")) + ")) { @delete(" + url + ") }";
  w << "<div class=\"form-actions form-actions--split\">";
  DeleteButton(w, loc.T("common.delete"), remove);
  w << "<div class=\"form-actions-right\">";
  CancelButton(w, loc.T("common.cancel"));
  SaveButton(w, loc.T("common.save"), "@put(" + url + ")");
  // Closes the right-hand button group, the action row and the form body, in that order, before
  // DialogClose ends the dialog.
  w << "</div></div></div>";
  DialogClose(w, "entry-detail-modal");
  return Ok();
}

}  // namespace kamvoral::tco::components
