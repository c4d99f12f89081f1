#include "features/tco/pages/termine.h"

#include "internal/i18n/localizer.h"

namespace kamvoral::tco::pages {

Status TermineSection(html::Writer& w, const http::Context& ctx, const std::vector<CarAnalysis>&) {
  w << "<section class=\"panel\"><div class=\"section-head\"><div class=\"section-head__titles\"><h2>"
    << i18n::T(ctx, "termine.title") << "</h2></div></div></section>";
  return Ok();
}

}  // namespace kamvoral::tco::pages
