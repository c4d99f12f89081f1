// The service booklet tab of a vehicle's page: the stamped visits with the plausibility check of
// their dates and odometer readings, and the ways to scan new booklet pages. The summary, the
// verdicts, the gap sentences and the late marker are German in every language, like the
// audit's own flag sentences.
#include <fmt/format.h>

#include "features/tco/components/dialog.h"
#include "features/tco/pages/breakdown.h"
#include "features/tco/pages/car_tabs.h"
#include "features/tco/pages/drop_zone.h"
#include "features/tco/pages/journal_rows.h"
#include "features/tco/pages/panel_parts.h"
#include "features/tco/pages/reminders.h"
#include "internal/ai/provider.h"
#include "internal/base/strings.h"
#include "internal/i18n/labels.h"
#include "internal/i18n/localizer.h"
#include "internal/ui/ai_notice.h"
#include "internal/ui/icons.h"

namespace kamvoral::tco::pages {

using components::jsStr;

namespace {

// The order day, month, year is the same in every language: 5 March 2021 gives "05.03.2021", and
// MonthText gives "03.2021".
std::string DayText(model::Date d) { return fmt::format("{:02d}.{:02d}.{:04d}", d.Day(), d.Month(), d.Year()); }
std::string MonthText(model::Date d) { return fmt::format("{:02d}.{:04d}", d.Month(), d.Year()); }

}  // namespace

// Turns the service records into display strings, one row per record in the order of the analysis.
// The texts are not escaped for HTML here, as that belongs to the writing step.
std::vector<BookletRecordRow> BookletHistoryRows(const http::Context& ctx, const CarAnalysis& a) {
  std::vector<BookletRecordRow> rows;
  for (const auto& r : a.ServiceRecords) {
    BookletRecordRow row;
    row.Date = DayText(r.Date);
    // A record without a reading shows a dash, which keeps it apart from a reading of 0 km.
    row.Km = r.PerformedKm ? formatInt(ctx, *r.PerformedKm) + " km" : std::string("\u2014");
    row.Type = r.ServiceType;
    for (const auto& item : r.CatalogItems) {
      // The separator goes before each label but the first, so two items read "A, B" with no comma
      // left at the end.
      row.Items += (row.Items.empty() ? "" : ", ") + i18n::ServiceItemLabel(ctx, item);
    }
    row.Vendor = r.Vendor;
    // Late stays empty when the visit was on time or early, and the table takes an empty string as
    // no marker. A visit 1200 km late reads "+1'200 km spät" in a German view.
    if (const std::int64_t late = r.LateKm(); late > 0) row.Late = "+" + formatInt(ctx, late) + " km spät";
    row.RecordID = r.ID;
    row.HasScan = r.HasScan;
    rows.push_back(std::move(row));
  }
  return rows;
}

// Gives nothing when the analysis has no audit. Otherwise it produces a single verdict, plus all
// the gaps and flags as sentences.
std::optional<BookletAuditView> BookletAuditSummary(const http::Context& ctx, const CarAnalysis& a) {
  if (!a.BookletAudit) return std::nullopt;
  const model::BookletAudit& au = *a.BookletAudit;
  BookletAuditView v;
  std::string span;
  // Without a positive last reading the kilometre range is dropped and the summary ends with the
  // years, as in "4 Einträge · 2015–2021".
  if (au.LastKm > 0) span = " · " + formatInt(ctx, au.FirstKm) + "–" + formatInt(ctx, au.LastKm) + " km";
  v.Summary = fmt::format("{} Einträge · {}–{}{}", au.Count, au.FirstDate.Year(), au.LastDate.Year(), span);
  // The order of these tests is the ranking of the findings, and the first match decides the
  // verdict. A booklet with one flag and two gaps is therefore "overdue" for its mileage, while
  // the gaps still appear in the notes below. Moving a branch changes what the reader is told
  // first.
  if (!au.Flags.empty()) {
    v.Status = "overdue";
    v.StatusText = "Unstimmigkeit im Kilometerstand";
  } else if (!au.Gaps.empty()) {
    v.Status = "soon";
    v.StatusText = "Mögliche Wartungslücke";
  } else if (au.LateCount > 0) {
    v.Status = "soon";
    v.StatusText = fmt::format("{} Service verspätet gestempelt", au.LateCount);
  } else if (au.Complete) {
    v.Status = "ok";
    v.StatusText = "Lückenlos wirkend";
  } else {
    // Too few entries share the "ok" status with a complete booklet; just the text tells the two
    // apart.
    v.Status = "ok";
    v.StatusText = "Zu wenige Einträge für eine Beurteilung";
  }
  // A gap of 42000 km from March 2018 to March 2021 reads "03.2018 → 03.2021: 42'000 km über 3.0
  // Jahre ohne Eintrag" in a German view. The words stay German, but the numbers follow the
  // request's language.
  for (const auto& g : au.Gaps) {
    v.Gaps.push_back(fmt::format("{} → {}: {} km über {} Jahre ohne Eintrag", MonthText(g.FromDate),
                                 MonthText(g.ToDate), formatInt(ctx, g.Km), formatFloat(ctx, 1, g.Years)));
  }
  v.Flags = au.Flags;
  return v;
}

// The heading and notes need an audit, the table does not. The panel calls this just when there is
// an audit, so a table without a heading does not occur there.
void carBookletSection(html::Writer& w, const http::Context& ctx, const CarAnalysis& a) {
  const i18n::Localizer loc = i18n::FromCtx(ctx);
  const std::optional<BookletAuditView> v = BookletAuditSummary(ctx, a);
  w << "<div class=\"booklet-section\">";
  if (v) {
    w << "<div class=\"section-head section-head--sub\"><div class=\"section-head__titles\"><h4 "
         "class=\"section-head__title booklet-audit-head\"><span>"
      << v->Summary << "</span> <span class=\"" << reminderStatusClass(v->Status) << "\">" << v->StatusText
      << "</span></h4></div></div>";
    // The list is written when there is at least one note, flags before gaps, which avoids an
    // empty ul.
    if (!v->Flags.empty() || !v->Gaps.empty()) {
      w << "<ul class=\"booklet-audit-notes\">";
      for (const auto& f : v->Flags) w << "<li class=\"booklet-audit-flag\">" << f << "</li>";
      for (const auto& g : v->Gaps) w << "<li class=\"booklet-audit-gap\">" << g << "</li>";
      w << "</ul>";
    }
  }
  tableOpen(w, ctx,
            {loc.T("table.th.date"), loc.T("cardetail.serviceheft.th_km"), loc.T("cardetail.serviceheft.th_service"),
             loc.T("cardetail.serviceheft.th_works"), loc.T("ocr.booklet.field.garage")},
            false);
  w << "<tbody>";
  // The scan route serves a record's page to the owner and editors only, so only they get its link.
  const bool links = a.CanEdit();
  for (const auto& r : BookletHistoryRows(ctx, a)) {
    w << "<tr class=\"entry-row\"><td class=\"entry-date\">" << r.Date << "</td><td class=\"entry-date\">" << r.Km
      << " ";
    if (!r.Late.empty()) {
      w << "<span class=\"booklet-late\" title=\"Kilometerstand liegt deutlich über dem geplanten Service-Intervall\">"
        << r.Late << "</span>";
    }
    w << "</td><td class=\"entry-desc\">" << r.Type << "</td><td class=\"entry-desc\">" << r.Items
      << "</td><td class=\"entry-desc\">" << r.Vendor << " ";
    // The record id becomes one segment of the path, so it is percent-encoded; a slash in it would
    // otherwise split the segment.
    if (r.HasScan && links) assetViewLink(w, ctx, "/api/service-records/" + str::PercentEncode(r.RecordID) + "/scan");
    w << "</td></tr>";
  }
  w << "</tbody>";
  tableClose(w);
  w << "</div>";
}

// The content depends on whether an audit exists, not on the number of records. Without one,
// editors see a drop hint and viewers a plain sentence. This panel cannot fail, as none of its
// writers returns an error that it passes on.
Status carServiceheftPanel(html::Writer& w, const http::Context& ctx, const CarAnalysis& a) {
  const i18n::Localizer loc = i18n::FromCtx(ctx);
  const ai::State ai = ai::StateFromCtx(ctx);
  const std::string& id = a.Car.ID;
  const std::string js_id = jsStr(id);
  const bool edit = a.CanEdit();

  w << "<section class=\"panel journal-panel\"";
  if (edit) dropZoneHostAttrs(w, DragFamily::Journal, id);
  w << ">";
  panelHeadOpen(w, loc.T("cardetail.tab.serviceheft"), loc.T("cardetail.serviceheft.title"));
  // The upload form exists for editors only. The drop hint further down is a label for the input
  // written here, so both must stay under the same flag.
  if (edit) {
    // The booklet_ signal is set by the input's data-indicator while the upload runs, and it
    // switches the label between its normal and its busy text. The name has to be identical in all
    // these attributes.
    w << "<div class=\"journal-actions\"><label for=\"booklet-input-" << html::Attr(id)
      << "\" class=\"btn btn--sm btn--soft\" title=\"" << html::Attr(loc.T("cardetail.journal.booklet_title"))
      << "\" data-class:is-loading=\"$booklet_" << html::Attr(signalCarId(id)) << "\"><span data-show=\"!$booklet_"
      << html::Attr(signalCarId(id)) << "\">";
    ui::Icon(w, "notebook-pen");
    w << "<span>" << loc.T("cardetail.journal.booklet_label") << "</span></span> <span data-show=\"$booklet_"
      << html::Attr(signalCarId(id)) << "\">" << loc.T("cardetail.journal.scanning") << "</span></label><form id=\"booklet-form-"
      << html::Attr(id)
      << "\" enctype=\"multipart/form-data\" style=\"display:none\"><input type=\"file\" id=\"booklet-input-"
      << html::Attr(id)
      << "\" name=\"booklet\" accept=\"image/jpeg,image/png,image/webp,image/heic,image/heif,application/pdf\" "
         "data-indicator=\"booklet_"
      << html::Attr(signalCarId(id)) << "\" data-on:change=\""
      << html::Attr("@post('/api/cars/" + js_id + "/booklet/scan', {contentType: 'form', selector: '#booklet-form-" +
                    js_id + "'})")
      << "\"></form></div>";
  }
  w << "</div>";
  if (!ai.Enabled) ui::AIDisabledHint(w, ctx);

  if (a.BookletAudit) {
    carBookletSection(w, ctx, a);
  } else if (edit) {
    // Clicking the hint opens the picker of the hidden input in the head of the panel, and the
    // chosen file is posted by that input's change handler.
    w << "<label class=\"journal-drop-hint\" for=\"booklet-input-" << html::Attr(id) << "\">";
    ui::IconClass(w, "upload", "icon--lg");
    w << "<span class=\"journal-drop-hint__text\">" << loc.T("cardetail.serviceheft.drop_hint") << "</span> </label>";
  } else {
    w << "<p class=\"form-hint\">" << loc.T("cardetail.serviceheft.empty_hint") << "</p>";
  }
  if (edit) {
    // The section uses the journal's drag family, but the target offered inside the overlay is the
    // one for booklet pages. The lambda writes to the writer it is given, which hides the outer w.
    dropOverlay(w, ctx, id, ai, [&](html::Writer& w) { dzTargetBooklet(w, ctx, id); });
    w << " ";
    journalIntakeI18n(w, ctx);
  }
  w << "</section>";
  return Ok();
}

}  // namespace kamvoral::tco::pages
