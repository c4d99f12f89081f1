/*
 * Renders one recognised visit of a service booklet as a card whose fields can be edited. The
 * inputs carry no values of their own: they bind to records.<Index>.<key>, and the dialog's
 * signals fill them, so index and keys must agree with those signals. Title, confidence, warnings,
 * photo and next service are printed straight from the record and do not follow later edits.
 */
#include "features/tco/components/booklet_card.h"

#include <fmt/format.h>

#include "features/tco/components/ocr_preview.h"
#include "internal/base/strings.h"
#include "internal/i18n/localizer.h"

namespace kamvoral::tco::components {

namespace {

// Moves the image's transform origin to the pointer, as a percentage of the box: 50 px into a box
// 200 px wide gives 25%. It sets no scale, so the enlargement has to come from the stylesheet.
constexpr std::string_view kMagnifier =
    "const b = el.getBoundingClientRect(); el.querySelector('img').style.transformOrigin = "
    "(100*(evt.clientX-b.left)/b.width)+'% '+(100*(evt.clientY-b.top)/b.height)+'%'";

// One row of the field table below. The views point at literals, while extra owns its text because
// some rows format it at run time. It is written out unescaped, so translated text has to be
// escaped when the row is built.
struct Field {
  std::string_view label_id;
  std::string_view type;
  std::string_view bind;  // the record's key
  std::string extra;      // further attributes, markup
  bool full = false;
};

}  // namespace

// The car id is a path segment and the batch a query value, hence the two encoders: a car "a/b c"
// becomes a%2Fb%20c and stays one segment.
std::string bookletPhotoURL(std::string_view car_id, std::string_view batch_id, int slot) {
  return fmt::format("/api/cars/{}/uploads/preview?batch={}&slot={}&t=1", str::PercentEncode(car_id),
                     str::URLEncode(batch_id), slot);
}

Status bookletCard(html::Writer& w, const http::Context& ctx, std::string_view car_id, std::string_view batch_id,
                   const scan::BookletRecordView& r) {
  // Index names the signals, while Number is what the reader sees; the two may differ.
  const int i = r.Index;
  const std::string path = fmt::format("records.{}.", i);
  // The doubled braces are fmt's escape for single ones. Index 1 gives
  // {'ocr-batch-card--excluded': !$records.1.included}, so the class follows the tick without a
  // request.
  w << "<div class=\"ocr-batch-card\" data-class=\""
    << html::Attr(fmt::format("{{'ocr-batch-card--excluded': !$records.{}.included}}", i)) << "\">";
  w << "<div class=\"ocr-batch-card-head\"><label class=\"ocr-batch-include\"><input type=\"checkbox\" data-bind=\""
    << html::Attr(path + "included") << "\"> <span class=\"ocr-batch-title\">"
    << i18n::Tf(ctx, "ocr.booklet.card_title", {{"N", r.Number}, {"Total", r.Total}}) << "</span>";
  if (!r.ServiceType.empty()) w << " <span class=\"ocr-batch-pages\">— " << r.ServiceType << "</span>";
  w << "</label><span class=\"" << html::Attr(ocrConfidenceClass(r.Confidence)) << "\">"
    << ocrConfidenceLabel(ctx, r.Confidence) << "</span></div>";

  if (!r.Warnings.empty()) {
    w << "<ul class=\"booklet-warnings\">";
    for (const std::string& warning : r.Warnings) w << "<li>" << warning << "</li>";
    w << "</ul>";
  }

  w << "<div class=\"booklet-card-body\">";
  if (r.HasPhoto) {
    w << "<div class=\"booklet-photo\" title=\"" << html::Attr(i18n::T(ctx, "ocr.booklet.zoom_hint"))
      << "\" data-on:mousemove=\"" << html::Attr(kMagnifier) << "\"><img src=\""
      << html::URL(bookletPhotoURL(car_id, batch_id, r.PhotoSlot)) << "\" alt=\""
      << html::Attr(i18n::T(ctx, "ocr.booklet.source_alt"))
      << "\" loading=\"lazy\"> <span class=\"booklet-photo__zoom\" aria-hidden=\"true\">⊕</span></div>";
  }
  // Any warning at all marks the odometer field, whatever it is about. The expression is a
  // constant true or false, so correcting the number does not clear the mark.
  const std::string warn = fmt::format("{{'form-input--warn': {}}}", r.Warnings.empty() ? "false" : "true");
  const Field fields[] = {
      {"table.th.date", "date", "date", " required"},
      {"cardetail.batterie.field.km", "number", "performed_km",
       fmt::format(" data-class=\"{}\" min=\"0\" placeholder=\"{}\"", html::Escape(warn),
                   html::Escape(i18n::T(ctx, "ocr.ph.unknown")))},
      {"ocr.booklet.field.scheduled_km", "number", "scheduled_km", " min=\"0\" placeholder=\"—\""},
      {"ocr.booklet.field.garage", "text", "vendor",
       fmt::format(" placeholder=\"{}\"", html::Escape(i18n::T(ctx, "ocr.booklet.field.garage_ph")))},
      {"ocr.booklet.field.works", "text", "catalog_items",
       fmt::format(" placeholder=\"{}\"", html::Escape(i18n::T(ctx, "ocr.booklet.field.works_ph"))), true},
      {"ocr.booklet.field.oil", "text", "oil_spec",
       fmt::format(" placeholder=\"{}\"", html::Escape(i18n::T(ctx, "ocr.booklet.field.oil_ph")))},
  };
  w << "<div class=\"ocr-form-pane\"><div class=\"form-grid\">";
  for (const Field& f : fields) {
    if (f.full) {
      w << "<div class=\"form-field form-field--full\">";
    } else {
      w << "<div class=\"form-field\">";
    }
    w << "<label class=\"form-label\">" << i18n::T(ctx, f.label_id) << "</label> <input type=\"" << html::Attr(f.type)
      << "\" class=\"form-input\" data-bind=\"" << html::Attr(path + std::string(f.bind)) << "\""
      << html::Trusted(f.extra) << "></div>";
  }
  // Shown when at least one of the two values is known; a distance of 0 counts as unknown. The
  // separator belongs to the distance, so 30000 km without a date reads " · 30000 km".
  if (r.NextServiceKm > 0 || !r.NextServiceDate.empty()) {
    w << "<div class=\"form-field form-field--full\"><label class=\"form-label\">"
      << i18n::T(ctx, "ocr.booklet.field.next") << "</label> <span class=\"booklet-next\">";
    if (!r.NextServiceDate.empty()) w << r.NextServiceDate << " ";
    if (r.NextServiceKm > 0) w << fmt::format(" · {} km", r.NextServiceKm);
    w << "</span></div>";
  }
  // Closes grid, form pane, card body and card; each field above has already closed its own div.
  w << "</div></div></div></div>";
  return Ok();
}

}  // namespace kamvoral::tco::components
