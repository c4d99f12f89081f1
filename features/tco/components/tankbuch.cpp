/*
 * Renders the import dialog for pasted text or a file, which works in two steps, analysis and
 * confirmation. tankbuchDialog writes the frame, the text area and the analyse button, then calls
 * a callback for the region below: TankbuchModal leaves it empty but for an error line,
 * TankbuchFileModal fills it with TankbuchPreview. The preview declares the signal tbmap, and its
 * confirm button sends that back as mapping together with the text. Both forms of the region carry
 * the id tankbuch-preview, so a preview can take the place of the empty one.
 */
#include "features/tco/components/tankbuch.h"

#include <fmt/format.h>

#include "features/tco/components/dialog.h"
#include "internal/ai/provider.h"
#include "internal/base/strings.h"
#include "internal/i18n/format.h"
#include "internal/i18n/localizer.h"
#include "internal/ui/ai_notice.h"

namespace kamvoral::tco::components {
namespace {

constexpr std::string_view kCloseDialog = "el.closest('dialog').close()";
constexpr std::string_view kCloseOnBackdrop = "if (evt.target === el) { el.close() }";
// Starting signals of the paste form. skip_header is true to agree with the checked attribute
// written there, and tbmap stays null until a preview declares a mapping.
constexpr std::string_view kModalSignals = R"({"csv": "", "skip_header": true, "tbmap": null})";

// The ID is percent-encoded for the path first and then escaped for the single-quoted script
// string it lands in. For the ID c1 and the tail "/confirm" the result is
// /api/cars/c1/entries/import/tankbuch/confirm.
std::string carURL(std::string_view car_id, std::string_view tail) {
  return "/api/cars/" + jsStr(str::PercentEncode(car_id)) + "/entries/import/tankbuch" + std::string(tail);
}

// Trims into a separate signal, so the text in the box stays as typed. The filter then sends
// csv_data but not csv, which would carry the same text twice.
std::string analyzeAction(std::string_view car_id) {
  return "$csv_data = $csv.trim(); @post('" + carURL(car_id, "") +
         "', {filterSignals: {include: /^(tabId|csv_data|skip_header)$/}})";
}

std::string confirmAction(std::string_view car_id) {
  // mapping can be an object, so the pattern ends in a dot or the end of the name: mapping and
  // mapping.date both pass, while a signal like mapping2 doesn't. The text is trimmed again here
  // because it may have been edited since the analysis.
  return "$csv_data = $csv.trim(); $mapping = $tbmap; @post('" + carURL(car_id, "/confirm") +
         "', {filterSignals: {include: /^(tabId|csv_data|skip_header|mapping)(\\.|$)/}})";
}

// The dialog around the paste section; preview draws what follows the analyse button.
template <class Preview>
Status tankbuchDialog(html::Writer& w, const http::Context& ctx, std::string_view signals, std::string_view car_id,
                      bool file, Preview&& preview) {
  const i18n::Localizer loc = i18n::FromCtx(ctx);
  w << "<dialog id=\"tankbuch-modal\" class=\"form-modal form-modal--wide\" data-on:click=\""
    << html::Attr(kCloseOnBackdrop) << "\" data-signals=\"" << html::JSONAttr(signals) << "\"";
  // Called while the dialog's opening tag is still unfinished, so it may write attributes only;
  // the closing bracket follows in the next write.
  SaveAnswerAttrs(w);
  w << "><div class=\"form-modal-content\"><div class=\"form-header\"><h2 class=\"form-title\">"
    << loc.T("tankbuch.modal_title") << "</h2><button type=\"button\" class=\"btn btn--icon btn--close\" data-on:click=\""
    << html::Attr(kCloseDialog) << "\">×</button></div><div class=\"import-body\">";

  w << "<div class=\"form-section\"><div class=\"form-section-title\">" << loc.T("tankbuch.section.paste")
    << "</div><p class=\"form-hint\" style=\"margin-bottom: 0.75rem\">"
    << loc.T(file ? "tankbuch.file_hint" : "tankbuch.paste_hint")
    << "</p><div class=\"form-field form-field--full\"><textarea id=\"tankbuch-data\" "
       "class=\"form-input import-textarea\" data-bind=\"csv\"";
  // The placeholder explains what to paste, so the file form leaves it out and gets a smaller box.
  if (file) {
    w << " rows=\"6\"";
  } else {
    w << " rows=\"8\" placeholder=\"" << html::Attr(loc.T("tankbuch.textarea_placeholder")) << "\"";
  }
  w << "></textarea></div><label class=\"import-checkbox-label\"><input type=\"checkbox\" id=\"tankbuch-skip-header\" "
       "data-bind=\"skip_header\"";
  // Only the paste form has a known starting value; in the file form the signals come from the
  // caller.
  if (!file) w << " checked";
  w << "> " << loc.T("import.skip_header_label") << "</label></div>";

  // The notice names the provider, and appears only when AI is both enabled and has a key.
  if (const ai::State st = ai::StateFromCtx(ctx); st.Enabled && st.KeyPresent) {
    ui::AIDisclaimer(w, ctx, ui::kPurposeColumns, st.Provider);
  }
  w << "<div class=\"form-actions\"><button type=\"button\" class=\"btn btn--primary\" data-on:click=\""
    << html::Attr(analyzeAction(car_id)) << "\">" << loc.T("tankbuch.analyze_button") << "</button></div>";
  // An error returns before the closing tags are written, so w then holds half a dialog that the
  // caller must not send.
  if (auto st = preview(); !st) return st;
  w << "</div></div><script>document.getElementById('tankbuch-modal').showModal();</script></dialog>";
  return Ok();
}

}  // namespace

// Only the exact category "electricity" counts as such; every other value, the empty one included,
// is shown as fuel. tankbuchEnergyClass splits the same way, so the text and class of the badge
// agree.
std::string tankbuchEnergyBadge(const http::Context& ctx, std::string_view unit, std::string_view category) {
  return i18n::Tf(ctx, category == "electricity" ? "tankbuch.energy_badge.electricity" : "tankbuch.energy_badge.fuel",
                  {{"Unit", std::string(unit)}});
}

std::string_view tankbuchEnergyClass(std::string_view category) {
  return category == "electricity" ? "ocr-confidence--high" : "ocr-confidence--medium";
}

// Used inside the file dialog and also able to stand alone as the new preview region, so it
// carries its own data-signals and buttons and relies on no markup around it except the dialog its
// cancel button closes.
Status TankbuchPreview(html::Writer& w, const http::Context& ctx, const TankbuchPreviewData& d) {
  const i18n::Localizer loc = i18n::FromCtx(ctx);
  const std::string signals =
      fmt::format("{{\"tbmap\": {}}}", d.MappingJSON.empty() ? std::string("null") : d.MappingJSON);
  w << "<div id=\"tankbuch-preview\" class=\"import-preview-section is-visible\" data-signals=\""
    << html::JSONAttr(signals) << "\"><div class=\"form-section\"><div class=\"form-section-title\">"
    << loc.T("import.section.preview") << "</div><div class=\"import-preview-summary\"><span class=\"ocr-confidence "
    << tankbuchEnergyClass(d.Category) << "\">" << tankbuchEnergyBadge(ctx, d.Unit, d.Category) << "</span><span>"
    << loc.Tf("tankbuch.rows_recognized", {{"Valid", d.ValidRows}, {"Total", d.TotalRows}}) << "</span>";
  if (d.ErrorCount > 0) {
    w << "<span class=\"error-count\">· " << loc.Tf("tankbuch.error_count", {{"Count", d.ErrorCount}}, d.ErrorCount)
      << "</span>";
  }
  w << "</div>";
  // Tells the user that the columns were recognised without a language model.
  if (!d.UsedLLM) w << "<p class=\"form-hint\" style=\"margin-top: 0.5rem\">" << loc.T("tankbuch.heuristic_hint") << "</p>";

  if (!d.Rows.empty()) {
    w << "<div class=\"import-preview-table-container\"><table class=\"import-preview-table\"><thead><tr><th>"
      << loc.T("table.th.date") << "</th><th>" << loc.T("table.th.description") << "</th><th class=\"align-right\">"
      << loc.T("cardetail.energy.field.quantity") << "</th><th class=\"align-right\">" << loc.T("table.th.amount")
      << "</th><th class=\"align-right\">km</th><th class=\"align-right\">" << loc.T("tankbuch.th.distance")
      << "</th></tr></thead><tbody>";
    // Only the display is cut off here. With a limit of n and n + 3 rows, the table shows n rows
    // and the last line reports 3 more.
    for (size_t i = 0; i < d.Rows.size() && i < kTankbuchPreviewRows; i++) {
      const TankbuchPreviewRow& r = d.Rows[i];
      w << "<tr><td>" << r.Date << "</td><td>" << r.Description << "</td><td class=\"align-right\">"
        << i18n::Formatter::Float(2, r.Quantity) << " " << r.Unit << "</td><td class=\"align-right\">"
        << i18n::Formatter::Float(2, r.Amount) << "</td><td class=\"align-right\">" << r.OdometerKm
        << "</td><td class=\"align-right\">" << r.Distance << "</td></tr>";
    }
    if (d.Rows.size() > kTankbuchPreviewRows) {
      // The sizes are unsigned, so the subtraction relies on the comparison above it; without that
      // check a short list would wrap to a huge count.
      const auto more = static_cast<std::int64_t>(d.Rows.size() - kTankbuchPreviewRows);
      w << "<tr class=\"preview-more-rows\"><td colspan=\"6\">" << loc.Tf("tankbuch.more_rows", {{"Count", more}}, more)
        << "</td></tr>";
    }
    w << "</tbody></table></div>";
  }

  if (!d.Errors.empty()) {
    w << "<div class=\"import-errors is-visible\"><strong>" << loc.T("tankbuch.errors_label") << "</strong><ul>";
    for (size_t i = 0; i < d.Errors.size() && i < kTankbuchPreviewErrors; i++) w << "<li>" << d.Errors[i] << "</li>";
    if (d.Errors.size() > kTankbuchPreviewErrors) {
      const auto more = static_cast<std::int64_t>(d.Errors.size() - kTankbuchPreviewErrors);
      w << "<li class=\"more-errors\">" << loc.Tf("tankbuch.more_errors", {{"Count", more}}, more) << "</li>";
    }
    w << "</ul></div>";
  }
  w << "</div>";

  // A refused import shows its text here and leaves the dialog open; the import closes it only
  // when it was accepted.
  FormError(w, ctx);
  w << "<div class=\"form-actions\"><button type=\"button\" class=\"btn btn--secondary\" data-on:click=\""
    << html::Attr(kCloseDialog) << "\">" << loc.T("common.cancel") << "</button>";
  // Without a valid row there is nothing to import and only cancel remains. The number on the
  // button is ValidRows, not the rows shown: confirmAction posts the whole text, so the preview's
  // limit doesn't shorten the import.
  if (d.ValidRows > 0) {
    w << "<button type=\"button\" class=\"btn btn--primary\" " << kDialogSaveMark << " data-on:click=\""
      << html::Attr(confirmAction(d.CarID)) << "\">"
      << loc.Tf("tankbuch.import_button", {{"Count", d.ValidRows}}, d.ValidRows) << "</button>";
  }
  w << "</div></div>";
  return Ok();
}

Status TankbuchModal(html::Writer& w, const http::Context& ctx, std::string_view car_id) {
  return tankbuchDialog(w, ctx, kModalSignals, car_id, false, [&]() -> Status {
    // Until the first preview replaces it, the region holds only the error line, which shows why
    // an analysis was refused.
    w << "<div id=\"tankbuch-preview\">";
    FormError(w, ctx);
    w << "</div>";
    return Ok();
  });
}

// The caller's signals take the place of kModalSignals and the preview is drawn at once, so this
// dialog can be confirmed without pressing analyse first. The lambda may capture by reference
// because tankbuchDialog calls it before returning.
Status TankbuchFileModal(html::Writer& w, const http::Context& ctx, std::string_view signals,
                         std::string_view car_id, const TankbuchPreviewData& d) {
  return tankbuchDialog(w, ctx, signals, car_id, true, [&] { return TankbuchPreview(w, ctx, d); });
}

}  // namespace kamvoral::tco::components
