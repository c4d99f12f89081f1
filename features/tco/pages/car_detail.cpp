/*
 * Writes the page of one vehicle as HTML: photo, names and action buttons, four figure tiles, the
 * tab bar and the panel of the chosen tab. CarDetailSection sets the order, and the helpers append
 * to the same writer, so a tag opened in one place may be closed after several calls. The viewer's
 * rights and the sold state, both read from the CarAnalysis, decide which controls appear. The tab
 * key passes through unchanged to the tab bar and the panel choice, which share one battery test
 * so that they agree. A caller gets the analysis from findAnalysis and turns to CarNotFound when
 * there is none.
 */
#include "features/tco/pages/car_detail.h"

#include <array>
#include <cstdio>

#include "features/tco/components/dialog.h"
#include "features/tco/pages/breakdown.h"
#include "features/tco/pages/car_overview.h"
#include "features/tco/pages/car_tabs.h"
#include "features/tco/pages/inspection.h"
#include "internal/i18n/format.h"
#include "internal/i18n/localizer.h"
#include "internal/model/model.h"
#include "internal/ui/icons.h"

namespace kamvoral::tco::pages {

using components::jsStr;

namespace {

// Either condition is enough. TabBar and Panel both ask here, so a tab that is not offered cannot
// be opened through its key either.
bool HasBattery(const CarAnalysis& a) { return a.Car.HasTractionBattery() || a.IsElectric(); }

// Splits the entries between two tabs: these two categories belong to "energie", any other one to
// "journal".
bool IsEnergy(std::string_view category) { return category == "fuel" || category == "electricity"; }

// 01.03.2015 in every language.
std::string RegistrationDate(model::Date d) {
  // Ten characters and the terminating zero fit with room to spare, and snprintf would cut a
  // longer text instead of writing past the end.
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d.%02d.%04d", d.Day(), d.Month(), d.Year());
  return buf;
}

// A year of 0 or below counts as unknown and yields nothing, so no empty brackets appear. 2019
// becomes " (2019)" or "(2019)"; the second form is for the caller that writes the blank itself.
std::string YearSuffix(int year, bool leading_blank) {
  if (year <= 0) return "";
  return (leading_blank ? " (" : "(") + std::to_string(year) + ")";
}

// Makes a missing text and an empty one look the same, so callers need only test for empty().
std::string Text(const std::optional<std::string>& s) { return s ? *s : std::string(); }

// Has three outcomes: the photo, a placeholder that takes uploads for editors, and a bare
// placeholder for everyone else. The hidden form follows in each case.
void Media(html::Writer& w, const http::Context& ctx, const CarAnalysis& a) {
  const i18n::Localizer loc = i18n::FromCtx(ctx);
  const model::Car& car = a.Car;
  const std::string& id = car.ID;
  // This is still plain script, with the id escaped only for its string literals. Both places that
  // use it add the attribute escaping, so escaping it here as well would apply that twice. The
  // selector has to match the id of the form written at the end.
  const std::string upload = "@post('/api/cars/" + jsStr(id) + "/photo', {contentType: 'form', selector: '#photo-form-" +
                             jsStr(id) + "'})";
  w << "<div class=\"car-hero__media\">";
  if (car.PhotoUpdatedAt) {
    // The version in the query is derived from the upload time, so a replaced photo gets a new
    // address and the browser does not show the cached old one.
    w << "<img class=\"car-hero__img\" src=\"/api/cars/" << html::Attr(id) << "/photo/thumb?v="
      << photoVersion(car.PhotoUpdatedAt) << "\" alt=\"" << html::Attr(car.DisplayName()) << "\">";
    if (a.CanEdit()) {
      w << "<button type=\"button\" class=\"car-photo-delete\" title=\"" << html::Attr(loc.T("cardetail.remove_photo"))
        << "\" data-on:click=\"@delete('/api/cars/" << html::JS(id) << "/photo')\">×</button>"
        << "<label class=\"car-photo-upload\" for=\"photo-input-" << html::Attr(id) << "\" title=\""
        << html::Attr(loc.T("cardetail.upload_photo")) << "\">";
      ui::Icon(w, "camera");
      w << "</label>";
    }
  } else if (a.CanEdit()) {
    // A drop puts the first file into the hidden input and posts the form; a drop that carries
    // no file (text, a link) posts nothing.
    w << "<label class=\"car-hero__img car-hero__img--ph car-hero__img--dropzone\" for=\"photo-input-"
      << html::Attr(id) << "\" title=\"" << html::Attr(loc.T("cardetail.upload_photo"))
      << "\" data-on:dragover__prevent=\"void 0\" data-on:drop__prevent__stop=\"if (evt.dataTransfer.files.length) { "
         "const dt = new DataTransfer(); dt.items.add(evt.dataTransfer.files[0]); document.getElementById('photo-input-"
      << html::JS(id) << "').files = dt.files; " << html::Attr(upload) << " }\">";
    ui::IconClass(w, categoryIcon(car), "icon--xl");
    w << "</label>";
  } else {
    w << "<div class=\"car-hero__img car-hero__img--ph\">";
    ui::IconClass(w, categoryIcon(car), "icon--xl");
    w << "</div>";
  }
  // The labels and the drop handler find this input through its id, which lets the form stay
  // hidden. Choosing a file fires the change event, and that posts the form.
  w << "<form id=\"photo-form-" << html::Attr(id)
    << "\" enctype=\"multipart/form-data\" style=\"display:none\"><input type=\"file\" id=\"photo-input-"
    << html::Attr(id) << "\" name=\"photo\" accept=\"image/jpeg,image/png,image/webp\" data-on:change=\""
    << html::Attr(upload) << "\"></form></div>";
}

// Takes the action as raw script and escapes it for the attribute here. Callers escape only the
// values they put inside script strings. An empty title leaves out the attribute.
void Button(html::Writer& w, std::string_view extra, std::string_view icon, std::string_view label,
            std::string_view title, std::string_view action) {
  w << "<button type=\"button\" class=\"btn btn--secondary";
  if (!extra.empty()) w << " " << extra;
  w << "\"";
  if (!title.empty()) w << " title=\"" << html::Attr(title) << "\"";
  w << " data-on:click=\"" << html::Attr(action) << "\">";
  ui::Icon(w, icon);
  w << "<span>" << label << "</span></button>";
}

// Editing and administering are checked separately: the first brings the primary, edit and
// odometer buttons, the second share and delete. The odometer button also goes away once the
// vehicle is sold.
void Actions(html::Writer& w, const http::Context& ctx, const CarAnalysis& a) {
  const i18n::Localizer loc = i18n::FromCtx(ctx);
  const model::Car& car = a.Car;
  const std::string base = "/api/cars/" + jsStr(car.ID);
  w << "<div class=\"car-hero__actions\">";
  if (a.CanEdit()) {
    const std::string primary = loc.T(primaryToggleTitleKey(car));
    Button(w, car.IsPrimary ? "car-hero__primary is-primary" : "car-hero__primary", "star", primary, primary,
           primaryToggleAction(car));
    w << " ";
    Button(w, "", "pencil", loc.T("common.edit"), "", "@post('" + base + "/edit')");
    if (!a.IsSold) {
      w << " ";
      Button(w, "", "gauge", loc.T("cardetail.odometer.button_label"), loc.T("cardetail.odometer.button_title"),
             "@post('" + base + "/odometer/new')");
    }
  }
  if (a.CanAdmin()) {
    w << " ";
    Button(w, "", "user", loc.T("common.share"), "", "@post('" + base + "/share')");
    w << " ";
    // The name is filled in first and the whole sentence is then escaped for the script, so a
    // quote within the name cannot end the confirm string. Button adds the attribute layer last,
    // because the browser undoes that one first.
    const std::string confirm = loc.Tf("fahrzeuge.delete_confirm", {{"Name", car.DisplayName()}});
    Button(w, "car-hero__delete", "trash-2", loc.T("common.delete"), "",
           "if (confirm('" + jsStr(confirm) + "')) { @delete('" + base + "') }");
  }
  w << "</div>";
}

// With a nickname the heading shows just that, and make, model and year move to a line below.
// Without one they form the heading and the second line is left out.
void Info(html::Writer& w, const http::Context& ctx, const CarAnalysis& a) {
  const i18n::Localizer loc = i18n::FromCtx(ctx);
  const model::Car& car = a.Car;
  w << "<div class=\"car-hero__info\"><p class=\"eyebrow\">" << formatCategory(ctx, car.Category) << " · ";
  if (a.IsSold) {
    w << "<span class=\"car-status-sold\">" << loc.T("car.status.sold") << "</span>";
  } else {
    w << "<span class=\"car-status-owned\">" << loc.T("car.status.owned") << "</span>";
  }
  if (a.IsShared()) {
    w << " · <span class=\"car-badge-shared\">";
    ui::Icon(w, "user");
    // Any role other than "editor" on a shared vehicle is shown as "Betrachter".
    w << "<span>" << (a.ViewerRole == "editor" ? "Geteilt · Bearbeiter" : "Geteilt · Betrachter") << "</span></span>";
  }
  const std::string nickname = Text(car.Nickname);
  const std::string plate = Text(car.LicensePlate);
  w << "</p><h2 class=\"car-hero__name\">";
  if (nickname.empty()) {
    w << "<span class=\"car-make\">" << car.Make << "</span> " << car.Model << YearSuffix(car.ModelYear, true);
  } else {
    w << nickname;
  }
  if (!plate.empty()) w << "<span class=\"car-badge-plate\">" << plate << "</span>";
  w << "</h2>";
  if (!nickname.empty()) {
    w << "<p class=\"car-hero__submodel\">" << car.Make << " " << car.Model;
    if (car.ModelYear > 0) w << " " << YearSuffix(car.ModelYear, false);
    w << "</p>";
  }
  w << "<p class=\"car-hero__meta\">" << formatThousands(ctx, a.KmStart) << " → " << formatThousands(ctx, a.KmEnd)
    << " km";
  // A sold vehicle shows no inspection badge, whatever MFKBadgeVisible says.
  if (MFKBadgeVisible(car) && !a.IsSold) {
    w << " · <span class=\"" << MFKBadgeClass(car) << "\">" << MFKBadgeLabel(ctx, car) << "</span>";
  }
  if (car.FirstRegistration) {
    w << " · " << loc.T("car_form.field.first_registration") << ": " << RegistrationDate(*car.FirstRegistration);
  }
  if (car.HasAusweis && a.CanEdit()) {
    w << " · <a class=\"asset-view-link asset-view-link--labeled\" href=\"/api/cars/" << html::Attr(car.ID)
      << "/ausweis\" target=\"_blank\" rel=\"noopener\" title=\"" << html::Attr(loc.T("asset.view_source")) << "\">";
    ui::Icon(w, "eye");
    w << "<span>" << loc.T("asset.ausweis") << "</span></a>";
  }
  w << "</p>";
  Actions(w, ctx, a);
  w << "</div>";
}

// The inspection date follows the viewer's language, unlike the registration date in Info, and a
// dash stands in when no date is due.
void Stats(html::Writer& w, const http::Context& ctx, const CarAnalysis& a) {
  const i18n::Localizer loc = i18n::FromCtx(ctx);
  const auto due = mfkEffectiveDue(a.Car);
  w << "<section class=\"stat-grid\">";
  detailStat(w, "route", loc.T("cardetail.stat.driven"), formatThousands(ctx, a.KmDriven), "km");
  detailStat(w, "coins", loc.T("cardetail.stat.all_in"), formatFloat(ctx, 3, a.AdjTotalPerKm), "CHF/km");
  detailStat(w, "hourglass", loc.T("comparison.sort.years_held"), formatFloat(ctx, 1, a.YearsHeld),
             loc.T("cardetail.stat.years_unit"));
  detailStat(w, "calendar-clock", loc.T("cardetail.stat.next_mfk"),
             due ? i18n::FormatterFromCtx(ctx).Date(*due) : std::string("\u2014"), "");
  w << "</section>";
}

struct TabDef {
  std::string_view key;
  std::string_view icon;
};
// The order here is the order on the page. A key also serves as the tab parameter in the link, as
// the end of the label key "cardetail.tab.", and as the value compared in TabCount and Panel, so a
// new tab needs an entry in each of them.
constexpr std::array<TabDef, 7> kTabs{{{"overview", "circle-gauge"},
                                       {"journal", "notebook-pen"},
                                       {"energie", "fuel"},
                                       {"fixkosten", "receipt"},
                                       {"wartung", "wrench"},
                                       {"serviceheft", "clipboard-list"},
                                       {"batterie", "battery-charging"}}};

// The overview and unknown keys give 0, which carDetailTab shows as no number at all.
std::int64_t TabCount(std::string_view key, const CarAnalysis& a) {
  std::int64_t n = 0;
  if (key == "journal" || key == "energie") {
    const bool energy = key == "energie";
    // Comparing the two flags lets one loop serve both tabs. Of three fuel, one electricity and
    // two other entries, "energie" counts 4 and "journal" 2.
    for (const auto& e : a.Entries) n += IsEnergy(e.Category) == energy ? 1 : 0;
  } else if (key == "fixkosten") {
    n = static_cast<std::int64_t>(a.Charges.size());
  } else if (key == "wartung") {
    n = static_cast<std::int64_t>(a.ServiceIntervals.size());
  } else if (key == "serviceheft") {
    n = static_cast<std::int64_t>(a.ServiceRecords.size());
  } else if (key == "batterie") {
    n = static_cast<std::int64_t>(a.BatteryReadings.size());
  }
  return n;
}

void TabBar(html::Writer& w, const http::Context& ctx, std::string_view active, const CarAnalysis& a) {
  const i18n::Localizer loc = i18n::FromCtx(ctx);
  const bool battery = HasBattery(a);
  w << "<nav class=\"car-tabs\" aria-label=\"" << html::Attr(loc.T("cardetail.tabs_aria")) << "\">";
  for (const auto& t : kTabs) {
    if (t.key == "batterie" && !battery) continue;
    carDetailTab(w, t.key, active, a.Car.ID, t.icon, loc.T("cardetail.tab." + std::string(t.key)), TabCount(t.key, a));
  }
  w << "</nav>";
}

// An unknown key falls through to the overview, and so does "batterie" on a vehicle without a
// battery. The tab bar still gets the original key, so no tab is highlighted then. Only the
// overview uses the insight.
Status Panel(html::Writer& w, const http::Context& ctx, std::string_view key,
             const std::optional<InsightView>& insight, const CarAnalysis& a) {
  if (key == "journal") return carJournalPanel(w, ctx, a);
  if (key == "energie") return carEnergiePanel(w, ctx, a);
  if (key == "fixkosten") return carFixkostenPanel(w, ctx, a);
  if (key == "wartung") return carWartungPanel(w, ctx, a);
  if (key == "serviceheft") return carServiceheftPanel(w, ctx, a);
  if (key == "batterie" && HasBattery(a)) return carBatteriePanel(w, ctx, a);
  return carOverviewPanel(w, ctx, insight, a);
}

}  // namespace

// The pointer refers to an element of the caller's vector and is valid only while that vector
// lives and is not reallocated.
const CarAnalysis* findAnalysis(const std::vector<CarAnalysis>& cars, std::string_view car_id) {
  for (const auto& a : cars) {
    if (a.Car.ID == car_id) return &a;
  }
  return nullptr;
}

void carDetailTab(html::Writer& w, std::string_view key, std::string_view active, std::string_view car_id,
                  std::string_view icon, std::string_view label, std::int64_t count) {
  w << "<a href=\"/fahrzeug/" << html::Attr(car_id) << "?tab=" << html::Attr(key) << "\" class=\"car-tab"
    << (key == active ? " car-tab--active" : "") << "\">";
  ui::Icon(w, icon);
  w << "<span class=\"car-tab__label\">" << label << "</span> ";
  if (count > 0) w << "<span class=\"car-tab__count\">" << std::to_string(count) << "</span>";
  w << "</a>";
}

// The blank after the value is written even when there is no unit, and the tests match it
// literally.
void detailStat(html::Writer& w, std::string_view icon, std::string_view label, std::string_view value,
                std::string_view unit) {
  w << "<div class=\"stat\"><div class=\"stat__label stat__label--icon\">";
  ui::Icon(w, icon);
  w << "<span>" << label << "</span></div><div class=\"stat__value\">" << value << " ";
  if (!unit.empty()) w << "<span class=\"stat__unit\">" << unit << "</span>";
  w << "</div></div>";
}

// Opens the hero section before Media and Info and closes it after them, so these calls have to
// stay together. Only the panel can fail; its status is returned before the outer div is closed,
// and w then holds an incomplete page.
Status CarDetailSection(html::Writer& w, const http::Context& ctx, std::string_view detail_tab,
                        const std::optional<InsightView>& insight, const CarAnalysis& a) {
  const i18n::Localizer loc = i18n::FromCtx(ctx);
  w << "<div class=\"car-detail" << (a.CanEdit() ? "" : " car-detail--readonly") << "\" id=\"car-"
    << html::Attr(a.Car.ID) << "\"><a class=\"back-link\" href=\"/fahrzeuge\">";
  ui::Icon(w, "arrow-left");
  w << "<span>" << loc.T("cardetail.back_to_list") << "</span></a><section class=\"car-hero\">";
  Media(w, ctx, a);
  Info(w, ctx, a);
  w << "</section>";
  Stats(w, ctx, a);
  TabBar(w, ctx, detail_tab, a);
  if (auto st = Panel(w, ctx, detail_tab, insight, a); !st) return st;
  w << "</div>";
  return Ok();
}

// Needs no analysis, which suits the case where findAnalysis returned nullptr.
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
