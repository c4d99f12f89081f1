/*
 * Writes the vehicle list as HTML: a bar for choosing the order, then a row per vehicle. CarList
 * takes the vehicles already sorted; the bar merely sends the wanted order back to the server in a
 * new page request, together with the other view options. CarRow builds a row from small writers
 * for the name, the meta line, the cost bar and the actions, all appending to the same writer, so
 * their call order is the order on the page. One point in time is handed down from CarList to the
 * inspection badge.
 */
#include "features/tco/pages/car_list.h"

#include <array>

#include "features/tco/pages/breakdown.h"
#include "features/tco/pages/inspection.h"
#include "internal/i18n/localizer.h"
#include "internal/ui/icons.h"

namespace kamvoral::tco::pages {

namespace {

// `value` travels in the query string, while `label` is a translation key and not the text shown.
struct SortChoice {
  std::string_view value;
  std::string_view label;
};

// The declared size has to match the list: with fewer initialisers the rest would become blank
// options. "buy_date" is also named in SortBar as the choice for an empty field, so renaming it
// means changing both.
constexpr std::array<SortChoice, 5> kListSorts{{
    {"buy_date", "fahrzeuge.sort.buy_date"},
    {"km_driven", "comparison.sort.km_driven"},
    {"years_held", "comparison.sort.years_held"},
    {"total_cost", "comparison.sort.total_cost"},
    {"cost_per_km", "fahrzeuge.sort.cost_per_km"},
}};

// Writes both states out, so an option that is off is sent as "false" instead of being missing
// from the request.
std::string_view Bool(bool b) { return b ? "true" : "false"; }

void Hidden(html::Writer& w, std::string_view name, std::string_view value) {
  w << "<input type=\"hidden\" name=\"" << html::Attr(name) << "\" value=\"" << html::Attr(value) << "\">";
}

// Choosing an option submits the form. A GET form builds its query from its fields alone, so an
// option without a hidden field here would be lost on each change of order.
void SortBar(html::Writer& w, const http::Context& ctx, size_t count, const ViewOpts& opts) {
  w << "<div class=\"car-list-sort-bar\"><span class=\"car-list-sort-label eyebrow\">"
    << i18n::Tf(ctx, "fahrzeuge.list_count", {{"Count", static_cast<std::int64_t>(count)}}) << "</span>"
    << "<form class=\"comparison-sort-controls\" method=\"get\" action=\"/fahrzeuge\">";
  Hidden(w, "sort_field", opts.SortField);
  Hidden(w, "sort_desc", Bool(opts.SortDesc));
  for (const ComparisonToggle& t : comparisonToggles) Hidden(w, t.Signal, Bool(opts.On(t.Signal)));
  Hidden(w, "list_sort_desc", Bool(opts.ListSortDesc));
  w << "<select class=\"sort-select\" name=\"list_sort_field\" onchange=\"this.form.submit()\">";
  for (const SortChoice& c : kListSorts) {
    // An empty field counts as buy_date. A value outside the list marks no option, and the browser
    // then displays the first one.
    bool selected = c.value == opts.ListSortField || (opts.ListSortField.empty() && c.value == "buy_date");
    w << "<option value=\"" << html::Attr(c.value) << "\"" << (selected ? " selected" : "") << ">"
      << i18n::T(ctx, c.label) << "</option>";
  }
  w << "</select>";
  // The direction link bypasses the form, so it carries the options in its own URL. Just the list
  // direction differs from the current view: with ListSortDesc true the arrow is ▼ and the link
  // asks for list_sort_desc=false.
  ViewOpts reversed = opts;
  reversed.ListSortDesc = !opts.ListSortDesc;
  w << "<a class=\"btn btn--icon sort-dir-btn\" title=\"" << html::Attr(i18n::T(ctx, "comparison.reverse_sort"))
    << "\" href=\"" << html::URL(sectionURL("/fahrzeuge", reversed, "")) << "\">"
    << (opts.ListSortDesc ? "▼" : "▲") << "</a></form></div>";
}

// With a nickname, make and model move into a smaller span after it, as in "Blitz BMW 530d
// (2012)"; without one they form the name. An empty nickname counts as none, and a ModelYear of 0
// or less leaves the brackets out.
void Name(html::Writer& w, const model::Car& car) {
  w << "<a class=\"car-row__name\" href=\"" << html::URL("/fahrzeug/" + car.ID) << "\">";
  const bool year = car.ModelYear > 0;
  if (car.Nickname && !car.Nickname->empty()) {
    w << *car.Nickname << " <span class=\"car-row__submodel\">" << car.Make << " " << car.Model;
    if (year) w << " (" << std::to_string(car.ModelYear) << ")";
    w << "</span>";
  } else {
    w << "<span class=\"car-make\">" << car.Make << "</span> " << car.Model;
    if (year) w << " (" << std::to_string(car.ModelYear) << ")";
  }
  w << "</a>";
}

void Meta(html::Writer& w, const http::Context& ctx, const CarAnalysis& a, model::Time now) {
  const model::Car& car = a.Car;
  w << "<div class=\"car-row__meta\"><span class=\"car-category\">" << formatCategory(ctx, car.Category)
    << "</span> <span>" << formatThousands(ctx, a.KmDriven) << " km · " << formatFloat(ctx, 1, a.YearsHeld)
    << " J.</span> ";
  if (a.IsSold) {
    w << "<span class=\"car-status-sold\">" << i18n::T(ctx, "car.status.sold") << "</span> ";
  } else {
    w << "<span class=\"car-status-owned\">" << i18n::T(ctx, "car.status.owned") << "</span> ";
  }
  // A sold vehicle gets no inspection badge, even when its inspection dates are still set.
  if (MFKBadgeVisible(car) && !a.IsSold) {
    MFKBadge(w, ctx, car, now);
    w << " ";
  }
  if (car.LicensePlate && !car.LicensePlate->empty()) {
    w << "<span class=\"car-badge-plate\">" << *car.LicensePlate << "</span> ";
  }
  if (a.IsShared()) {
    w << "<span class=\"car-badge-shared\">";
    ui::Icon(w, "user");
    // Any shared role other than editor is labelled as a viewer.
    w << (a.ViewerRole == model::viewer_role::kEditor ? "Geteilt · Bearbeiter" : "Geteilt · Betrachter") << "</span> ";
  }
  // Counts all entries, fills included, so this number can be higher than the one on the journal
  // tab, which leaves fills out.
  const auto entries = static_cast<std::int64_t>(a.Entries.size());
  w << "<span class=\"car-row__journal\">" << i18n::Tf(ctx, "fahrzeuge.entries_count", {{"Count", entries}}, entries)
    << "</span></div>";
}

// The all-in cost per km under the default segments, never the page's toggles.
void CostBar(html::Writer& w, const http::Context& ctx, const CarAnalysis& a) {
  Breakdown b = costBreakdown(defaultBreakdownOpts(), a);
  // The negated comparison also catches a NaN total, which a test for `<= 0` would let through.
  if (!(b.Total > 0)) return;
  w << "<div class=\"car-row__metrics cost-mini\"><div class=\"cost-mini__hero\"><span class=\"cost-mini__val\">"
    << formatFloat(ctx, 3, b.Total) << "</span> <span class=\"cost-mini__unit\">" << i18n::T(ctx, "comparison.all_in")
    << "</span></div><div class=\"cmp-bar cost-mini__bar\" aria-hidden=\"true\" title=\""
    << html::Attr(costBarTitle(ctx, b.Segs)) << "\">";
  for (const cmpSeg& s : b.Segs) {
    // Segments without a share get no element, though the title above is still built from the full
    // list.
    if (!(s.Pct > 0)) continue;
    w << "<span class=\"cmp-bar__seg cmp-seg--" << html::Attr(s.Key) << "\" style=\"" << html::Attr(cssWidth(s.Pct))
      << "\"></span>";
  }
  w << "</div></div>";
}

// The container is written even when the role allows nothing, so a viewer's row has an empty
// actions cell. Editors get the primary and edit buttons; deleting needs CanAdmin as well.
void Actions(html::Writer& w, const http::Context& ctx, const model::Car& car, const CarAnalysis& a) {
  w << "<div class=\"car-actions car-row__actions\">";
  if (a.CanEdit()) {
    w << "<button class=\"btn btn--icon car-action-btn--primary" << (car.IsPrimary ? " is-primary" : "")
      << "\" data-on:click=\"" << html::Attr(primaryToggleAction(car)) << "\" title=\""
      << html::Attr(i18n::T(ctx, primaryToggleTitleKey(car))) << "\">";
    ui::Icon(w, "star");
    w << "</button> <button class=\"btn btn--icon btn--primary\" data-on:click=\""
      << html::Attr("@post('/api/cars/" + car.ID + "/edit')") << "\" title=\""
      << html::Attr(i18n::T(ctx, "fahrzeuge.edit_title")) << "\">";
    ui::Icon(w, "pencil");
    w << "</button> ";
  }
  if (a.CanAdmin()) {
    // The question goes into the action as a single-quoted script string, escaped for it, so an
    // apostrophe in the name neither breaks the action nor changes it.
    std::string question;
    html::AppendJSEscaped(question, i18n::Tf(ctx, "fahrzeuge.delete_confirm", {{"Name", car.DisplayName()}}));
    std::string target;
    html::AppendJSEscaped(target, "/api/cars/" + car.ID);
    // The browser runs the part after && just when the question is confirmed. html::Attr has to
    // come last, over the whole action, because the browser undoes the attribute escape before it
    // reads the script.
    w << "<button class=\"btn btn--icon btn--danger\" title=\"" << html::Attr(i18n::T(ctx, "fahrzeuge.delete_title"))
      << "\" data-on:click=\"" << html::Attr("confirm('" + question + "') && @delete('" + target + "')") << "\">";
    ui::Icon(w, "trash-2");
    w << "</button>";
  }
  w << "</div>";
}

}  // namespace

Status CarRow(html::Writer& w, const http::Context& ctx, const CarAnalysis& a, model::Time now) {
  const model::Car& car = a.Car;
  w << "<div id=\"" << html::Attr("car-" + car.ID) << "\" class=\"car-row\"><div class=\"car-row__photo\">";
  // The version in the photo URL comes from the time of the last update, so a replaced photo gets
  // a new address and a cached older thumbnail is not shown.
  if (car.PhotoUpdatedAt) {
    w << "<img class=\"car-row__img\" src=\""
      << html::URL("/api/cars/" + car.ID + "/photo/thumb?v=" + photoVersion(car.PhotoUpdatedAt)) << "\" alt=\""
      << html::Attr(car.DisplayName()) << "\" loading=\"lazy\">";
  } else {
    w << "<div class=\"car-row__img car-row__img--ph\">";
    ui::IconClass(w, categoryIcon(car), "icon--lg");
    w << "</div>";
  }
  w << "</div><div class=\"car-row__main\">";
  Name(w, car);
  Meta(w, ctx, a, now);
  w << "</div>";
  CostBar(w, ctx, a);
  Actions(w, ctx, car, a);
  w << "<span class=\"car-row__chevron\" aria-hidden=\"true\">";
  ui::Icon(w, "arrow-right");
  w << "</span></div>";
  return Ok();
}

// Stops at the first row that reports an error, leaving the list's div open in w.
Status CarList(html::Writer& w, const http::Context& ctx, const std::vector<CarAnalysis>& cars, const ViewOpts& opts,
               model::Time now) {
  w << "<div id=\"car-list\">";
  SortBar(w, ctx, cars.size(), opts);
  for (const CarAnalysis& a : cars) {
    if (auto st = CarRow(w, ctx, a, now); !st) return st;
  }
  w << "</div>";
  return Ok();
}

// Reads the clock once for the whole list, so all rows judge their inspection dates against the
// same moment.
Status CarList(html::Writer& w, const http::Context& ctx, const std::vector<CarAnalysis>& cars, const ViewOpts& opts) {
  return CarList(w, ctx, cars, opts, model::Now());
}

}  // namespace kamvoral::tco::pages
