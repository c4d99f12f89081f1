/*
 * Renders the dialog that prepares uploaded files for a scan, either whole through IntakeModal or
 * in the parts it is built from. A click on an editable card puts its slot and angle into signals;
 * the editor appears because of $editSlot, changes $editAngle and posts the result for the batch.
 * The footer turns the upload counts into the state of the scan button and swaps its main row for
 * the discard question while $intakeConfirm is true. What changes between clicks lives in the
 * signals declared on the dialog element, and the functions here keep no state.
 */
#include "features/tco/components/intake.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <system_error>

#include "internal/ai/provider.h"
#include "internal/base/strings.h"
#include "internal/i18n/localizer.h"
#include "internal/ui/ai_notice.h"

namespace kamvoral::tco::components {

namespace {

// The vehicle id as a path segment and the batch id as a query value, so that no id can leave
// the URL it is put into.
std::string CarPath(std::string_view car_id) { return "/api/cars/" + str::PercentEncode(car_id); }
// Begins with the question mark, so it must follow a complete path and be the only query part.
std::string BatchQuery(std::string_view batch_id) { return "?batch=" + str::PercentEncode(batch_id); }

// The request comes first and the editor closes after it, so the post is issued while $editSlot
// still names the card being edited.
std::string ApplyAction(std::string_view car_id, std::string_view batch_id) {
  return "@post('" + CarPath(car_id) + "/uploads/transform" + BatchQuery(batch_id) + "'); $editSlot = -1";
}

// The signals the dialog declares on its element. The page makes batch ids of letters, digits,
// dots and dashes; one with any other character is not named (the dialog then works as before,
// without being brought up to date after the page was out of sight).
std::string IntakeSignals(std::string_view batch_id) {
  // Underscores pass as well, and so does an empty id. The parameter is unsigned char because
  // std::isalnum is undefined for negative values, which a plain char can hold for bytes above
  // 127.
  const bool plain = std::all_of(batch_id.begin(), batch_id.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '.' || c == '_';
  });
  // The id goes between single quotes without escaping, which works because the test above lets no
  // quote or backslash through. An id that fails it leaves intakeBatch as an empty string, so the
  // signal still exists.
  return "{intakeConfirm: false, editSlot: -1, editAngle: 0, editCrop: '', scanning: false, " +
         std::string(kIntakeBatchSignal) + ": '" + std::string(plain ? batch_id : "") + "'}";
}

std::string DiscardAction(std::string_view car_id, std::string_view batch_id) {
  return "@delete('" + CarPath(car_id) + "/uploads" + BatchQuery(batch_id) + "')";
}

// A file still uploading and a PDF both give false; IntakeCard then writes neither the click
// action nor the data attributes.
bool Editable(const IntakeCardData& c) { return c.Ready && !c.PDF; }

void NudgeButton(html::Writer& w, std::string_view label, std::string_view aria, std::string_view click) {
  w << "<button type=\"button\" class=\"btn btn--secondary intake-edit-nudge\" aria-label=\"" << html::Attr(aria)
    << "\" data-on:click=\"" << html::Attr(click) << "\">" << label << "</button>";
}

}  // namespace

// The result is pasted into a JavaScript expression by intakeCardEdit, so it has to be a valid
// number literal in every case. Infinities, NaN and a failed conversion therefore give "0".
std::string formatAngle(double angle) {
  if (!std::isfinite(angle)) return "0";
  // Without this, zero would fall below 1e-4, take the exponent form and come out as "0e+00", or
  // "-0e+00" for negative zero.
  if (angle == 0) return "0";  // also -0
  char buf[64];
  // Plain decimals for ordinary magnitudes, the exponent form below 1e-4 and from 1e21 on.
  const double mag = std::fabs(angle);
  // 90 and -12.5 lie in the ordinary range and give "90" and "-12.5"; 0.00001 is below 1e-4 and
  // gives "1e-05". The magnitude is compared, so the sign does not affect the choice.
  const auto fmt = (mag < 1e-4 || mag >= 1e21) ? std::chars_format::scientific : std::chars_format::fixed;
  // Without a precision argument, to_chars writes the fewest digits that read back to the same
  // double. It adds no terminating zero, so the string is built from the returned end.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, angle, fmt);
  if (ec != std::errc()) return "0";
  return std::string(buf, end);
}

