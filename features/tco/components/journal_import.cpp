/*
 * Builds the markup of a CSV import in which the browser keeps the state and the server renders
 * it. ImportModal writes the paste dialog with a placeholder block, and ImportPreview writes a
 * block with the same id that also sets the mapping signal to the columns it was made with. The
 * action builders turn the vehicle id into a URL and choose which signals each request carries, so
 * preview and import can work from the same text and columns. The section helpers append to one
 * html::Writer in document order, so an element that one function opens may be closed by its
 * caller.
 */
#include "features/tco/components/journal_import.h"

#include <algorithm>

#include "features/tco/components/dialog_parts.h"
#include "features/tco/import/detect.h"
#include "internal/ai/provider.h"
#include "internal/base/strings.h"
#include "internal/i18n/format.h"
#include "internal/i18n/labels.h"
#include "internal/i18n/localizer.h"
#include "internal/ui/ai_notice.h"

namespace kamvoral::tco::components {
namespace {

constexpr std::string_view kCloseOnBackdrop = "if (evt.target === el) { el.close() }";
constexpr std::string_view kModalSignals = R"({"csv": "", "skip_header": true, "mapping": null})";

// A select takes its column away from every field that held it, then gives it to the chosen
// field (which thereby leaves its old column); the copy makes the change seen.
constexpr std::string_view kMappingChange =
    "const c = Number(el.dataset.col); const m = Object.assign({}, $mapping); "
    "for (const k of ['date_col', 'description_col', 'type_col', 'amount_col', 'km_col']) { if (m[k] === c) m[k] = -1 } "
    "if (el.value !== '-1') m[el.value] = c; $mapping = m";

// Percent-encoding comes first and takes care of URL characters, and jsStr then fits the result
// into the single-quoted string of the @post call: c'1/x becomes c%271%2Fx. The tail is added as
// it is, so callers must pass plain path text.
std::string carURL(std::string_view car_id, std::string_view tail) {
  return "/api/cars/" + jsStr(str::PercentEncode(car_id)) + "/entries/" + std::string(tail);
}

std::string analyzeAction(std::string_view car_id) {
  return "$csv_data = $csv.trim(); @post('" + carURL(car_id, "preview") +
         "', {filterSignals: {include: /^(tabId|csv_data|skip_header)$/}})";
}

// The trimmed copy goes to csv_data, so the textarea keeps its text. The (\.|$) ending lets
// through mapping and names below it such as mapping.date_col, but still keeps out csv, which is
// no full name in the list.
std::string reanalyzeAction(std::string_view car_id) {
  return "$csv_data = $csv.trim(); @post('" + carURL(car_id, "preview") +
         "', {filterSignals: {include: /^(tabId|csv_data|skip_header|mapping)(\\.|$)/}})";
}

std::string importAction(std::string_view car_id) {
  return "$csv_data = $csv.trim(); @post('" + carURL(car_id, "import") +
         "', {filterSignals: {include: /^(tabId|csv_data|skip_header|mapping)(\\.|$)/}})";
}

// The import button. It carries the dialog's save mark: the dialog closes when the import was
// accepted, and a refusal shows in the dialog's error line with the text left as it was.
void importButton(html::Writer& w, std::string_view car_id) {
  // The element is left open: the caller writes the label and the closing button tag, since the
  // dialog and the preview word it differently.
  w << "<button type=\"button\" id=\"import-execute\" class=\"btn btn--primary\" " << html::Trusted(kDialogSaveMark)
    << " data-on:click=\"" << html::Attr(importAction(car_id)) << "\">";
}

// The values must match the key names in kMappingChange and in the mapping JSON, while col points
// at the struct member for the same field. A new field has to be added in all of these places and
// in isColAssigned.
struct FieldOption {
  std::string_view value;
  std::string_view label;
  int ColumnMappingData::*col;
};
constexpr FieldOption kFieldOptions[] = {
    {"date_col", "Datum", &ColumnMappingData::DateCol},
    {"description_col", "Beschreibung", &ColumnMappingData::DescriptionCol},
    {"type_col", "Typ", &ColumnMappingData::TypeCol},
    {"amount_col", "Betrag", &ColumnMappingData::AmountCol},
    {"km_col", "km", &ColumnMappingData::KmCol},
};

void mappingSection(html::Writer& w, const ImportPreviewData& d) {
  w << "<div class=\"form-section\"><div class=\"form-section-title\">Spaltenzuordnung</div><p class=\"form-hint\">"
    << "Ordnen Sie jede Spalte dem richtigen Feld zu. Nicht benötigte Spalten auf \"(ignorieren)\" setzen."
    << "</p><div class=\"import-mapping-table-container\"><table class=\"import-mapping-table\"><thead><tr>";
  for (int c = 0; c < d.NumCols; c++) {
    w << "<th><select class=\"mapping-select\" data-col=\"" << c << "\" data-on:change=\""
      << html::Attr(kMappingChange) << "\"><option value=\"-1\"";
    if (!isColAssigned(c, d.Mapping)) w << " selected";
    w << ">(ignorieren)</option>";
    for (const FieldOption& f : kFieldOptions) {
      w << "<option value=\"" << f.value << "\"";
      // Two fields may sit on one column, as amount and km can in a three-column table, and then
      // both options carry selected; a single select shows the last of them.
      if (d.Mapping.*f.col == c) w << " selected";
      w << ">" << f.label << "</option>";
    }
    w << "</select></th>";
  }
  w << "</tr></thead><tbody>";
  for (const auto& row : d.SampleRows) {
    w << "<tr>";
    // The loop runs to NumCols, not to the row's own length, so each row has as many cells as the
    // header; a row of three in a four-column table ends with an empty cell.
    for (int c = 0; c < d.NumCols; c++) {
      if (isColAssigned(c, d.Mapping)) {
        w << "<td class=\"mapping-highlight\">";
      } else {
        w << "<td>";
      }
      if (static_cast<size_t>(c) < row.size()) w << truncate(row[c], kImportSampleCellBytes);
      w << "</td>";
    }
    w << "</tr>";
  }
  w << "</tbody></table></div><div class=\"form-actions\"><button type=\"button\" class=\"btn btn--secondary\" "
       "data-on:click=\""
    << html::Attr(reanalyzeAction(d.CarID)) << "\">Neu analysieren</button></div></div>";
}

void rowsTable(html::Writer& w, const http::Context& ctx, const std::vector<ImportPreviewRow>& rows) {
  w << "<div class=\"import-preview-table-container\"><table class=\"import-preview-table\"><thead><tr><th>Datum</th>"
       "<th>Beschreibung</th><th>Typ</th><th class=\"align-right\">Betrag</th><th class=\"align-right\">km</th>"
       "</tr></thead><tbody>";
  for (size_t i = 0; i < rows.size() && i < kImportPreviewRows; i++) {
    const ImportPreviewRow& r = rows[i];
    w << "<tr><td>" << r.Date << "</td><td>" << r.Description << "</td><td>" << formatType(ctx, r.Type)
      << "</td><td class=\"align-right\">" << i18n::Formatter::Float(2, r.Amount) << "</td><td class=\"align-right\">"
      << r.Km << "</td></tr>";
  }
  // The strict comparison means the subtraction can't wrap below zero, and exactly 10 rows get no
  // extra line; 12 rows show 10 and "2 weitere Zeilen". errorList uses the same pattern with its
  // own limit.
  if (rows.size() > kImportPreviewRows) {
    w << "<tr class=\"preview-more-rows\"><td colspan=\"5\">... und "
      << (rows.size() - kImportPreviewRows) << " weitere Zeilen</td></tr>";
  }
  w << "</tbody></table></div>";
}

void errorList(html::Writer& w, const std::vector<std::string>& errors) {
  w << "<div id=\"import-errors\" class=\"import-errors is-visible\"><strong>Fehler:</strong><ul>";
  for (size_t i = 0; i < errors.size() && i < kImportPreviewErrors; i++) w << "<li>" << errors[i] << "</li>";
  if (errors.size() > kImportPreviewErrors) {
    w << "<li class=\"more-errors\">... und " << (errors.size() - kImportPreviewErrors)
      << " weitere Fehler</li>";
  }
  w << "</ul></div>";
}

}  // namespace

std::string ToJSON(const ColumnMappingData& m) { return import::ColumnMappingJSON(m); }

// Unassigned fields hold -1, so col must be a real column from 0 up; passing -1 would match any
// unassigned field.
bool isColAssigned(int col, const ColumnMappingData& m) {
  return m.DateCol == col || m.DescriptionCol == col || m.TypeCol == col || m.AmountCol == col || m.KmCol == col;
}

std::string truncate(std::string_view text, size_t n) {
  if (text.size() <= n) return std::string(text);
  // Reserves three bytes for the dots, leaving 27 of 30; an n of 3 or less gives zero room instead
  // of wrapping around the unsigned size.
  const size_t room = n > 3 ? n - 3 : 0;
  size_t end = 0;
  while (end < text.size()) {
    const size_t len = str::UTF8Len(text, end);
    // The test comes before the step, so end never passes room and stays on a character boundary:
    // with 26 bytes taken and a two-byte ä next, 28 is over 27 and the cut stays at 26.
    if (end + len > room) break;
    end += len;
  }
  return std::string(text.substr(0, end)) + "...";
}

std::string formatType(const http::Context& ctx, std::string_view key) { return i18n::KindLabel(ctx, key); }

Status ImportModal(html::Writer& w, const http::Context& ctx, std::string_view car_id) {
  const i18n::Localizer loc = i18n::FromCtx(ctx);
  w << "<dialog id=\"import-modal\" class=\"form-modal form-modal--wide\" data-on:click=\""
    << html::Attr(kCloseOnBackdrop) << "\" data-signals=\"" << html::JSONAttr(kModalSignals) << "\"";
  // This adds attributes to the dialog's start tag, which is still open, so it must come before
  // the ">" below.
  SaveAnswerAttrs(w);
  w << "><div class=\"form-modal-content\"><div class=\"form-header\"><h2 class=\"form-title\">"
    << loc.T("import.modal_title") << "</h2><button type=\"button\" class=\"btn btn--icon btn--close\" data-on:click=\""
    << html::Attr(kCloseDialog) << "\">×</button></div><div class=\"import-body\">";

  w << "<div class=\"form-section\"><div class=\"form-section-title\">" << loc.T("import.section.paste_data")
    << "</div><p class=\"form-hint\">" << loc.T("import.paste_hint")
    << "</p><div class=\"form-field form-field--full\"><textarea id=\"import-data\" class=\"form-input "
       "import-textarea\" rows=\"8\" data-bind=\"csv\" placeholder=\""
    << html::Attr(loc.T("import.textarea_placeholder"))
    << "\"></textarea></div><label class=\"import-checkbox-label\"><input type=\"checkbox\" id=\"skip-header\" "
       "data-bind=\"skip_header\" checked> "
    << loc.T("import.skip_header_label") << "</label></div>";
  // Analysing may send the first rows to the AI service.
  if (const ai::State st = ai::StateFromCtx(ctx); st.Enabled && st.KeyPresent) {
    ui::AIDisclaimer(w, ctx, ui::kPurposeColumns, st.Provider);
  }
  w << "<div class=\"form-actions\"><button type=\"button\" class=\"btn btn--primary\" data-on:click=\""
    << html::Attr(analyzeAction(car_id)) << "\">" << loc.T("import.analyze_button") << "</button></div>";

  // The first preview replaces the whole block. Until then its section and buttons stay hidden,
  // while its error line can show why an analysis was refused.
  w << "<div id=\"import-preview\"><div class=\"import-preview-section\"><div class=\"form-section\"><div "
       "class=\"form-section-title\">"
    << loc.T("import.section.preview")
    << "</div><div id=\"preview-content\"></div><div id=\"import-errors\" class=\"import-errors\"></div></div>"
       "<div class=\"form-actions\">";
  CancelButton(w, loc.T("common.cancel"));
  importButton(w, car_id);
  w << "<span id=\"import-count\">0</span> " << loc.T("import.modal_title") << "</button></div></div>";
  FormError(w, ctx);
  w << "</div>";

  w << "</div></div><script>document.getElementById('import-modal').showModal();</script></dialog>";
  return Ok();
}

Status ImportPreview(html::Writer& w, const http::Context& ctx, const ImportPreviewData& d) {
  const std::string signals = "{\"mapping\": " + ToJSON(d.Mapping) + "}";
  w << "<div id=\"import-preview\" class=\"import-preview-section is-visible\" data-signals=\""
    << html::JSONAttr(signals) << "\">";
  if (!d.SampleRows.empty() && d.NumCols >= 1) mappingSection(w, d);

  w << "<div class=\"form-section\"><div class=\"form-section-title\">Vorschau</div><div "
       "class=\"import-preview-summary\"><span><strong>"
    << d.ValidRows << "</strong> von <strong>" << d.TotalRows
    << "</strong> Zeilen erkannt </span>";
  if (d.ErrorCount > 0) w << "<span class=\"error-count\">· " << d.ErrorCount << " Fehler</span>";
  w << "</div></div>";

  if (!d.Rows.empty()) rowsTable(w, ctx, d.Rows);
  if (!d.Errors.empty()) errorList(w, d.Errors);

  // The block being replaced held the dialog's error line, so the preview has to bring its own, or
  // a refused import would have nowhere to show.
  FormError(w, ctx);
  w << "<div class=\"form-actions\">";
  CancelButton(w, "Abbrechen");
  if (d.ValidRows >= 1) {
    importButton(w, d.CarID);
    w << d.ValidRows << " Einträge importieren</button>";
  }
  w << "</div></div>";
  return Ok();
}

}  // namespace kamvoral::tco::components
