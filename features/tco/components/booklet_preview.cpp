/*
 * Writes the review dialog in one pass: the opening tag with all signals, the heading and AI
 * notice, one card per record, the usage line, the buttons, and last a script that opens it. The
 * cards bind to the signals placed on the dialog element, and the save expression sends them back
 * together with the batch id.
 */
#include "features/tco/components/booklet_preview.h"

#include <fmt/format.h>

#include "features/tco/components/booklet_card.h"
#include "features/tco/components/dialog.h"
#include "features/tco/components/ocr_batch_preview.h"
#include "features/tco/components/retention_notice.h"
#include "internal/ai/provider.h"
#include "internal/base/strings.h"
#include "internal/i18n/localizer.h"
#include "internal/ui/ai_notice.h"

namespace kamvoral::tco::components {

std::string bookletSaveAction(std::string_view car_id) {
  // The choice is copied to store_source first, because the post sends the signals as they are at
  // that moment. The filter wants a dot or the end after each name: records.1.date passes,
  // ocr_store_source does not.
  return "$store_source = $ocr_store_source; @post('/api/cars/" + str::PercentEncode(car_id) +
         "/booklet', {filterSignals: {include: /^(tabId|records|batch_id|store_source)(\\.|$)/}})";
}

Status BookletPreviewModal(html::Writer& w, const http::Context& ctx, const scan::BookletPreviewData& d) {
  const i18n::Localizer loc = i18n::FromCtx(ctx);
  const int64_t count = static_cast<int64_t>(d.Records.size());
  // A click on the backdrop has the dialog itself as its target, while a click on the content hits
  // an inner element and leaves it open.
  w << "<dialog id=\"booklet-modal\" class=\"form-modal form-modal--wide\" data-on:click=\""
    << html::Attr("if (evt.target === el) { el.close() }") << "\" data-signals=\""
    << html::JSONAttr(scan::bookletSignals(d)) << "\"";
  // Has to come before the ">" below, while the dialog's opening tag is still open.
  SaveAnswerAttrs(w);
  w << "><div class=\"form-modal-content\"><div class=\"form-header\"><h2 class=\"form-title\">"
    << loc.Tf("ocr.booklet.title", {{"Count", count}}, count)
    << "</h2><button type=\"button\" class=\"btn btn--icon btn--close\" data-on:click=\""
    << html::Attr("el.closest('dialog').close()") << "\">×</button></div>";
  ui::AIDisclaimer(w, ctx, ui::kPurposeOCR, ai::StateFromCtx(ctx).Provider);
  w << "<div class=\"ocr-notice\"><span class=\"ocr-ai-label\">" << loc.T("ocr.booklet.notice")
    << "</span></div><div class=\"ocr-batch-list\">";
  for (const scan::BookletRecordView& r : d.Records) {
    // On an error the dialog is left half written in w, so the caller must not send it.
    if (auto st = bookletCard(w, ctx, d.CarID, d.BatchID, r); !st) return st;
  }
  // The usage line of the booklet review is German in every language.
  w << "</div><p class=\"ocr-usage\">" << fmt::format("{}/{} Scans diesen Monat verbraucht", d.UsageCount, d.MonthlyCap)
    << "</p>";
  if (!d.BatchID.empty()) OCRRetentionNotice(w, ctx);
  html::Writer label;
  label << "<span data-text=\"" << html::Attr(ocr::IncludedCountLabel(loc.T("ocr.booklet.save"), "records")) << "\">"
        << loc.T("common.save") << "</span>";
  ocr::ReviewActions(w, ctx, bookletSaveAction(d.CarID), label.Str());
  w << "</div><script>document.getElementById('booklet-modal').showModal();</script></dialog>";
  return Ok();
}

}  // namespace kamvoral::tco::components
