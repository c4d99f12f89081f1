// The journal and energy tabs of a vehicle's page.
#include <algorithm>

#include "features/tco/components/dialog.h"
#include "features/tco/components/energy_dialogs.h"
#include "features/tco/pages/car_tabs.h"
#include "features/tco/pages/drop_zone.h"
#include "features/tco/pages/journal_rows.h"
#include "features/tco/pages/panel_parts.h"
#include "internal/ai/provider.h"
#include "internal/i18n/localizer.h"
#include "internal/ui/ai_notice.h"
#include "internal/ui/icons.h"

namespace kamvoral::tco::pages {

using components::jsStr;

namespace {

// Splits a vehicle's entries between the two tabs: the energy tab takes those for which this is
// true and the journal takes the rest, so an entry shows in exactly one of them. The comparison is
// exact, so a category spelled any other way lands in the journal.
bool IsFill(const model::Entry& e) { return e.Category == "fuel" || e.Category == "electricity"; }

// The action that posts the hidden form `form_id` as multipart data to `path`.
std::string FormPost(std::string_view path, std::string_view form_id) {
  // Neither argument is escaped here. Both land inside single-quoted script strings, so an id in
  // them must already have gone through jsStr, and the finished action still needs html::Attr
  // before it is put into an attribute.
  return "@post('" + std::string(path) + "', {contentType: 'form', selector: '#" + std::string(form_id) + "'})";
}

// Browsers use this list to filter the file picker; it does not check what is finally posted.
constexpr std::string_view kScanTypes = "image/jpeg,image/png,image/webp,image/heic,image/heif,application/pdf";

}  // namespace

// Copies the entries in the order of a.Entries without sorting them, so the journal shows whatever
// order the analysis holds.
std::vector<model::Entry> JournalEntries(const CarAnalysis& a) {
  std::vector<model::Entry> out;
  for (const auto& e : a.Entries) {
    if (!IsFill(e)) out.push_back(e);
  }
  return out;
}

// The complement of JournalEntries. The energy panel uses it just to learn whether there are
// fills; its table rows come from EnergyRows.
std::vector<model::Entry> EnergyFills(const CarAnalysis& a) {
  std::vector<model::Entry> out;
  for (const auto& e : a.Entries) {
    if (IsFill(e)) out.push_back(e);
  }
  return out;
}

// A row that fails ends the panel at once and its status is returned, so w then holds an
// unfinished section and the caller has to check the result.
Status carJournalPanel(html::Writer& w, const http::Context& ctx, const CarAnalysis& a) {
  const i18n::Localizer loc = i18n::FromCtx(ctx);
  const ai::State ai = ai::StateFromCtx(ctx);
  const std::string& id = a.Car.ID;
  // The id is needed in two forms: js_id inside script strings and the plain id, through
  // html::Attr, in element ids. An id inside an action passes through both escapes, script first
  // and attribute second.
  const std::string js_id = jsStr(id);
  const std::vector<model::Entry> entries = JournalEntries(a);
  // Passed twice below, once as the number to print and once to pick the singular or plural
  // wording.
  const auto count = static_cast<long long>(entries.size());
  const bool edit = a.CanEdit();

  w << "<section class=\"panel journal-panel\"";
  if (edit) dropZoneHostAttrs(w, DragFamily::Journal, id);
  w << ">";
  panelHeadOpen(w, loc.T("cardetail.tab.journal"), loc.Tf("fahrzeuge.entries_count", {{"Count", count}}, count));
  w << "<div class=\"journal-actions\">";
  headButton(w, "btn--soft", "plus", loc.T("cardetail.journal.add_entry_label"),
             loc.T("cardetail.journal.add_entry_title"), "@post('/api/cars/" + js_id + "/entries/new')");
  // The label stands in for the hidden file input, so a click on it opens the picker. The input's
  // data-indicator holds the ocr_ signal true while the upload runs, which swaps the label text.
  // All these places must build the name with the same signalCarId suffix, or the busy state would
  // not show.
  w << " <label for=\"scan-input-" << html::Attr(id) << "\" class=\"btn btn--sm btn--secondary\" title=\""
    << html::Attr(loc.T("cardetail.journal.scan_title")) << "\" data-class:is-loading=\"$ocr_" << html::Attr(signalCarId(id))
    << "\"><span data-show=\"!$ocr_" << html::Attr(signalCarId(id)) << "\">";
  ui::Icon(w, "camera");
  w << "<span>" << loc.T("cardetail.journal.scan_label") << "</span></span> <span data-show=\"$ocr_"
    << html::Attr(signalCarId(id)) << "\">" << loc.T("cardetail.journal.scanning") << "</span></label> <form id=\"scan-form-"
    << html::Attr(id) << "\" enctype=\"multipart/form-data\" style=\"display:none\"><input type=\"file\" id=\"scan-input-"
    << html::Attr(id) << "\" name=\"invoice\" accept=\"" << kScanTypes << "\" data-indicator=\"ocr_" << html::Attr(signalCarId(id))
    << "\" data-on:change=\"" << html::Attr(FormPost("/api/cars/" + js_id + "/entries/scan", "scan-form-" + js_id))
    << "\"></form> ";
  headButton(w, "btn--secondary", "upload", loc.T("cardetail.journal.import_label"), "",
             "@post('/api/cars/" + js_id + "/import')");
  w << " <a href=\"" << html::URL("/api/cars/" + id + "/export/csv")
    << "\" download class=\"btn btn--sm btn--secondary\">";
  ui::Icon(w, "file-down");
  w << "<span>CSV</span></a></div></div>";

  if (!ai.Enabled) ui::AIDisabledHint(w, ctx);

  if (!entries.empty()) {
    tableOpen(w, ctx,
              {loc.T("table.th.date"), "km", loc.T("table.th.description"), loc.T("table.th.kind"),
               loc.T("table.th.amount")},
              true);
    w << "<tbody id=\"entries-tbody-" << html::Attr(id) << "\">";
    for (const auto& e : entries) {
      if (auto st = EntryRow(w, ctx, e); !st) return st;
    }
    w << "</tbody>";
    tableClose(w);
  } else if (edit) {
    // This label points at the same scan input as the button above, so clicking the empty area
    // also opens the picker.
    w << "<label class=\"journal-drop-hint\" for=\"scan-input-" << html::Attr(id) << "\">";
    ui::IconClass(w, "upload", "icon--lg");
    w << "<span class=\"journal-drop-hint__text\">" << loc.T("cardetail.journal.drop_hint") << "</span></label>";
  } else {
    w << "<p class=\"form-hint\">" << loc.T("cardetail.journal.empty_hint") << "</p>";
  }

  // The overlay depends on the same flag as the host attributes on the section tag, so the drag
  // handling and its target appear together or not at all.
  if (edit) {
    dropOverlay(w, ctx, id, ai, [&](html::Writer& w) { dzTargetInvoice(w, ctx, id); });
    w << " ";
    journalIntakeI18n(w, ctx);
  }
  w << "</section>";
  return Ok();
}

// Merges fills and gaps into one list, oldest first. With fills on 1 and 20 March and a gap ending
// on 20 March, the order is the fill of the 1st, the gap, then the fill of the 20th.
std::vector<EnergyRowItem> EnergyRows(const CarAnalysis& a) {
  std::vector<EnergyRowItem> rows;
  for (const auto& e : a.Entries) {
    // Kind tells which of the two members is filled; the other stays default-constructed and must
    // not be read.
    if (IsFill(e)) rows.push_back({EnergyRowKind::Fill, e, {}});
  }
  for (const auto& s : a.EnergyStreams) {
    for (const auto& g : s.Gaps) rows.push_back({EnergyRowKind::Gap, {}, g});
  }
  // A gap is placed by its end, and a fill's date is converted to a time so that the two can be
  // compared.
  auto at = [](const EnergyRowItem& r) {
    return r.Kind == EnergyRowKind::Gap ? r.Gap.ToDate : model::Time(r.Fill.Date);
  };
  // On equal times a gap goes before the fill. Two rows of the same kind compare as equal, and the
  // stable sort then keeps them in the order they were added, so several fills on one day stay as
  // the analysis lists them.
  std::stable_sort(rows.begin(), rows.end(), [&](const EnergyRowItem& x, const EnergyRowItem& y) {
    if (at(x) != at(y)) return at(x) < at(y);
    return x.Kind == EnergyRowKind::Gap && y.Kind == EnergyRowKind::Fill;
  });
  return rows;
}

// Builds the script for a dropped file. The drag statement comes before the file test, so it also
// runs for a drop without files, such as dragged text. Only the first file is taken. Setting an
// input's files from script fires no change event, so the script posts the form itself, to the
// same path as the picker. It needs the hidden form that carEnergiePanel writes.
std::string tankbuchFileDrop(std::string_view car_id) {
  const std::string id = jsStr(car_id);
  return energyDragSet(car_id, "false") +
         "; if (evt.dataTransfer.files.length) { const dt = new DataTransfer(); "
         "dt.items.add(evt.dataTransfer.files[0]); document.getElementById('tankbuch-file-input-" +
         id + "').files = dt.files; @post('/api/cars/" + id +
         "/entries/import/tankbuch/file', {contentType: 'form', selector: '#tankbuch-file-form-" + id + "'}) }";
}

// Browsers accept a drop only where dragover is cancelled, which is why there is a handler that
// does nothing but prevent the default. On the drop itself, prevent keeps the browser from opening
// the file and stop keeps the event from reaching outer handlers.
void tankbuchDropOverlay(html::Writer& w, const http::Context& ctx, std::string_view car_id) {
  const i18n::Localizer loc = i18n::FromCtx(ctx);
  w << "<div class=\"journal-dropzone\" data-show=\"$energyDrag_" << html::Attr(signalCarId(car_id))
    << "\" aria-hidden=\"true\"><div class=\"journal-dropzone__targets\"><div class=\"dz-target\" "
       "data-on:dragover__prevent=\"void 0\" data-on:drop__prevent__stop=\""
    << html::Attr(tankbuchFileDrop(car_id)) << "\">";
  ui::IconClass(w, "upload", "icon--lg");
  w << "<span class=\"dz-target__title\">" << loc.T("cardetail.energie.dz_title")
    << "</span><span class=\"dz-target__hint\">" << loc.T("cardetail.journal.dz_drop_here")
    << "</span><span class=\"dz-target__types\">CSV</span></div></div></div>";
}

Status carEnergiePanel(html::Writer& w, const http::Context& ctx, const CarAnalysis& a) {
  const i18n::Localizer loc = i18n::FromCtx(ctx);
  const std::string& id = a.Car.ID;
  const std::string js_id = jsStr(id);
  const bool edit = a.CanEdit();

  w << "<section class=\"panel journal-panel\"";
  if (edit) dropZoneHostAttrs(w, DragFamily::Energy, id);
  w << ">";
  panelHeadOpen(w, loc.T("cardetail.tab.energie"), loc.T("cardetail.energie.title"));
  w << "<div class=\"journal-actions\">";
  headButton(w, "btn--soft", "fuel", loc.T("cardetail.energie.add_label"), loc.T("cardetail.energie.add_title"),
             "@post('/api/cars/" + js_id + "/energy/new')");
  w << " ";
  headButton(w, "btn--secondary", "upload", loc.T("cardetail.energie.import_label"),
             loc.T("cardetail.energie.import_title"), "@post('/api/cars/" + js_id + "/entries/import/tankbuch/modal')");
  w << "</div></div>";
  // Both the import by picker and the drop script use this form, so it is written under the same
  // flag as the overlay at the end of the panel.
  if (edit) {
    w << "<form id=\"tankbuch-file-form-" << html::Attr(id)
      << "\" enctype=\"multipart/form-data\" style=\"display:none\"><input type=\"file\" id=\"tankbuch-file-input-"
      << html::Attr(id) << "\" name=\"file\" accept=\".csv,text/csv\" data-on:change=\""
      << html::Attr(FormPost("/api/cars/" + js_id + "/entries/import/tankbuch/file", "tankbuch-file-form-" + js_id))
      << "\"></form>";
  }
  components::EnergyFillSummary(w, ctx, a);

  // Tests the fills and not the merged rows, so gaps alone do not produce a table.
  if (EnergyFills(a).empty()) {
    w << "<p class=\"form-hint\">" << loc.T("cardetail.energie.empty_hint") << "</p>";
  } else {
    tableOpen(w, ctx,
              {loc.T("table.th.date"), "km", loc.T("cardetail.energie.th_quantity"),
               loc.T("cardetail.energie.th_unit_price"), loc.T("table.th.amount"), loc.T("table.th.description")},
              true);
    w << "<tbody>";
    for (const auto& r : EnergyRows(a)) {
      // Reads just the member that Kind marks as filled. As in the journal, the first failing row
      // ends the panel.
      Status st = r.Kind == EnergyRowKind::Gap ? GapRow(w, ctx, r.Gap) : FillRow(w, ctx, r.Fill);
      if (!st) return st;
    }
    w << "</tbody>";
    tableClose(w);
  }
  if (edit) tankbuchDropOverlay(w, ctx, id);
  w << "</section>";
  return Ok();
}

}  // namespace kamvoral::tco::pages
