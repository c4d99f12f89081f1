/*
 * Turns the invoices read from one scan into a dialog of editable cards that are saved with a
 * single request. ocrBatchSignals lays the data out as an array of signals, and ocrBatchCard binds
 * its inputs to the array element with the same index, so list order and Index have to agree. The
 * save action picks which signals travel, and the save label counts the included ones in the
 * browser. Pieces common to this and the single-invoice dialog come from the ocr namespace.
 */
#include "features/tco/components/ocr_batch_preview.h"

#include "features/tco/components/dialog.h"
#include "features/tco/components/retention_notice.h"
#include "internal/ai/provider.h"
#include "internal/base/strings.h"
#include "internal/i18n/localizer.h"
#include "internal/json/writer.h"
#include "internal/model/vocab.h"
#include "internal/ui/ai_notice.h"

namespace kamvoral::tco::components {

namespace {

// Runs on a button inside the dialog, so el is the button and the dialog has to be looked up from
// it.
constexpr std::string_view kCloseDialog = "el.closest('dialog').close()";

// One field of a card: a label and its control, with no ids (a page holds many cards).
void CardField(html::Writer& w, std::string_view label, bool full = false) {
  // The div stays open: the caller writes the control and then closes it, or the grid's nesting
  // breaks.
  w << "<div class=\"form-field" << (full ? " form-field--full" : "") << "\"><label class=\"form-label\">" << label
    << "</label> ";
}

}  // namespace

// Invoices are written in list order without their Index. The card of Index 2 binds to invoices.2,
// so Index must equal the position in d.Invoices.
std::string ocrBatchSignals(const OCRBatchPreviewData& d) {
  json::Writer j;
  j.BeginObject().Key("invoices").BeginArray();
  for (const OCRBatchInvoice& inv : d.Invoices) {
    // The line items are assembled as an array text of their own, since WriteLineItemJSON appends
    // to a string, and then inserted unquoted with RawValue. An invoice without line items gives
    // [].
    std::string positions = "[";
    for (size_t i = 0; i < inv.LineItems.size(); i++) {
      if (i) positions += ',';
      WriteLineItemJSON(positions, inv.LineItems[i]);
    }
    positions += ']';
    j.BeginObject()
        .Field("date", inv.Date)
        .Field("km", inv.Mileage)
        .Field("description", inv.Description)
        .Field("art", inv.Type)
        .Field("amount", ocr::InitialAmount(inv.Amount, inv.LineItems))
        .Key("positions")
        .RawValue(positions)
        .Field("included", true)
        .Field("source_slot", inv.SourceSlot)
        .EndObject();
  }
  j.EndArray().Field("batch_id", d.BatchID).Field("ocr_store_source", d.StoreDefault).EndObject();
  return j.Str();
}

// The box's signal is copied to store_source before the post, because the request reads the
// signals when it is sent. The pattern is anchored at the start, so ocr_store_source itself stays
// out, while (\.|$) lets nested names such as invoices.0.date through.
std::string ocrBatchSaveAction(std::string_view car_id) {
  return "$store_source = $ocr_store_source; @post('/api/cars/" + str::PercentEncode(car_id) +
         "/entries/batch', {filterSignals: {include: /^(tabId|invoices|batch_id|store_source)(\\.|$)/}})";
}

std::string ocrBatchSaveLabel(std::string_view translated) { return ocr::IncludedCountLabel(translated, "invoices"); }

// Everything bound here lies under invoices.<Index>, which keeps the cards independent of each
// other. An unticked card is only given another class; its values stay in the signals and are
// still sent, with included false.
Status ocrBatchCard(html::Writer& w, const http::Context& ctx, OCRBatchInvoice inv) {
  const i18n::Localizer loc = i18n::FromCtx(ctx);
  // Ends in a dot so that field names can be appended: Index 1 and km give invoices.1.km.
  const std::string path = "invoices." + std::to_string(inv.Index) + ".";
  w << "<div class=\"ocr-batch-card\" data-class=\""
    << html::Attr("{'ocr-batch-card--excluded': !$invoices." + std::to_string(inv.Index) + ".included}")
    << "\"><div class=\"ocr-batch-card-head\"><label class=\"ocr-batch-include\"><input type=\"checkbox\" data-bind=\""
    << html::Attr(path + "included") << "\"> <span class=\"ocr-batch-title\">"
    << loc.Tf("ocr.batch.card_title", {{"N", inv.Number}, {"Total", inv.Total}}) << "</span> ";
  if (!inv.PagesLabel.empty()) w << "<span class=\"ocr-batch-pages\">— " << inv.PagesLabel << "</span>";
  w << "</label>";
  ocr::ConfidenceBadge(w, ctx, inv.Confidence);
  w << "</div><div class=\"ocr-modal-body\">";
  if (!inv.ThumbB64.empty()) {
    w << "<div class=\"ocr-image-pane ocr-image-pane--sm\"><img class=\"ocr-invoice-img\" src=\"data:image/jpeg;base64,"
      << html::Attr(inv.ThumbB64) << "\" alt=\"" << html::Attr(loc.Tf("ocr.batch.card_alt", {{"N", inv.Number}}))
      << "\"></div>";
  }
  w << "<div class=\"ocr-form-pane\">";
  ocr::VendorLine(w, ctx, inv.Vendor);
  w << "<div class=\"form-grid\">";
  CardField(w, loc.T("table.th.date"));
  w << "<input type=\"date\" class=\"form-input\" data-bind=\"" << html::Attr(path + "date") << "\" required></div>";
  CardField(w, loc.T("cardetail.batterie.field.km"));
  w << "<input type=\"number\" class=\"form-input\" data-bind=\"" << html::Attr(path + "km")
    << "\" min=\"0\" placeholder=\"0\"></div>";
  const std::string description = loc.T("table.th.description");
  CardField(w, description, true);
  w << "<input type=\"text\" class=\"form-input\" data-bind=\"" << html::Attr(path + "description")
    << "\" required placeholder=\"" << html::Attr(description) << "\"></div>";
  CardField(w, loc.T("ocr.field.art_total"));
  w << "<select class=\"form-input\" data-bind=\"" << html::Attr(path + "art") << "\">";
  ocr::KindOptions(w, ctx, model::EntryKinds());
  w << "</select></div>";
  CardField(w, loc.T("ocr.field.amount_chf"));
  w << "<input type=\"number\" class=\"form-input\" data-bind=\"" << html::Attr(path + "amount")
    << "\" required step=\"0.01\" min=\"0\" placeholder=\"0.00\"></div></div>";
  // Extends the prefix, so the kind of the second line on the first card binds to
  // invoices.0.positions.1.kind.
  if (!inv.LineItems.empty()) ocr::LineItemTable(w, ctx, inv.LineItems, path + "positions.");
  // Compares the total as read, not the starting amount. A total of 0 with lines summing to 100.5
  // fills the field with 100.5 and still shows the warning.
  ocr::ReconcileWarning(w, ctx, inv.LineItems, inv.Amount);
  w << "</div></div></div>";
  return Ok();
}

Status OCRBatchPreviewModal(html::Writer& w, const http::Context& ctx, const OCRBatchPreviewData& d) {
  const i18n::Localizer loc = i18n::FromCtx(ctx);
  const int64_t count = static_cast<int64_t>(d.Invoices.size());
  w << "<dialog id=\"ocr-batch-modal\" class=\"form-modal form-modal--wide\" data-on:click=\""
    << html::Attr("if (evt.target === el) { el.close() }") << "\" data-signals=\""
    << html::JSONAttr(ocrBatchSignals(d)) << "\"";
  // Adds attributes to the dialog's tag, which is still open here; it must run before the > is
  // written.
  SaveAnswerAttrs(w);
  w << "><div class=\"form-modal-content\"><div class=\"form-header\">"
    << "<h2 class=\"form-title\">" << loc.Tf("ocr.batch.title", {{"Count", count}}, count)
    << "</h2><button type=\"button\" class=\"btn btn--icon btn--close\" data-on:click=\"" << html::Attr(kCloseDialog)
    << "\">×</button></div>";
  ui::AIDisclaimer(w, ctx, ui::kPurposeOCR, ai::StateFromCtx(ctx).Provider);
  w << "<div class=\"ocr-notice\"><span class=\"ocr-ai-label\">" << loc.T("ocr.batch.notice")
    << "</span></div><div class=\"ocr-batch-list\">";
  // The first card that fails ends the rendering and passes its status on, leaving w with an
  // unfinished dialog that the caller should not send.
  for (const OCRBatchInvoice& inv : d.Invoices) {
    if (auto st = ocrBatchCard(w, ctx, inv); !st) return st;
  }
  w << "</div>";
  ocr::UsageLine(w, ctx, d.UsageCount, d.MonthlyCap);
  ocr::SkippedLine(w, ctx, d.SkippedFiles, d.TotalFiles);
  // An empty BatchID marks a single uploaded file, for which the retention notice is left out.
  if (!d.BatchID.empty()) OCRRetentionNotice(w, ctx);
  // ReviewActions inserts the label as markup without escaping, so it is built in a separate
  // writer that escapes the expression and the text. The plain save text shows until the browser
  // evaluates data-text.
  html::Writer label;
  label << "<span data-text=\"" << html::Attr(ocrBatchSaveLabel(loc.T("ocr.batch.save"))) << "\">"
        << loc.T("common.save") << "</span>";
  ocr::ReviewActions(w, ctx, ocrBatchSaveAction(d.CarID), label.Str());
  // The script stands after the content and inside the dialog, so the element it looks up already
  // exists when it runs.
  w << "</div>"
    << "<script>document.getElementById('ocr-batch-modal').showModal();</script></dialog>";
  return Ok();
}

}  // namespace kamvoral::tco::components
