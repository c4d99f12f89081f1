#include "features/tco/pages/car_list.h"

#include "internal/i18n/localizer.h"

namespace kamvoral::tco::pages {

Status CarList(html::Writer& w, const http::Context& ctx, const std::vector<CarAnalysis>&, const ViewOpts&) {
  w << "<section class=\"panel\"><div class=\"section-head\"><div class=\"section-head__titles\"><h2>"
    << i18n::T(ctx, "fahrzeuge.title") << "</h2></div></div></section>";
  return Ok();
}

}  // namespace kamvoral::tco::pages
