#include "features/tco/pages/cockpit.h"

#include <algorithm>
#include <ctime>

#include "internal/i18n/localizer.h"

namespace kamvoral::tco::pages {

namespace {

int CurrentLocalYear() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return tm.tm_year + 1900;
}

}  // namespace

int cockpitYear(int year) { return year > 0 ? year : CurrentLocalYear(); }

std::vector<std::int64_t> AvailableYears(const std::vector<CarAnalysis>& cars, int year) {
  std::vector<std::int64_t> years{year, CurrentLocalYear()};
  for (const auto& c : cars) {
    for (const auto& e : c.Entries) years.push_back(e.Date.Year());
  }
  std::sort(years.begin(), years.end(), std::greater<>());
  years.erase(std::unique(years.begin(), years.end()), years.end());
  return years;
}

Status CockpitSection(html::Writer& w, const http::Context& ctx, const std::vector<CarAnalysis>&, int) {
  w << "<section class=\"panel\"><div class=\"section-head\"><div class=\"section-head__titles\"><h2>"
    << i18n::T(ctx, "nav.uebersicht") << "</h2></div></div></section>";
  return Ok();
}

}  // namespace kamvoral::tco::pages
