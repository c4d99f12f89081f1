/*
 * Checks the label lookups against one table of results, in German, English and French. Each row
 * pairs a finished lookup with the text wanted, which is either written out or taken from T for
 * the message id the key should reach, so a wrong mapping shows as a differing string.
 */
#include "internal/i18n/labels.h"

#include <gtest/gtest.h>

#include "internal/i18n/localizer.h"

namespace kamvoral::i18n {
namespace {

// A context of its own for the language, so lookups in several languages can stand side by side in
// one table.
http::Context In(const char* lang) {
  http::Context ctx;
  WithLocalizer(ctx, NewLocalizer(lang));
  return ctx;
}

TEST(Labels, KnownKeysUnknownKeysAndEmptyKeys) {
  auto de = In("de");
  auto en = In("en");
  auto fr = In("fr");
  struct Case {
    std::string got;
    std::string want;
  };
  const Case cases[] = {
      {KindLabel(en, "werkstatt"), T(en, "cost_cat.workshop")},
      {KindLabel(de, "buy"), "Kauf"},
      {KindLabel(de, "sell"), "Verkauf"},
      {KindLabel(de, ""), "\u2014"},
      {KindLabel(de, "tires"), "Kauf Reifen"},
      {CostCategoryLabel(de, "werkstatt"), "Werkstatt"},
      {CostCategoryLabel(de, "service"), "Wartung"},
      {CostCategoryLabel(de, "parking_fixed"), "Parkplatz"},
      {CostCategoryLabel(de, "Fuel"), "Fuel"},
      {CostCategoryLabel(de, "buy"), "buy"},
      {CostCategoryLabel(de, ""), "\u2014"},
      {BatterySourceLabel(de, "obd"), "OBD-Auslesung"},
      {BatterySourceLabel(de, ""), ""},
      {BatterySourceLabel(de, "manual"), "manual"},
      {ServiceItemLabel(fr, "seasonal_swap"), T(fr, "maint_item.seasonal_swap")},
      {ServiceItemLabel(de, "oil"), "Ölwechsel (inkl. Ölfilter)"},
      {ServiceItemLabel(de, "warp_drive"), "warp_drive"},
      {ServiceItemLabel(de, ""), ""},
      {GroupLabel(de, "tyres"), "Reifen / Räder"},
      {GroupLabel(de, "Tyres"), "Tyres"},
      {ReasonLabel(de, "wear"), "Verschleiss"},
      {ReasonLabel(de, "whim"), "whim"},
      {PeriodLabel(de, "quarter"), "pro Quartal"},
      {PeriodLabel(en, "year"), "per year"},
      {PeriodLabel(de, "day"), "day"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
  // The French row compares with T, whose result is not spelled out there; this line adds that the
  // key itself did not come back.
  EXPECT_NE(ServiceItemLabel(fr, "seasonal_swap"), "seasonal_swap");
}

}  // namespace
}  // namespace kamvoral::i18n
