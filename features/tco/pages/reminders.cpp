/*
 * Turns the analyses of unsold vehicles into reminders, drops the kinds that are switched off and
 * sorts the rest by days. Five rules append to one shared vector through Make, which also derives
 * the status from the days. The interval rule runs through effectiveIntervals, intervalLastDone,
 * effectiveKmPeriod and serviceHorizon in that order; the other rules work out a due date and
 * count the days to it with DaysUntil.
 */
#include "features/tco/pages/reminders.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <set>
#include <utility>

#include "features/tco/pages/inspection.h"
#include "internal/ai/request_layers.h"
#include "internal/base/saturate.h"
#include "internal/i18n/format.h"
#include "internal/i18n/labels.h"
#include "internal/i18n/localizer.h"
#include "internal/model/catalog.h"
#include "internal/model/tyres.h"
#include "internal/model/vocab.h"

namespace kamvoral::tco::pages {
namespace {

// Words in an entry's description that mark a service done without a tag.
const std::map<std::string, std::vector<std::string>, std::less<>>& serviceItemKeywords() {
  // A new keyword must be written in lower case: the description is lowered before the search, the
  // keywords are not. std::less<> lets find take a string_view without building a string.
  static const std::map<std::string, std::vector<std::string>, std::less<>> keywords = {
      {"oil", {"öl", "ölwechsel", "oil"}},
      {"brake_fluid", {"brems", "bremsflüssigkeit"}},
      {"cabin_filter", {"innenraumfilter", "pollenfilter", "luftfilter"}},
      {"tires", {"reifen", "pneu", "räder"}},
  };
  return keywords;
}

// The tyre changeovers of the year: 15 April and 15 October.
constexpr std::array<std::pair<int, int>, 2> kSeasonalBoundaries = {{{4, 15}, {10, 15}}};

// Lower case for ASCII and the Latin-1 letters of German, French and Italian (Ö → ö, É → é), so
// that "Ölwechsel" contains "öl".
std::string lowerLatin(std::string_view s) {
  std::string out(s);
  for (size_t i = 0; i < out.size(); ++i) {
    auto c = static_cast<unsigned char>(out[i]);
    if (c >= 'A' && c <= 'Z') {
      out[i] = static_cast<char>(c + 32);
    } else if (c == 0xC3 && i + 1 < out.size()) {
      auto n = static_cast<unsigned char>(out[i + 1]);
      // In UTF-8 the capitals from À to Þ are C3 80 to C3 9E, and their small letters lie 0x20
      // higher: Ö is C3 96, ö is C3 B6. C3 97 is the multiplication sign, which has no small form.
      if (n >= 0x80 && n <= 0x9E && n != 0x97) out[i + 1] = static_cast<char>(n + 0x20);
      // The second byte of the pair is consumed whether it was changed or not.
      ++i;
    }
  }
  return out;
}

// The km are taken from the entry as they are, 0 included; intervalLastDone decides whether they
// count.
struct Found {
  std::int64_t km = 0;
  model::Date date;
};

// The journal's last record of a service item.
std::optional<Found> lastServiceDone(std::string_view item, const CarAnalysis& a) {
  // Each match replaces the one before, so the result is the last in the order of Entries, which
  // is the latest one as long as the entries run by date. The keyword pass below works the same
  // way.
  std::optional<Found> found;
  for (const model::Entry& e : a.Entries) {
    for (const model::ServiceItemTag& t : e.ServiceItems) {
      if (t.Item == item) found = Found{e.Km, e.Date};
    }
  }
  // Any tagged entry settles the matter, even when a later untagged entry would match by keyword.
  if (found) return found;
  const auto& keywords = serviceItemKeywords();
  auto kw = keywords.find(item);
  for (const model::Entry& e : a.Entries) {
    // Keywords count in operating entries alone, so a fuel entry described as "Ölwechsel" does not
    // pass for an oil change.
    if (e.Role() != model::role::kOperating) continue;
    // The category is enough for tyres. An item without a keyword list can match by its tag and in
    // no other way.
    bool match = item == "tires" && e.Category == "tires";
    if (!match && kw != keywords.end()) {
      std::string desc = lowerLatin(e.Description);
      match = std::any_of(kw->second.begin(), kw->second.end(),
                          [&](const std::string& k) { return desc.find(k) != std::string::npos; });
    }
    if (match) found = Found{e.Km, e.Date};
  }
  return found;
}

// Kilometres the mounted tyre set has run, when they are known.
std::optional<std::int64_t> activeTyreSetUsedKm(const CarAnalysis& a) {
  // The first active set with known kilometres is taken. Without one the caller falls back to the
  // journal.
  for (const model::TyreSet& s : model::DeriveTyreSets(a.Entries, a.KmEnd)) {
    if (s.Active && s.KmKnown) return s.Km;
  }
  return std::nullopt;
}

// Expects at least one of the two values, otherwise the text would be the bare prefix;
// serviceHorizon keeps to that. Both together read like "geschätzt: in 13'000 km oder in 39
// Tagen".
std::string formatServiceDetail(const http::Context& ctx, std::optional<std::int64_t> km_left,
                                std::optional<std::int64_t> days_left) {
  i18n::Formatter f = i18n::FormatterFromCtx(ctx);
  std::vector<std::string> parts;
  if (km_left) {
    if (*km_left < 0) {
      parts.push_back(i18n::Tf(ctx, "reminder.km_overdue", {{"Km", f.Int(num::SatSub(0, *km_left))}}));
    } else {
      parts.push_back(i18n::Tf(ctx, "reminder.km_in", {{"Km", f.Int(*km_left)}}));
    }
  }
  if (days_left) {
    // The saturating subtraction turns the sign without overflowing on the lowest int64. The
    // number is passed twice below, once for the text and once to choose between "Tag" and "Tage".
    std::int64_t n = *days_left < 0 ? num::SatSub(0, *days_left) : *days_left;
    parts.push_back(i18n::Tf(ctx, *days_left < 0 ? "reminder.days_overdue" : "reminder.days_in", {{"Days", n}}, n));
  }
  std::string out = i18n::T(ctx, "reminder.estimated_prefix");
  std::string sep = " " + i18n::T(ctx, "reminder.or") + " ";
  for (size_t i = 0; i < parts.size(); ++i) out += (i == 0 ? " " : sep) + parts[i];
  return out;
}

// The values follow the field order of Reminder. All but the days are strings, so two swapped ones
// would still compile. The status depends on the horizon in the context.
Reminder Make(const CarAnalysis& a, std::string_view kind, std::string_view icon, std::string label,
              std::string detail, std::int64_t days, const http::Context& ctx) {
  return Reminder{a.Car.ID,    a.Car.DisplayName(), std::string(kind),
                  std::string(icon), std::move(label), std::move(detail),
                  days,        std::string(reminderStatus(ctx, days))};
}

void inspectionReminder(const http::Context& ctx, const CarAnalysis& a, model::Time now,
                        std::vector<Reminder>& out) {
  // The estimate from the model year alone is no reason to remind.
  if (!MFKBadgeVisible(a.Car)) return;
  auto due = mfkEffectiveDue(a.Car);
  if (!due) return;
  std::int64_t days = DaysUntil(now, *due);
  out.push_back(Make(a, reminder_kind::kMFK, "calendar-clock", "MFK", formatDueDate(ctx, *due, days), days, ctx));
}

void intervalReminders(const http::Context& ctx, const CarAnalysis& a, model::Time now,
                       std::vector<Reminder>& out) {
  const double rate = kmPerDay(a);
  const double factor = drivingStyleFactor(a.Car.DrivingStyle);
  const bool trailer = a.Car.VehicleClass() == model::vehicle_group::kTrailer;
  for (const effInterval& iv : effectiveIntervals(a)) {
    // A trailer has no odometer to speak of: distance-only intervals say nothing.
    if (trailer && iv.everyKm > 0 && iv.everyMonths == 0) continue;
    LastDone last = intervalLastDone(iv, a);
    // A service with no record has no starting point; it yields no reminder rather than an overdue
    // one.
    if (!last.kmKnown && !last.dateKnown) continue;
    auto h = serviceHorizon(ctx, effectiveKmPeriod(iv.everyKm, factor), iv.everyMonths, last, rate, a.KmEnd, now);
    // Empty when the known half does not suit the interval, such as known km for an interval that
    // counts months.
    if (!h) continue;
    out.push_back(Make(a, reminder_kind::kService, "wrench", i18n::ServiceItemLabel(ctx, iv.item),
                       std::move(h->detail), h->days, ctx));
  }
}

void seasonalSwapReminder(const http::Context& ctx, const CarAnalysis& a, model::Time now,
                          std::vector<Reminder>& out) {
  const model::Entry* last = nullptr;
  for (const model::Entry& e : a.Entries) {
    if (e.HasServiceItem("seasonal_swap")) last = &e;
  }
  if (!last) return;
  // The boundary follows the last recorded swap, not today, so a missed changeover stays overdue
  // until a new swap is entered. After a swap on 20 October 2024 the next is due on 15 April 2025,
  // and in May it shows as overdue.
  model::Date due = nextSeasonalBoundary(last->Date);
  std::int64_t days = DaysUntil(now, due);
  out.push_back(Make(a, reminder_kind::kService, "rotate-ccw", i18n::ServiceItemLabel(ctx, "seasonal_swap"),
                     formatDueDate(ctx, due, days), days, ctx));
}

// Tyres are due for replacement six years after manufacture (or purchase); listed from a year
// before.
void tyreAgeReminders(const http::Context& ctx, const CarAnalysis& a, model::Time now,
                      std::vector<Reminder>& out) {
  i18n::Formatter f = i18n::FormatterFromCtx(ctx);
  for (const model::TyreSet& s : model::DeriveTyreSets(a.Entries, a.KmEnd)) {
    if (!s.HasAge || s.AgePreTwoK) continue;
    model::Date due = AddMonths(s.AgeDate, 72);
    std::int64_t days = DaysUntil(now, due);
    // 365 days ahead is still listed. There is no lower limit, so an overdue set stays on the list
    // for as long as DeriveTyreSets returns it.
    if (days >= 366) continue;
    std::string label = s.Label.empty() ? i18n::T(ctx, "reminder.tyre_age")
                                        : i18n::Tf(ctx, "reminder.tyre_age_set", {{"Set", s.Label}});
    // German in every language.
    std::string detail = (days < 0 ? "überfällig seit " : "fällig ") + f.MonthYear(due) + " (" +
                         (s.AgeFromDOT ? "DOT" : "ab Kauf") + ")";
    out.push_back(Make(a, reminder_kind::kService, "hourglass", std::move(label), std::move(detail), days, ctx));
  }
}

void paymentReminders(const http::Context& ctx, const CarAnalysis& a, model::Time now,
                      std::vector<Reminder>& out) {
  for (const model::RecurringCharge& c : a.Charges) {
    // Without a start date there is nothing to step on from.
    if (!c.StartDate) continue;
    model::Date due = nextPaymentDue(*c.StartDate, c.Period, now);
    // The next payment would fall after the end, so the charge has run out. A payment on the end
    // date itself still counts.
    if (c.EndDate && due > *c.EndDate) continue;
    std::int64_t days = DaysUntil(now, due);
    out.push_back(Make(a, reminder_kind::kPayment, "banknote",
                       i18n::Tf(ctx, "reminder.payment_label", {{"Category", i18n::CostCategoryLabel(ctx, c.Category)}}),
                       formatDueDate(ctx, due, days), days, ctx));
  }
}

}  // namespace

std::vector<Reminder> BuildReminders(const http::Context& ctx, const std::vector<CarAnalysis>& analyses,
                                     model::Time now) {
  std::vector<Reminder> out;
  for (const CarAnalysis& a : analyses) {
    if (a.IsSold) continue;
    inspectionReminder(ctx, a, now, out);
    intervalReminders(ctx, a, now, out);
    std::string cls = a.Car.VehicleClass();
    if (cls != model::vehicle_group::kTruck && cls != model::vehicle_group::kTrailer) {
      seasonalSwapReminder(ctx, a, now, out);
    }
    tyreAgeReminders(ctx, a, now, out);
    paymentReminders(ctx, a, now, out);
  }
  std::set<std::string> off = ai::DisabledReminderKindsFromCtx(ctx);
  if (!off.empty()) {
    // Interval, swap and tyre age reminders share the kind "service", so switching it off removes
    // all three.
    std::erase_if(out, [&](const Reminder& r) { return off.contains(r.Kind); });
  }
  // A plain std::sort could shuffle reminders due on the same day; the stable one keeps the order
  // in which the rules ran.
  std::stable_sort(out.begin(), out.end(),
                   [](const Reminder& x, const Reminder& y) { return x.DueInDays < y.DueInDays; });
  return out;
}

std::vector<Reminder> BuildReminders(const http::Context& ctx, const std::vector<CarAnalysis>& analyses) {
  return BuildReminders(ctx, analyses, model::Now());
}

// Both ends of "soon" are inclusive: with a horizon of 30, day 0 and day 30 are soon, day -1 is
// overdue and day 31 is ok.
std::string_view reminderStatus(const http::Context& ctx, std::int64_t days) {
  if (days < 0) return reminder_status::kOverdue;
  if (days > ai::ReminderHorizonFromCtx(ctx)) return reminder_status::kOK;
  return reminder_status::kSoon;
}

// Any other status, "unknown" included, falls through to the ok class; the label and the icon chip
// do likewise.
std::string_view reminderStatusClass(std::string_view status) {
  if (status == reminder_status::kSoon) return kMFKClassSoon;
  if (status == reminder_status::kOverdue) return kMFKClassOverdue;
  return kMFKClassOK;
}

std::string reminderStatusLabel(const http::Context& ctx, std::string_view status) {
  if (status == reminder_status::kSoon) return i18n::T(ctx, "reminder.status.soon");
  if (status == reminder_status::kOverdue) return i18n::T(ctx, "reminder.status.overdue");
  return i18n::T(ctx, "reminder.status.ok");
}

std::string_view reminderIconChipClass(std::string_view status) {
  if (status == reminder_status::kSoon) return "icon-chip--service";
  if (status == reminder_status::kOverdue) return "icon-chip--repair";
  return "icon-chip--accent";
}

std::vector<effInterval> effectiveIntervals(const CarAnalysis& a) {
  std::vector<effInterval> out;
  // A single stored interval replaces the whole starter set; the two are not merged.
  if (!a.ServiceIntervals.empty()) {
    for (const model::ServiceInterval& s : a.ServiceIntervals) {
      out.push_back({s.ID, s.Item, s.EveryKm, s.EveryMonths, s.LastKm, s.LastDate});
    }
    return out;
  }
  for (const model::ServiceInterval& s : model::DefaultServiceIntervals(a.Car.Drivetrain, a.Car.VehicleClass())) {
    // Starter intervals carry no last values, so intervalLastDone has to look in the journal for
    // them.
    out.push_back({"", s.Item, s.EveryKm, s.EveryMonths, std::nullopt, std::nullopt});
  }
  return out;
}

LastDone intervalLastDone(const effInterval& iv, const CarAnalysis& a) {
  LastDone out;
  if (iv.lastKm || iv.lastDate) {
    if (iv.lastKm) {
      out.km = *iv.lastKm;
      out.kmKnown = true;
    }
    if (iv.lastDate) {
      out.date = *iv.lastDate;
      out.dateKnown = true;
    }
    return out;
  }
  if (iv.item == "tires") {
    if (auto used = activeTyreSetUsedKm(a)) {
      // Works back to the odometer reading at which the tyres would have started had they run
      // without a break. With 120'000 km on the odometer and 12'000 km on the set that is 108'000,
      // and a period of 40'000 km then leaves 28'000.
      out.km = a.KmEnd - *used;
      out.kmKnown = true;
      // The date is an extra; when the journal has none, the kilometres still stand alone.
      if (auto f = lastServiceDone(iv.item, a)) {
        out.date = f->date;
        out.dateKnown = true;
      }
      // Returning here keeps the journal's odometer reading from replacing the set's own distance.
      return out;
    }
  }
  if (auto f = lastServiceDone(iv.item, a)) {
    // An entry without an odometer reading (0) dates the service but says nothing of the km.
    out.km = f->km;
    out.kmKnown = f->km > 0;
    out.date = f->date;
    out.dateKnown = true;
  }
  return out;
}

double kmPerDay(const CarAnalysis& a) {
  // The result 0 stands for "no pace"; serviceHorizon tests for it before dividing.
  return a.DaysHeld > 0 ? static_cast<double>(a.KmDriven) / static_cast<double>(a.DaysHeld) : 0;
}

double drivingStyleFactor(double style) {
  // std::clamp would let NaN through, since comparisons with it are false. The middle value 0.5
  // gives the neutral factor 1.
  double s = std::isnan(style) ? 0.5 : std::clamp(style, 0.0, 1.0);
  // Style 0.7, for example, gives 1 + 0.2 × 0.6 = 1.12.
  return 1 + (s - 0.5) * 0.6;
}

std::int64_t effectiveKmPeriod(std::int64_t every_km, double factor) {
  if (every_km <= 0) return 0;
  // The factor is a binary fraction: 10'000 km × 1.12 comes out a hair below 11'200, which must
  // not lose a kilometre to the truncation.
  return num::SatInt64(static_cast<double>(every_km) * factor + 1e-6);
}

std::optional<Horizon> serviceHorizon(const http::Context& ctx, std::int64_t effective_km, int months,
                                      const LastDone& last, double km_per_day, std::int64_t km_end,
                                      model::Time now) {
  std::optional<std::int64_t> km_left;
  std::optional<std::int64_t> km_days;
  std::optional<std::int64_t> month_days;
  if (effective_km > 0 && last.kmKnown) {
    // Last done at 118'000 km with a period of 15'000 and the odometer at 120'000 leaves 13'000
    // km; at 20 km a day that is 650 days. A negative result means the service is past due.
    km_left = num::SatSub(num::SatAdd(last.km, effective_km), km_end);
    if (km_per_day > 0) km_days = num::SatInt64(static_cast<double>(*km_left) / km_per_day);
  }
  if (months > 0 && last.dateKnown) {
    month_days = DaysUntil(now, AddMonths(last.date, months));
  }
  Horizon h;
  // With both estimates the sooner one sets the days, though the text still names both.
  if (km_days && month_days) {
    h.days = std::min(*km_days, *month_days);
  } else if (km_days || month_days) {
    h.days = km_days ? *km_days : *month_days;
  } else if (km_left) {
    // No pace to turn the km into days: a year ahead, unless the km are already past.
    h.days = *km_left < 0 ? -1 : 365;
  } else {
    return std::nullopt;
  }
  // The distance is shown in kilometres; its conversion to days affects the order and the status
  // but not the text.
  h.detail = formatServiceDetail(ctx, km_left, month_days);
  return h;
}

model::Date nextPaymentDue(model::Date start, std::string_view period, model::Time now) {
  model::Date d = start;
  // A date stands for its midnight here, so a payment due today already counts as past later in
  // the day and the next one is returned. The step limit bounds the loop for very old start dates;
  // the result may then still lie before now.
  for (int steps = 0; model::Time(d) < now && steps < 5000; ++steps) {
    if (period == model::period::kWeek) {
      d = d.AddDays(7);
    } else if (period == model::period::kMonth) {
      // Each step starts from the previous result, so a day that ran over into the next month
      // stays moved: 31 January 2025 becomes 3 March, then 3 April.
      d = AddMonths(d, 1);
    } else if (period == model::period::kQuarter) {
      d = AddMonths(d, 3);
    } else {
      // Any period not named above, an empty one included, counts as a year.
      d = AddYears(d, 1);
    }
  }
  return d;
}

model::Date nextSeasonalBoundary(model::Date d) {
  std::optional<model::Date> best;
  // The following year is needed for dates from 15 October on. Its April boundary lies after any
  // date of this year, so best is set by the end of the loops.
  for (int y : {d.Year(), d.Year() + 1}) {
    for (auto [m, day] : kSeasonalBoundaries) {
      model::Date b = model::Date::FromCivil(y, m, day);
      if (b > d && (!best || b < *best)) best = b;
    }
  }
  return *best;
}

std::string formatDueDate(const http::Context& ctx, model::Date due, std::int64_t days) {
  std::string date = i18n::FormatterFromCtx(ctx).Date(due);
  // The text says "overdue" in words, so the days are passed as a positive number.
  if (days < 0) return i18n::Tf(ctx, "reminder.due_overdue", {{"Date", date}, {"Days", -days}}, -days);
  return i18n::Tf(ctx, "reminder.due_ok", {{"Date", date}, {"Days", days}}, days);
}

}  // namespace kamvoral::tco::pages
