/*
 * Writes table rows for journal entries, energy fills and gaps between fills straight into an
 * html::Writer. Entry and fill rows share the date, kilometre and edit cells through small
 * helpers, and take number and date formats from the context's language. Strings from the records
 * are escaped as they are streamed, while the literals here pass as markup.
 */
#include "features/tco/pages/journal_rows.h"

#include <cmath>

#include "internal/base/strings.h"
#include "internal/i18n/format.h"
#include "internal/i18n/labels.h"
#include "internal/i18n/localizer.h"
#include "internal/ui/icons.h"

namespace kamvoral::tco::pages {

namespace {

constexpr std::string_view kNone = "\u2014";

// The id is percent-encoded first for the URL path, then escaped for the JavaScript string around
// it; both are needed, as the two contexts have different special characters.
void EditAction(html::Writer& w, std::string_view id) {
  w << " data-on:click=\"@post('/api/entries/" << html::JS(str::PercentEncode(id)) << "/edit')\"";
}

void DateAndKm(html::Writer& w, const i18n::Formatter& f, const model::Entry& e) {
  w << "<td class=\"entry-date\">" << f.Date(e.Date) << "</td><td class=\"entry-km\">" << f.Int(e.Km) << "</td>";
}

void EditCell(html::Writer& w, std::string_view id) {
  w << "<td class=\"entry-actions entry-actions--view\"><button type=\"button\" class=\"btn btn--icon btn--primary\" "
       "title=\"Bearbeiten\"";
  EditAction(w, id);
  w << ">";
  ui::Icon(w, "pencil");
  w << "</button></td>";
}

}  // namespace

// The match is exact and case-sensitive, so "Tires" or an empty category falls through to service.
std::string_view artBadgeTone(std::string_view c) {
  if (c == "buy") return "buy";
  if (c == "sell") return "sell";
  if (c == "fuel" || c == "electricity") return "energy";
  if (c == "tires") return "repair";
  if (c == "upgrade") return "upgrade";
  return "service";
}

Status ArtBadge(html::Writer& w, const http::Context& ctx, std::string_view category) {
  w << "<span class=\"badge\" data-cat=\"" << html::Attr(artBadgeTone(category)) << "\">"
    << i18n::KindLabel(ctx, category) << "</span>";
  return Ok();
}

std::string FillQtyText(const model::Entry& e) {
  if (!e.Quantity || *e.Quantity == 0) return std::string(kNone);
  return i18n::Formatter::Float(0, *e.Quantity) + " " + e.Unit;
}

// The zero check also guards the division. 25 for 13.5 kWh gives "1.85/kWh".
std::string FillUnitPriceText(const model::Entry& e) {
  if (!e.Quantity || *e.Quantity == 0) return std::string(kNone);
  return i18n::Formatter::Float(2, e.Amount / *e.Quantity) + "/" + e.Unit;
}

// The link holds only an icon, so the label is written twice: as the tooltip and as the name for
// screen readers.
void assetViewLink(html::Writer& w, const http::Context& ctx, std::string_view href) {
  const std::string label = i18n::T(ctx, "asset.view_source");
  w << "<a class=\"asset-view-link\" href=\"" << html::URL(href) << "\" target=\"_blank\" rel=\"noopener\" title=\""
    << html::Attr(label) << "\" aria-label=\"" << html::Attr(label) << "\">";
  ui::Icon(w, "eye");
  w << "</a>";
}

// On an error from the badge the row is left half written in `w`, so the caller must give up on
// the output.
Status EntryRow(html::Writer& w, const http::Context& ctx, const model::Entry& e) {
  const i18n::Formatter f = i18n::FormatterFromCtx(ctx);
  w << "<tr id=\"entry-" << html::Attr(e.ID) << "\" class=\"entry-row\">";
  DateAndKm(w, f, e);
  w << "<td class=\"entry-desc\">" << e.Description << " ";
  // The badge shows the number of line items and triggers the same edit action as the pencil
  // button.
  if (!e.Positions.empty()) {
    w << "<button type=\"button\" class=\"entry-positions-badge\" title=\"Positionen anzeigen\"";
    EditAction(w, e.ID);
    w << ">" << e.Positions.size() << "</button> ";
  }
  if (e.HasInvoice) assetViewLink(w, ctx, "/api/entries/" + str::PercentEncode(e.ID) + "/invoice");
  w << "</td><td class=\"entry-type\">";
  if (auto st = ArtBadge(w, ctx, e.Category); !st) return st;
  // A sale gets both the "+ " and the sell class; a negative amount of another category gets just
  // the class and keeps its minus sign. NaN is not below zero, so it gets neither.
  const bool sale = e.Category == "sell";
  w << "</td><td class=\"entry-amount" << ((sale || e.Amount < 0) ? " entry-amount--sell" : "") << "\">"
    << (sale ? "+ " : "") << f.CHF(2, e.Amount) << "</td>";
  EditCell(w, e.ID);
  w << "</tr>";
  return Ok();
}

// Uses the same row id scheme as EntryRow but has seven cells instead of six, and a negative
// amount gets no special class.
Status FillRow(html::Writer& w, const http::Context& ctx, const model::Entry& e) {
  const i18n::Formatter f = i18n::FormatterFromCtx(ctx);
  w << "<tr id=\"entry-" << html::Attr(e.ID) << "\" class=\"entry-row\">";
  DateAndKm(w, f, e);
  w << "<td class=\"entry-desc\">" << FillQtyText(e) << "</td><td class=\"entry-desc\">" << FillUnitPriceText(e)
    << "</td><td class=\"entry-amount\">" << f.CHF(2, e.Amount) << "</td><td class=\"entry-desc\">" << e.Description
    << "</td>";
  EditCell(w, e.ID);
  w << "</tr>";
  return Ok();
}

// The column spans add up to FillRow's seven cells (2 + 2 + 1 + 1 + 1), so a change to the columns
// there must be made here too. The cost is rounded to whole francs, as it is an estimate.
Status GapRow(html::Writer& w, const http::Context& ctx, const model::EnergyGap& g) {
  const i18n::Formatter f = i18n::FormatterFromCtx(ctx);
  const i18n::Localizer loc = i18n::FromCtx(ctx);
  w << "<tr class=\"entry-row entry-row--gap\"><td class=\"entry-date\" colspan=\"2\">"
    << loc.Tf("cardetail.energie.gap_range", {{"From", f.Date(g.FromDate)}, {"To", f.Date(g.ToDate)}})
    << "</td><td class=\"entry-desc\" colspan=\"2\">"
    << loc.Tf("cardetail.energie.gap_km_consumption",
              {{"Km", f.Int(g.Km)}, {"Consumption", f.Float(1, g.Consumption)}, {"Unit", g.Unit}})
    << "</td><td class=\"entry-amount entry-amount--gap\">"
    << loc.Tf("cardetail.energie.gap_cost", {{"Amount", f.CHF(0, g.Cost)}})
    << "</td><td class=\"entry-desc\"></td><td class=\"entry-actions entry-actions--view\"></td></tr>";
  return Ok();
}

}  // namespace kamvoral::tco::pages
