/*
 * Writes the opening and closing markup of panels and entry tables straight into the writer, in
 * pieces that the caller completes. panelWithButtonOpen is built from panelHeadOpen and
 * headButton; tableOpen needs a later tableClose.
 */
#include "features/tco/pages/panel_parts.h"

#include "internal/i18n/localizer.h"
#include "internal/ui/icons.h"

namespace kamvoral::tco::pages {

// Opens two nested divs and closes the inner one, so the caller owes one closing div after the
// action row.
void panelHeadOpen(html::Writer& w, std::string_view eyebrow, std::string_view title) {
  w << "<div class=\"section-head\"><div class=\"section-head__titles\"><p class=\"eyebrow\">" << eyebrow
    << "</p><h3 class=\"section-head__title\">" << title << "</h3></div>";
}

void headButton(html::Writer& w, std::string_view variant, std::string_view icon, std::string_view label,
                std::string_view title, std::string_view action) {
  // The variant and the action land inside double quotes, so both pass through html::Attr.
  w << "<button type=\"button\" class=\"btn btn--sm " << html::Attr(variant) << "\" data-on:click=\""
    << html::Attr(action) << "\"";
  if (!title.empty()) w << " title=\"" << html::Attr(title) << "\"";
  w << ">";
  ui::Icon(w, icon);
  w << "<span>" << label << "</span></button>";
}

void panelWithButtonOpen(html::Writer& w, std::string_view eyebrow, std::string_view title, std::string_view icon,
                         std::string_view label, std::string_view button_title, std::string_view action) {
  w << "<section class=\"panel\">";
  panelHeadOpen(w, eyebrow, title);
  w << "<div class=\"journal-actions\">";
  headButton(w, "btn--soft", icon, label, button_title, action);
  // Closes the action row, then the head; the section stays open for the panel's content.
  w << "</div></div>";
}

void tableOpen(html::Writer& w, const http::Context& ctx, std::initializer_list<std::string_view> labels,
               bool actions) {
  w << "<div class=\"table-scroll\"><table class=\"entry-table\"><thead><tr>";
  for (std::string_view l : labels) w << "<th scope=\"col\">" << l << "</th>";
  if (actions) {
    w << "<th scope=\"col\" class=\"th-actions\"><span class=\"visually-hidden\">"
      << i18n::T(ctx, "table.th.actions") << "</span></th>";
  }
  // The table body and its rows are left to the caller.
  w << "</tr></thead>";
}

void tableClose(html::Writer& w) { w << "</table></div>"; }

}  // namespace kamvoral::tco::pages