// Slot and angle are set before the load function runs. The crop is not in the expression: it
// stands in the card's data-crop attribute, and the card itself is handed over as el.
std::string intakeCardEdit(const IntakeCardData& c) {
  return "$editSlot = " + std::to_string(c.Slot) + "; $editAngle = " + formatAngle(c.Angle) + "; __intakeEditLoad(el)";
}

// Gives an expression for data-attr:disabled, not a boolean. With 2 of 3 files uploaded it is the
// constant "true"; with 3 of 3 it is "$scanning", so the button locks only while a scan runs. A
// total of 0 counts as not ready, although 0 of 0 would pass the comparison.
std::string intakeScanDisabled(const IntakeFooterData& d) {
  return d.Total != 0 && d.Uploaded >= d.Total ? "$scanning" : "true";
}

std::string intakeScanAction(const IntakeFooterData& d) {
  const std::string_view path = d.Kind == "booklet" ? "booklet/scan/batch" : "entries/scan/batch";
  return "@post('" + CarPath(d.CarID) + "/" + std::string(path) + BatchQuery(d.BatchID) + "')";
}

// A current of 0 or less gives the general text without numbers, which is how IntakeFooter calls
// it before a scan. The fixed id lets a later rendering with real counts take the place of this
// one.
Status IntakeScanProgress(html::Writer& w, const http::Context& ctx, int64_t current, int64_t total) {
  w << "<span class=\"intake-progress intake-scanprogress\" id=\"scan-progress\" data-show=\"$scanning\">";
  if (current <= 0) {
    w << i18n::T(ctx, "cardetail.intake.scanning");
  } else {
    w << i18n::Tf(ctx, "cardetail.intake.scan_progress", {{"Current", current}, {"Total", total}});
  }
  w << "</span>";
  return Ok();
}

// The slot number makes the element id unique in the rail and is also what $editSlot is compared
// with to highlight the open card.
Status IntakeCard(html::Writer& w, const http::Context& ctx, const IntakeCardData& c) {
  const bool editable = Editable(c);
  w << "<div class=\"intake-card" << (editable ? " intake-card--editable" : "") << "\" id=\"intake-card-" << c.Slot
    << "\"";
  if (editable) {
    w << " data-class=\"{'intake-card--sel': $editSlot === " << c.Slot << "}\" data-slot=\"" << c.Slot
      << "\" data-crop=\"" << html::Attr(c.Crop) << "\" data-on:click=\"" << html::Attr(intakeCardEdit(c)) << "\"";
  }
  // The box has three forms: the thumbnail if there is one, even for a PDF; the word PDF for a PDF
  // without one; otherwise nothing. The PDF style follows the same test, so it is not applied over
  // a thumbnail.
  w << "><div class=\"intake-card__thumb" << (c.PDF && c.Thumb.empty() ? " intake-card__thumb--pdf" : "") << "\">";
  if (!c.Thumb.empty()) {
    // The thumbnail is base64 text that the server made; the writer still escapes it.
    w << "<img src=\"data:image/jpeg;base64," << html::Attr(c.Thumb) << "\" alt=\"" << html::Attr(c.Name) << "\">";
  } else if (c.PDF) {
    w << "PDF";
  }
  if (c.Edited) {
    w << "<span class=\"intake-card__edited\" title=\"" << html::Attr(i18n::T(ctx, "cardetail.intake.edited"))
      << "\">↻</span>";
  }
  w << "</div><div class=\"intake-card__name\" title=\"" << html::Attr(c.Name) << "\">" << c.Name << "</div>";
  if (c.Ready) {
    w << "<div class=\"intake-chip intake-chip--ready\">" << i18n::T(ctx, "cardetail.intake.ready") << "</div>";
  } else {
    w << "<div class=\"intake-chip intake-chip--uploading\">" << i18n::T(ctx, "cardetail.intake.uploading")
      << "</div>";
  }
  w << "</div>";
  return Ok();
}

Status IntakeRail(html::Writer& w, const http::Context& ctx, const std::vector<IntakeCardData>& cards) {
  w << "<div class=\"intake-rail\" id=\"intake-rail\">";
  for (const IntakeCardData& c : cards) {
    // A card that fails ends the rail at once and passes its status up, leaving the div unclosed,
    // so the caller must not use what was written.
    if (auto st = IntakeCard(w, ctx, c); !st) return st;
  }
  w << "</div>";
  return Ok();
}

