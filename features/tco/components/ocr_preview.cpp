/*
 * Builds the dialog for checking one scanned invoice, the dialog for a failed scan, and the pieces
 * the multi-invoice dialog uses as well. The scan result goes two ways: ocrSignals writes it as
 * the JSON behind the inputs, and OCRPreviewModal writes the markup that binds to those keys.
 * ocrSaveAction then lists by name which signals go back to the server. A new field therefore
 * needs its key in all three places. Confidence and total checks only inform the user; neither
 * blocks saving.
 */
#include "features/tco/components/ocr_preview.h"

#include <cmath>

#include "features/tco/components/dialog.h"
#include "features/tco/components/retention_notice.h"
#include "internal/ai/provider.h"
#include "internal/base/strings.h"
#include "internal/i18n/format.h"
#include "internal/i18n/labels.h"
#include "internal/i18n/localizer.h"
#include "internal/json/writer.h"
#include "internal/model/vocab.h"
#include "internal/ui/ai_notice.h"

namespace kamvoral::tco::components {

namespace {

constexpr std::string_view kCloseDialog = "el.closest('dialog').close()";
// Clicks on the content bubble up to the dialog with another target, so just a click on the dialog
// element itself, which includes its backdrop, closes it.
constexpr std::string_view kCloseOnBackdrop = "if (evt.target === el) { el.close() }";

// Fixed to the German formatter whatever the page language, so sums and percentages look the same
// on every page, for example 100.50.
std::string Plain(double x, int decimals) { return i18n::Formatter("de").Float(decimals, x); }

// The action runs on the button, so a script passed in must find the dialog from there, as
// kCloseDialog does.
void CloseButton(html::Writer& w, std::string_view action) {
  w << "<button type=\"button\" class=\"btn btn--icon btn--close\" data-on:click=\"" << html::Attr(action)
    << "\">×</button>";
}

// One labelled control of the preview's entry grid.
void FieldOpen(html::Writer& w, std::string_view for_id, std::string_view label, bool full = false) {
  // Leaves the div open for the caller, who adds the control and the closing tag. The control's id
  // must equal for_id, or clicking the label does not reach it.
  w << "<div class=\"form-field" << (full ? " form-field--full" : "") << "\"><label class=\"form-label\" for=\""
    << html::Attr(for_id) << "\">" << label << "</label>";
}

}  // namespace

// Appends one object to out and writes no comma; callers add separators when they build the array.
// Catalogue items and reason have no column in LineItemTable, but they travel in the signals and
// so come back with the save.
void WriteLineItemJSON(std::string& out, const OCRLineItem& item) {
  json::Writer j;
  j.BeginObject().Field("description", item.Description).Field("amount", item.Amount);
  // Empty kind, catalogue items and reason are left out altogether, so a plain line is just
  // {"description":"A","amount":40}.
  if (!item.Kind.empty()) j.Field("kind", item.Kind);
  if (!item.CatalogItems.empty()) {
    j.Key("catalog_items").BeginArray();
    for (const std::string& c : item.CatalogItems) j.String(c);
    j.EndArray();
  }
  if (!item.Reason.empty()) j.Field("reason", item.Reason);
  j.EndObject();
  out += j.Str();
}

// An empty list gives 0, which ocrTotalDiverges takes as nothing to compare. Negative lines such
// as discounts reduce the sum.
double ocrLineItemSum(const std::vector<OCRLineItem>& items) {
  double sum = 0;
  for (const OCRLineItem& i : items) sum += i.Amount;
  return sum;
}

// The allowed gap is 1 or one percent of the total, whichever is larger. For a total of 500 it is
// 5: lines of 496 pass and lines of 494 diverge. For a total of 60 one percent is just 0.6, so 1
// applies.
bool ocrTotalDiverges(const std::vector<OCRLineItem>& items, double total) {
  const double sum = ocrLineItemSum(items);
  // Written as a negation so that a NaN sum also ends here, along with zero and negative sums.
  if (!(sum > 0)) return false;
  const double tolerance = std::max(1.0, 0.01 * total);
  return std::fabs(total - sum) > tolerance;
}

// Both limits belong to the higher class: 0.85 is high and 0.65 medium. The same two numbers stand
// in ocrConfidenceLabel and must change together, or colour and wording contradict each other. NaN
// fails both comparisons and ends as low.
std::string ocrConfidenceClass(double confidence) {
  if (confidence >= 0.85) return "ocr-confidence ocr-confidence--high";
  if (confidence >= 0.65) return "ocr-confidence ocr-confidence--medium";
  return "ocr-confidence ocr-confidence--low";
}

std::string ocrConfidenceLabel(const http::Context& ctx, double confidence) {
  // The value is a fraction, so 0.9 is shown as 90. NaN or infinity would not format as a
  // percentage and is shown as 0.
  const std::string pct = std::isfinite(confidence) ? Plain(confidence * 100, 0) : "0";
  std::string_view id = "ocr.confidence_careful";
  if (confidence >= 0.85) {
    id = "ocr.confidence";
  } else if (confidence >= 0.65) {
    id = "ocr.confidence_check";
  }
  return i18n::Tf(ctx, id, {{"Pct", pct}});
}

namespace ocr {

// An exact 0 counts as no total read, so the lines' sum stands in for it; without lines the result
// stays 0. Any other total is kept, even one that disagrees with the lines, which ReconcileWarning
// then points out.
double InitialAmount(double total, const std::vector<OCRLineItem>& items) {
  return total == 0 ? ocrLineItemSum(items) : total;
}

// Writes no selected attribute: the bound signal decides which option is shown. Callers pass
// different lists, entry kinds for the whole invoice and position kinds for single lines.
void KindOptions(html::Writer& w, const http::Context& ctx, const std::vector<std::string>& kinds) {
  for (const std::string& k : kinds) {
    w << "<option value=\"" << html::Attr(k) << "\">" << i18n::KindLabel(ctx, k) << "</option>";
  }
}

void ConfidenceBadge(html::Writer& w, const http::Context& ctx, double confidence) {
  w << "<span class=\"" << html::Attr(ocrConfidenceClass(confidence)) << "\">" << ocrConfidenceLabel(ctx, confidence)
    << "</span>";
}

void VendorLine(html::Writer& w, const http::Context& ctx, std::string_view vendor) {
  if (vendor.empty()) return;
  w << "<p class=\"ocr-vendor\">" << i18n::T(ctx, "ocr.vendor") << ": <strong>" << vendor << "</strong></p>";
}

// Row i binds to bind_prefix, i and .kind, so the prefix must end in a dot and the items must be
// in the order used for the signals. With the prefix positions. the third row edits
// positions.2.kind. Description and amount are plain text here; only the kind can be changed.
void LineItemTable(html::Writer& w, const http::Context& ctx, const std::vector<OCRLineItem>& items,
                   std::string_view bind_prefix) {
  const i18n::Localizer loc = i18n::FromCtx(ctx);
  const std::vector<std::string> kinds = model::PositionKinds();
  w << "<table class=\"ocr-lineitems-table\"><thead><tr><th scope=\"col\">" << loc.T("table.th.description")
    << "</th><th scope=\"col\" class=\"ocr-lineitems-amount\">" << loc.T("table.th.amount")
    << "</th><th scope=\"col\" class=\"ocr-lineitems-kind\">" << loc.T("table.th.kind") << "</th></tr></thead><tbody>";
  for (size_t i = 0; i < items.size(); i++) {
    w << "<tr><td>" << items[i].Description << "</td><td class=\"ocr-lineitems-amount\">" << Plain(items[i].Amount, 2)
      << "</td><td class=\"ocr-lineitems-kind\"><select class=\"form-input form-input--xs\" data-bind=\""
      << html::Attr(std::string(bind_prefix) + std::to_string(i) + ".kind") << "\">";
    KindOptions(w, ctx, kinds);
    w << "</select></td></tr>";
  }
  w << "</tbody></table>";
}

// Expects the total as scanned. Passing the result of InitialAmount instead would hide a missing
// total, since the sum would then be compared with itself.
void ReconcileWarning(html::Writer& w, const http::Context& ctx, const std::vector<OCRLineItem>& items, double total) {
  if (!ocrTotalDiverges(items, total)) return;
  w << "<p class=\"ocr-reconcile-warning\">"
    << i18n::Tf(ctx, "ocr.reconcile", {{"Sum", Plain(ocrLineItemSum(items), 2)}, {"Total", Plain(total, 2)}}) << "</p>";
}

// label_markup goes into the page unescaped so that it may contain elements; the caller must have
// escaped any text in it. save_action is plain script and is escaped here.
void ReviewActions(html::Writer& w, const http::Context& ctx, std::string_view save_action,
                   std::string_view label_markup) {
  FormError(w, ctx);
  // Cancel is of type button so that it cannot submit, while the save button is a submit button
  // that also carries the request in its click action.
  w << "<div class=\"form-actions\"><button type=\"button\" class=\"btn btn--secondary\" data-on:click=\""
    << html::Attr(kCloseDialog) << "\">" << i18n::T(ctx, "common.cancel")
    << "</button> <button type=\"submit\" class=\"btn btn--primary\" data-dialog-save data-on:click=\""
    << html::Attr(save_action) << "\">" << html::Trusted(label_markup) << "</button></div>";
}

void UsageLine(html::Writer& w, const http::Context& ctx, int64_t used, int64_t cap) {
  w << "<p class=\"ocr-usage\">" << i18n::Tf(ctx, "ocr.usage", {{"Used", used}, {"Cap", cap}}) << "</p>";
}

// Gives a script expression that counts in the browser, so the label follows each tick: with two
// of three included, {n} becomes 2. The translation is escaped for the string literal, but
// array_signal is inserted as it is and must be a plain signal name. replace with a string pattern
// changes just the first {n}.
std::string IncludedCountLabel(std::string_view translated, std::string_view array_signal) {
  return "'" + jsStr(translated) + "'.replace('{n}', String($" + std::string(array_signal) +
         ".filter(i => i.included).length))";
}

// Writes nothing when no file was skipped, so callers can call it without checking first.
void SkippedLine(html::Writer& w, const http::Context& ctx, int64_t skipped, int64_t total) {
  if (skipped <= 0) return;
  w << "<p class=\"ocr-skipped\">" << i18n::Tf(ctx, "ocr.batch.skipped", {{"Skipped", skipped}, {"Total", total}})
    << "</p>";
}

}  // namespace ocr

// The keys match the bindings in OCRPreviewModal and the names in ocrSaveAction. batch_id and
// source_slot have no input; they are here so that the save can send them back.
std::string ocrSignals(const OCRPreviewData& d) {
  // Built by hand as in ocrBatchSignals: the comma goes before every item but the first, so no
  // items give [] and RawValue always receives valid JSON.
  std::string positions = "[";
  for (size_t i = 0; i < d.LineItems.size(); i++) {
    if (i) positions += ',';
    WriteLineItemJSON(positions, d.LineItems[i]);
  }
  positions += ']';
  json::Writer j;
  j.BeginObject()
      .Field("amount", ocr::InitialAmount(d.Amount, d.LineItems))
      .Field("art", d.Type)
      .Field("batch_id", d.BatchID)
      .Field("date", d.Date)
      .Field("description", d.Description)
      .Field("km", d.Mileage)
      .Field("ocr_store_source", d.StoreDefault)
      .Key("positions")
      .RawValue(positions)
      .Field("source_slot", d.SourceSlot)
      .EndObject();
  return j.Str();
}

// A signal missing from the pattern is silently not sent. The ending (\.|$) admits
// positions.0.kind but not a longer name such as dates. The store choice goes out here under its
// own name ocr_store_source, whereas the multi-invoice save copies it to store_source.
std::string ocrSaveAction(std::string_view car_id) {
  return "@post('/api/cars/" + str::PercentEncode(car_id) +
         "/entries', {filterSignals: {include: /^(tabId|amount|art|batch_id|date|description|km|ocr_store_source|"
         "positions|source_slot)(\\.|$)/}})";
}

// Writes the parts in the order they appear, with several divs open across calls, so a moved block
// has to take its closing tags along.
Status OCRPreviewModal(html::Writer& w, const http::Context& ctx, const OCRPreviewData& d) {
  const i18n::Localizer loc = i18n::FromCtx(ctx);
  w << "<dialog id=\"ocr-preview-modal\" class=\"form-modal form-modal--wide\" data-on:click=\""
    << html::Attr(kCloseOnBackdrop) << "\" data-signals=\"" << html::JSONAttr(ocrSignals(d)) << "\"";
  // Must come before the next line, whose first character closes the dialog's tag.
  SaveAnswerAttrs(w);
  w << "><div class=\"form-modal-content\"><div class=\"form-header\"><h2 class=\"form-title\">"
    << loc.T("ocr.preview.title") << "</h2>";
  CloseButton(w, kCloseDialog);
  w << "</div><div class=\"ocr-modal-body\">";
  // Without an image the whole pane is left out and the form pane stands alone in the body.
  if (!d.ImageB64.empty()) {
    w << "<div class=\"ocr-image-pane\"><img class=\"ocr-invoice-img\" src=\"data:image/jpeg;base64,"
      << html::Attr(d.ImageB64) << "\" alt=\"" << html::Attr(loc.T("ocr.img_alt")) << "\"></div>";
  }
  w << "<div class=\"ocr-form-pane\">";
  ui::AIDisclaimer(w, ctx, ui::kPurposeOCR, ai::StateFromCtx(ctx).Provider);
  w << "<div class=\"ocr-notice\"><span class=\"ocr-ai-label\">" << loc.T("ocr.check_hint") << "</span> ";
  ocr::ConfidenceBadge(w, ctx, d.Confidence);
  w << "</div>";
  ocr::VendorLine(w, ctx, d.Vendor);

  w << "<div class=\"form-section\"><div class=\"form-section-title\">" << loc.T("ocr.section.entry")
    << "</div><div class=\"form-grid\">";
  FieldOpen(w, "ocr-date", loc.T("table.th.date"));
  w << "<input type=\"date\" id=\"ocr-date\" class=\"form-input\" data-bind=\"date\" required></div>";
  FieldOpen(w, "ocr-km", loc.T("cardetail.batterie.field.km"));
  w << "<input type=\"number\" id=\"ocr-km\" class=\"form-input\" data-bind=\"km\" min=\"0\" placeholder=\"0\"></div>";
  const std::string description = loc.T("table.th.description");
  FieldOpen(w, "ocr-description", description, true);
  w << "<input type=\"text\" id=\"ocr-description\" class=\"form-input\" data-bind=\"description\" required "
       "placeholder=\""
    << html::Attr(description) << "\"></div>";
  FieldOpen(w, "ocr-type", loc.T("ocr.field.art_total"));
  w << "<select id=\"ocr-type\" class=\"form-input\" data-bind=\"art\">";
  ocr::KindOptions(w, ctx, model::EntryKinds());
  w << "</select></div>";
  FieldOpen(w, "ocr-amount", loc.T("ocr.field.amount_chf"));
  w << "<input type=\"number\" id=\"ocr-amount\" class=\"form-input\" data-bind=\"amount\" required step=\"0.01\" "
       "min=\"0\" placeholder=\"0.00\"></div></div></div>";

  // An invoice without line items gets no section, so no empty table with just a heading appears.
  if (!d.LineItems.empty()) {
    w << "<div class=\"form-section\"><div class=\"form-section-title\">" << loc.T("cardetail.entry.positions_title")
      << "</div>";
    ocr::LineItemTable(w, ctx, d.LineItems, "positions.");
    w << "</div>";
  }
  // Gets d.Amount, not the value the amount field starts with, so a total of 0 beside priced lines
  // is still reported.
  ocr::ReconcileWarning(w, ctx, d.LineItems, d.Amount);
  ocr::UsageLine(w, ctx, d.UsageCount, d.MonthlyCap);
  ocr::SkippedLine(w, ctx, d.SkippedFiles, d.TotalFiles);
  // As in the multi-invoice dialog, an empty BatchID leaves the notice out.
  if (!d.BatchID.empty()) OCRRetentionNotice(w, ctx);
  // The writer escapes the translated text, which ReviewActions then inserts as finished markup.
  html::Writer label;
  label << loc.T("ocr.confirm_save");
  ocr::ReviewActions(w, ctx, ocrSaveAction(d.CarID), label.Str());
  // Opened by script because showModal gives the backdrop and keeps the page behind it inactive,
  // which an open attribute would not.
  w << "</div></div></div><script>document.getElementById('ocr-preview-modal').showModal();</script></dialog>";
  return Ok();
}

// Shows message as text and offers nothing but closing; it holds no signals and sends no request.
Status OCRErrorModal(html::Writer& w, const http::Context& ctx, std::string_view message) {
  const i18n::Localizer loc = i18n::FromCtx(ctx);
  // Removing the dialog after closing it keeps a used one from staying in the page, where
  // getElementById could find it instead of a later one with the same id. The lookup is repeated
  // because each call starts from the button.
  constexpr std::string_view kCloseAndRemove = "el.closest('dialog').close(); el.closest('dialog').remove()";
  // Here el is the dialog itself, so no closest lookup is needed, but the click on the backdrop
  // has to remove it as well.
  w << "<dialog id=\"ocr-error-modal\" class=\"form-modal\" data-on:click=\""
    << html::Attr("if (evt.target === el) { el.close(); el.remove() }")
    << "\"><div class=\"form-modal-content\"><div class=\"form-header\"><h2 class=\"form-title\">"
    << loc.T("ocr.error.title") << "</h2>";
  CloseButton(w, kCloseAndRemove);
  w << "</div><p class=\"ocr-error-message\">" << message << "</p><div class=\"form-actions\">"
    << "<button type=\"button\" class=\"btn btn--secondary\" data-on:click=\"" << html::Attr(kCloseAndRemove) << "\">"
    << loc.T("ocr.error.close") << "</button></div></div>"
    << "<script>document.getElementById('ocr-error-modal').showModal();</script></dialog>";
  return Ok();
}

}  // namespace kamvoral::tco::components
