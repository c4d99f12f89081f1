/*
 * Picks the one section that fills the main element and writes the top bar's buttons and the
 * welcome for an empty vehicle list. MainContent wraps Section, which chooses by view name and by
 * whether there are vehicles. The top bar and the welcome both ask ScanOffered whether to show a
 * document upload, and both uploads post to the same endpoint under the same field name.
 */
#include "features/tco/pages/main_content.h"

#include "features/tco/pages/car_detail.h"
#include "features/tco/pages/car_list.h"
#include "features/tco/pages/cockpit.h"
#include "features/tco/pages/termine.h"
#include "features/tco/pages/vergleich.h"
#include "internal/ai/provider.h"
#include "internal/i18n/localizer.h"
#include "internal/ui/icons.h"

namespace kamvoral::tco::pages {

namespace {

// What a registration-document scan accepts, for the top bar and the drop zone alike.
constexpr std::string_view kScanAccept = "image/jpeg,image/png,image/webp,image/heic,image/heif,application/pdf";

// Both conditions must hold: with the AI switched on but no key present, no scan is offered.
bool ScanOffered(const http::Context& ctx) {
  const ai::State s = ai::StateFromCtx(ctx);
  return s.Enabled && s.KeyPresent;
}

// The order of the checks matters. The detail view comes before the empty-list check, so a link to
// an unknown vehicle gives the not-found state even when there are no vehicles, not the welcome.
Status Section(html::Writer& w, const http::Context& ctx, const MainArgs& a) {
  if (a.View == view::kFahrzeugDetail) {
    // The pointer refers into a.Cars, so the arguments must outlive the rendering of the section.
    if (const CarAnalysis* car = findAnalysis(a.Cars, a.CarID)) {
      return CarDetailSection(w, ctx, a.DetailTab, a.Insight, *car);
    }
    return CarNotFound(w, ctx);
  }
  // Cars decides this for the comparison view as well, although that view draws its data from
  // Comparison.
  if (a.Cars.empty()) return EmptyState(w, ctx);
  if (a.View == view::kTermine) return TermineSection(w, ctx, a.Cars);
  if (a.View == view::kFahrzeuge) return CarList(w, ctx, a.Cars, a.Opts);
  if (a.View == view::kVergleich) return VergleichSection(w, ctx, a.Comparison, a.Chart, a.Opts);
  // The overview has no check of its own; it lands here together with any unknown view name.
  return CockpitSection(w, ctx, a.Cars, cockpitYear(a.Year));
}

}  // namespace

// If the section fails, the main element is left open in `w`, so output already written must not
// be sent as a complete page.
Status MainContent(html::Writer& w, const http::Context& ctx, const MainArgs& args) {
  w << "<main id=\"app\">";
  if (auto st = Section(w, ctx, args); !st) return st;
  w << "</main>";
  return Ok();
}

Status TCOHeaderActions(html::Writer& w, const http::Context& ctx) {
  const i18n::Localizer loc = i18n::FromCtx(ctx);
  w << "<div class=\"header-actions-left\"><button type=\"button\" class=\"btn btn--secondary\" "
       "data-on:click=\"@post('/api/cars/new')\">"
    << loc.T("header.add_car") << "</button>";
  // The file input is hidden and its label acts as the button. Choosing a file fires the change
  // event, which posts the form at once. The input id ties it to the label and the form id to the
  // selector in the post, so each pair must change together.
  if (ScanOffered(ctx)) {
    w << "<form id=\"ausweis-scan-form\" class=\"ausweis-scan-form\" enctype=\"multipart/form-data\">"
         "<input type=\"file\" id=\"ausweis-scan-input\" name=\"ausweis\" accept=\""
      << kScanAccept
      << "\" hidden data-on:change=\"@post('/api/cars/scan', {contentType: 'form', selector: "
         "'#ausweis-scan-form'})\"><label for=\"ausweis-scan-input\" class=\"btn btn--secondary\">"
      << loc.T("car_form.scan.button") << "</label></form>";
  }
  w << "</div><div class=\"header-actions-right\"><button type=\"button\" class=\"btn btn--primary\" "
       "data-on:click=\"@post('/api/tco-wizard')\">"
    << loc.T("header.tco_estimator") << "</button></div>";
  return Ok();
}

// The element ids here differ from those in TCOHeaderActions, since both uploads can be on the
// page together and a shared id would make a label or selector hit the wrong form.
Status EmptyState(html::Writer& w, const http::Context& ctx) {
  const i18n::Localizer loc = i18n::FromCtx(ctx);
  w << "<div class=\"empty-state\"><div class=\"empty-state-icon\">";
  ui::IconClass(w, "car", "icon--xl");
  w << "</div><p class=\"eyebrow\">" << loc.T("empty.eyebrow") << "</p><h2 class=\"empty-state-title\">"
    << loc.T("empty.welcome_title") << "</h2><p class=\"empty-state-description\">" << loc.T("empty.desc_line1")
    << "<br>" << loc.T("empty.desc_line2") << "<br>" << loc.T("empty.desc_line3")
    << "</p><div class=\"empty-state-actions\">";
  // Without a scan, adding a vehicle by hand is the main action and gets the large primary button.
  // With a scan, the drop zone leads and the same button follows below a divider as the secondary
  // choice.
  if (!ScanOffered(ctx)) {
    w << "<button type=\"button\" class=\"btn btn--primary btn--lg\" data-on:click=\"@post('/api/cars/new')\">"
      << loc.T("empty.add_first_car") << "</button>";
  } else {
    // The drop zone is the label of the hidden input: a click opens the file picker, a drop puts
    // the first file into the input and posts the form. A drop without files (text, a link)
    // posts nothing.
    w << "<label for=\"empty-ausweis-input\" class=\"empty-dropzone\" data-signals:empty-ausweis-drag=\"false\" "
         "data-class:is-dragging=\"$emptyAusweisDrag\" "
         "data-on:dragenter__prevent=\"$emptyAusweisDrag = true\" "
         "data-on:dragover__prevent=\"$emptyAusweisDrag = true\" "
         "data-on:dragleave=\"if (!el.contains(evt.relatedTarget)) $emptyAusweisDrag = false\" "
         "data-on:drop__prevent__stop=\"$emptyAusweisDrag = false; if (evt.dataTransfer.files.length) { "
         "const dt = new DataTransfer(); dt.items.add(evt.dataTransfer.files[0]); "
         "document.getElementById('empty-ausweis-input').files = dt.files; "
         "@post('/api/cars/scan', {contentType: 'form', selector: '#empty-ausweis-form'}) }\">";
    // Setting the input's files from script fires no change event, so the drop handler above posts
    // the form itself, while the change handler below serves the file picker. The contains check
    // on dragleave keeps the highlight on while the pointer moves across the icon and texts inside
    // the zone.
    ui::IconClass(w, "upload", "icon--lg");
    w << "<span class=\"empty-dropzone__title\">" << loc.T("empty.dropzone_title")
      << "</span><span class=\"empty-dropzone__hint\">" << loc.T("empty.dropzone_hint")
      << "</span><span class=\"empty-dropzone__types\">JPG · PNG · WebP · HEIC · PDF</span></label>"
         "<form id=\"empty-ausweis-form\" enctype=\"multipart/form-data\" hidden>"
         "<input type=\"file\" id=\"empty-ausweis-input\" name=\"ausweis\" accept=\""
      << kScanAccept
      << "\" data-on:change=\"@post('/api/cars/scan', {contentType: 'form', selector: '#empty-ausweis-form'})\">"
         "</form><div class=\"empty-state-divider\"><span>"
      << loc.T("empty.divider_or")
      << "</span></div><button type=\"button\" class=\"btn btn--secondary\" data-on:click=\"@post('/api/cars/new')\">"
      << loc.T("empty.add_first_car") << "</button>";
  }
  // Both branches leave the actions container open; it is closed here, followed by the hint they
  // share.
  w << "</div><p class=\"empty-state-hint\">" << loc.T("empty.import_hint") << "</p></div>";
  return Ok();
}

}  // namespace kamvoral::tco::pages
