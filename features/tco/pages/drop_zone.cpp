/*
 * Writes the markup and the small browser expressions for dropping files onto a panel. Each panel
 * has one boolean signal whose name is built in a single place from the drag family and the car
 * id, so the panel's attributes, the overlay and the targets agree on it. Dragging over the panel
 * sets the signal, the overlay shows while it is true, and a drop on a target clears it and passes
 * the files to the intake script. The public functions for the two families are thin wrappers over
 * shared helpers.
 */
#include "features/tco/pages/drop_zone.h"

#include "features/tco/components/dialog.h"
#include "internal/i18n/localizer.h"
#include "internal/json/writer.h"
#include "internal/ui/ai_notice.h"
#include "internal/ui/icons.h"

namespace kamvoral::tco::pages {

using components::jsStr;

namespace {

// The prefix keeps the two families apart, so the journal and energy panels of one car never share
// a signal.
std::string SignalName(DragFamily f, std::string_view car_id) {
  return std::string(f == DragFamily::Journal ? "journalDrag_" : "energyDrag_") + signalCarId(car_id);
}

std::string Signals(DragFamily f, std::string_view car_id) {
  return "{" + json::Quote(SignalName(f, car_id)) + ":false}";
}

// The value goes into the expression unquoted, so it must itself be valid script, such as true or
// false.
std::string Set(DragFamily f, std::string_view car_id, std::string_view value) {
  return "$" + SignalName(f, car_id) + " = " + std::string(value);
}

std::string Leave(DragFamily f, std::string_view car_id) {
  // The browser also fires dragleave when the pointer moves onto a child element. The element
  // being entered is the event's relatedTarget; while it lies inside the panel the signal stays
  // true, which stops the overlay from flickering. On leaving the window it is null, contains
  // gives false and the signal is cleared.
  return "if (!el.contains(evt.relatedTarget)) $" + SignalName(f, car_id) + " = false";
}

void Target(html::Writer& w, const http::Context& ctx, std::string_view car_id, std::string_view icon,
            std::string_view title_key, std::string_view kind) {
  const i18n::Localizer loc = i18n::FromCtx(ctx);
  // Browsers accept a drop only where dragover is cancelled, hence the handler that does nothing
  // else. Stopping the drop keeps it from bubbling to the panel's own handler, so the target's
  // expression has to clear the signal itself.
  w << "<div class=\"dz-target\" data-on:dragover__prevent=\"void 0\" data-on:drop__prevent__stop=\""
    << html::Attr(intakeDrop(car_id, kind)) << "\">";
  ui::IconClass(w, icon, "icon--lg");
  w << "<span class=\"dz-target__title\">" << loc.T(title_key) << "</span><span class=\"dz-target__hint\">"
    << loc.T("cardetail.journal.dz_drop_here")
    << "</span><span class=\"dz-target__types\">JPG · PNG · WebP · HEIC · PDF</span></div>";
}

}  // namespace

std::string signalCarId(std::string_view car_id) {
  std::string out(car_id);
  for (char& c : out) {
    // Explicit ASCII ranges keep the result independent of the locale. The test works on bytes, so
    // a letter such as "ä", two bytes in UTF-8, becomes "__".
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!plain) c = '_';
  }
  return out;
}

std::string journalDragSignals(std::string_view car_id) { return Signals(DragFamily::Journal, car_id); }
std::string journalDragSet(std::string_view car_id, std::string_view value) {
  return Set(DragFamily::Journal, car_id, value);
}
std::string journalDragLeave(std::string_view car_id) { return Leave(DragFamily::Journal, car_id); }

std::string energyDragSignals(std::string_view car_id) { return Signals(DragFamily::Energy, car_id); }
std::string energyDragSet(std::string_view car_id, std::string_view value) {
  return Set(DragFamily::Energy, car_id, value);
}
std::string energyDragLeave(std::string_view car_id) { return Leave(DragFamily::Energy, car_id); }

void dropZoneHostAttrs(html::Writer& w, DragFamily f, std::string_view car_id) {
  // Dragover fires repeatedly, so setting true there as well brings the overlay back if a
  // dragleave cleared the signal too early. The drop handler here catches files that miss a
  // target: it stops the browser from opening them and only hides the overlay.
  w << " data-signals=\"" << html::JSONAttr(Signals(f, car_id)) << "\" data-on:dragenter__prevent=\""
    << html::Attr(Set(f, car_id, "true")) << "\" data-on:dragover__prevent=\"" << html::Attr(Set(f, car_id, "true"))
    << "\" data-on:dragleave=\"" << html::Attr(Leave(f, car_id)) << "\" data-on:drop__prevent=\""
    << html::Attr(Set(f, car_id, "false")) << "\"";
}

void dropOverlay(html::Writer& w, const http::Context& ctx, std::string_view car_id, const ai::State& ai,
                 const DropTargets& targets) {
  const i18n::Localizer loc = i18n::FromCtx(ctx);
  w << "<div class=\"journal-dropzone\" data-show=\"" << html::Attr("$" + SignalName(DragFamily::Journal, car_id))
    << "\" aria-hidden=\"true\">";
  // Both conditions are needed for targets to appear; the other branch tells a missing key from a
  // disabled AI, because the user needs a different hint for each.
  if (ai.Enabled && ai.KeyPresent) {
    w << "<div class=\"journal-dropzone__meta\">";
    ui::Icon(w, "camera");
    w << "<span>" << loc.Tf("cardetail.journal.scans_left", {{"Count", ai.ScansRemaining}}, ai.ScansRemaining)
      << "</span></div><div class=\"journal-dropzone__targets\">";
    // Calling an empty std::function would throw, so a caller may pass none and get an overlay
    // without targets.
    if (targets) targets(w);
    w << "</div>";
  } else {
    w << "<div class=\"journal-dropzone__disabled\">";
    ui::IconClass(w, "camera", "icon--lg");
    if (ai.Enabled) {
      w << "<span>" << loc.T("cardetail.journal.dz_no_key") << "</span>";
    } else {
      ui::AIDisabledHint(w, ctx);
    }
    w << "</div>";
  }
  w << "</div>";
}

std::string intakeDrop(std::string_view car_id, std::string_view kind) {
  // The script receives the car's real id, escaped for a script string, while the signal name uses
  // the folded one: "9-5" clears $journalDrag_9_5 but is passed on as '9-5'. The kind is inserted
  // as it stands, so it has to be a plain word like "invoice".
  return Set(DragFamily::Journal, car_id, "false") + "; __intakeStart('" + jsStr(car_id) + "', '" +
         std::string(kind) + "', evt.dataTransfer, $tabId)";
}

void dzTargetInvoice(html::Writer& w, const http::Context& ctx, std::string_view car_id) {
  Target(w, ctx, car_id, "receipt", "cardetail.journal.dz_invoice_title", "invoice");
}

void dzTargetBooklet(html::Writer& w, const http::Context& ctx, std::string_view car_id) {
  Target(w, ctx, car_id, "notebook-pen", "cardetail.journal.dz_booklet_title", "booklet");
}

// The texts travel in attributes of a hidden element, so the script can show them in the page's
// language without a translation table of its own.
void journalIntakeI18n(html::Writer& w, const http::Context& ctx) {
  const i18n::Localizer loc = i18n::FromCtx(ctx);
  w << "<span id=\"intake-i18n\" hidden data-empty=\"" << html::Attr(loc.T("cardetail.intake.empty"))
    << "\" data-too-many=\"" << html::Attr(loc.T("cardetail.intake.too_many")) << "\"></span>";
}

}  // namespace kamvoral::tco::pages
