#include "features/tco/pages/car_detail.h"

#include "internal/i18n/localizer.h"
#include "internal/model/model.h"
#include "internal/ui/icons.h"

namespace kamvoral::tco::pages {

const CarAnalysis* findAnalysis(const std::vector<CarAnalysis>& cars, std::string_view car_id) {
  for (const auto& a : cars) {
    if (a.Car.ID == car_id) return &a;
  }
  return nullptr;
}

Status CarDetailSection(html::Writer& w, const http::Context&, std::string_view,
                        const std::optional<InsightView>&, const CarAnalysis& a) {
  w << "<section class=\"panel car-detail\"><div class=\"section-head\"><div class=\"section-head__titles\"><h2>"
    << a.Car.DisplayName() << "</h2></div></div></section>";
  return Ok();
}

Status CarNotFound(html::Writer& w, const http::Context& ctx) {
  const i18n::Localizer loc = i18n::FromCtx(ctx);
  w << "<div class=\"empty-state\"><div class=\"empty-state-icon\">";
  ui::IconClass(w, "car", "icon--xl");
  w << "</div><h2 class=\"empty-state-title\">" << loc.T("cardetail.not_found.title")
    << "</h2><p class=\"empty-state-description\">" << loc.T("cardetail.not_found.desc")
    << "</p><div class=\"empty-state-actions\"><a class=\"btn btn--primary btn--lg\" href=\"/fahrzeuge\">"
    << loc.T("cardetail.not_found.back_link") << "</a></div></div>";
  return Ok();
}

}  // namespace kamvoral::tco::pages