Status IntakeEditor(html::Writer& w, const http::Context& ctx, std::string_view car_id, std::string_view batch_id) {
  const i18n::Localizer loc = i18n::FromCtx(ctx);
  // The inline display:none keeps the editor hidden until the page evaluates data-show, and
  // $editSlot starts at -1, which hides it as well. The vehicle and batch ids are placed on the
  // stage as data attributes, where script can read them.
  w << "<div class=\"intake-editor\" id=\"intake-editor\" data-show=\"$editSlot >= 0\" style=\"display:none\">"
    << "<div class=\"intake-edit-stage\" id=\"intake-edit-stage\" data-car=\"" << html::Attr(car_id)
    << "\" data-batch=\"" << html::Attr(batch_id) << "\">"
    << "<div class=\"intake-edit-zoom\" id=\"intake-edit-zoom\"><img id=\"intake-edit-img\" class=\"intake-edit-img\" "
       "alt=\"\" data-style:transform=\"'rotate(' + $editAngle + 'deg)'\"></div>"
    << "<div class=\"intake-crop\" id=\"intake-crop\" hidden></div></div>"
    << "<input type=\"hidden\" id=\"edit-crop-input\" data-bind=\"editCrop\">"
    << "<div class=\"intake-edit-controls\"><div class=\"intake-edit-row\">";
  // Turns by a quarter and wraps the result into -180 up to but not including 180. From -135 the
  // sum is 315, and minus 180 that gives 135, the same direction as -225. The 540 is 180 to shift
  // the range plus 360 to keep the left side positive, because % in JavaScript keeps the sign.
  NudgeButton(w, "−90°", "-90°", "$editAngle = (($editAngle - 90 + 540) % 360) - 180");
  w << "<input type=\"range\" min=\"-180\" max=\"180\" step=\"1\" class=\"intake-edit-slider\" data-bind=\"editAngle\" "
       "aria-label=\""
    << html::Attr(loc.T("cardetail.intake.rotate")) << "\">";
  // The same wrap the other way: 90 gives 720, remainder 0, so the result is -180 rather than 180.
  NudgeButton(w, "+90°", "+90°", "$editAngle = (($editAngle + 90 + 540) % 360) - 180");
  w << "<span class=\"intake-edit-angle\" data-text=\"Math.round($editAngle) + '°'\">0°</span></div>"
    << "<div class=\"intake-edit-row\">";
  NudgeButton(w, "−", "Zoom out", "__intakeZoom(-1)");
  w << "<span class=\"intake-edit-zoomlabel\" id=\"intake-edit-zoomlabel\">100%</span>";
  NudgeButton(w, "+", "Zoom in", "__intakeZoom(1)");
  w << "<button type=\"button\" class=\"btn btn--secondary intake-edit-mode is-active\" id=\"intake-crop-toggle\" "
       "data-on:click=\"__intakeCropMode()\">"
    << loc.T("cardetail.intake.crop") << "</button></div>"
    << "<div class=\"intake-edit-actions\">"
    << "<button type=\"button\" class=\"btn btn--secondary\" data-on:click=\"$editAngle = 0; __intakeEditReset()\">"
    << loc.T("cardetail.intake.reset") << "</button>"
    << "<button type=\"button\" class=\"btn btn--secondary\" data-on:click=\"$editSlot = -1\">"
    << loc.T("cardetail.intake.edit_close") << "</button>"
    << "<button type=\"button\" class=\"btn btn--primary\" data-on:click=\""
    << html::Attr(ApplyAction(car_id, batch_id)) << "\">" << loc.T("cardetail.intake.apply") << "</button>"
    << "</div></div></div>";
  return Ok();
}

Status IntakeFooter(html::Writer& w, const http::Context& ctx, const IntakeFooterData& d) {
  const i18n::Localizer loc = i18n::FromCtx(ctx);
  // The opposite of the test in intakeScanDisabled, and the two must stay so. This one sets the
  // plain disabled attribute, which holds before the page evaluates the expression; the expression
  // takes over from there.
  const bool waiting = d.Total == 0 || d.Uploaded < d.Total;
  w << "<div class=\"modal__footer\" id=\"intake-footer\">"
    << "<div class=\"intake-footer__main\" data-show=\"!$intakeConfirm\">"
    << "<span class=\"intake-progress\" data-show=\"!$scanning\">"
    << loc.Tf("cardetail.intake.progress", {{"Uploaded", d.Uploaded}, {"Total", d.Total}}) << "</span>";
  if (auto st = IntakeScanProgress(w, ctx, 0, d.Total); !st) return st;
  // Cancel only opens the confirmation row and is locked during a scan. The scan button's
  // data-indicator sets $scanning while its request runs, and that one signal switches the
  // progress texts, the button label and both locks.
  w << "<button type=\"button\" class=\"btn btn--secondary\" data-attr:disabled=\"$scanning\" "
       "data-on:click=\"$intakeConfirm = true\">"
    << loc.T("cardetail.intake.cancel") << "</button>"
    << "<button type=\"button\" class=\"btn btn--primary\" data-indicator=\"scanning\"" << (waiting ? " disabled" : "")
    << " data-attr:disabled=\"" << html::Attr(intakeScanDisabled(d)) << "\" data-on:click=\""
    << html::Attr(intakeScanAction(d)) << "\"><span data-show=\"!$scanning\">" << loc.T("cardetail.intake.scan_all")
    << "</span><span data-show=\"$scanning\" class=\"intake-btn-busy\" style=\"display:none\">"
    << loc.T("cardetail.intake.scanning") << "</span></button></div>"
    << "<div class=\"intake-footer__confirm\" data-show=\"$intakeConfirm\" style=\"display:none\">"
    << "<span class=\"intake-confirm-msg\">" << loc.T("cardetail.intake.discard_confirm") << "</span>"
    << "<button type=\"button\" class=\"btn btn--secondary\" data-on:click=\"$intakeConfirm = false\">"
    << loc.T("cardetail.intake.keep") << "</button>"
    << "<button type=\"button\" class=\"btn btn--danger\" data-on:click=\""
    << html::Attr(DiscardAction(d.CarID, d.BatchID)) << "\">" << loc.T("cardetail.intake.discard") << "</button>"
    << "</div></div>";
  return Ok();
}

Status IntakeModal(html::Writer& w, const http::Context& ctx, const IntakeModalData& d) {
  const i18n::Localizer loc = i18n::FromCtx(ctx);
  // A click counts as one on the backdrop only if its target is the dialog element itself, since
  // clicks on the content have an inner element as target. The cancel event of Escape is
  // prevented, so the dialog stays open and asks first.
  w << "<dialog id=\"intake-modal\" class=\"intake-modal form-modal form-modal--wide\" data-signals=\""
    << html::Attr(IntakeSignals(d.BatchID))
    << "\" data-on:click=\"if (evt.target === el) $intakeConfirm = true\" "
       "data-on:cancel__prevent=\"$intakeConfirm = true\"><div class=\"form-modal-content\">"
    << "<div class=\"form-header\"><h2 class=\"form-title\">" << loc.T("cardetail.intake.title") << "</h2>";
  // With no scans left, nothing is shown instead of a count of zero.
  if (d.Remaining > 0) {
    w << "<span class=\"intake-remaining\">"
      << loc.Tf("cardetail.journal.scans_left", {{"Count", d.Remaining}}, d.Remaining) << "</span>";
  }
  w << "</div><div class=\"intake-body\">";
  if (auto st = IntakeRail(w, ctx, d.Cards); !st) return st;
  if (auto st = IntakeEditor(w, ctx, d.CarID, d.BatchID); !st) return st;
  w << "</div>";
  ui::AIDisclaimer(w, ctx, ui::kPurposeOCR, ai::StateFromCtx(ctx).Provider);
  // The footer data is filled by position, so the order must match the fields of IntakeFooterData.
  // Swapping Uploaded and Total there would still compile and turn the counts around.
  if (auto st = IntakeFooter(w, ctx, {d.CarID, d.BatchID, d.Kind, d.Uploaded, d.Total}); !st) return st;
  // The script stands inside the dialog, at its end, so the element it looks up already exists
  // when it runs. showModal, unlike an open attribute, gives the backdrop and the Escape handling
  // that the dialog's actions rely on.
  w << "</div><script>document.getElementById('intake-modal').showModal();</script></dialog>";
  return Ok();
}

}  // namespace kamvoral::tco::components
