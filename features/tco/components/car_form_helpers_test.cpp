/*
 * Tests the form helpers through the text they return. Where order matters, the raw text or an
 * ordered parse is compared; elsewhere the JSON is parsed and single values are checked. The
 * signals are tested with and without a stored vehicle, since both go through the same conversion
 * of numbers to text.
 */
#include "features/tco/components/car_form_helpers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/i18n/localizer.h"

namespace kamvoral::tco::components {
namespace {

TEST(CarFormSignals, NewVehicle) {
  const std::string text = carFormSignals(nullptr);
  // The underscore sorts before the lowercase letters, so this key comes first.
  EXPECT_THAT(text, ::testing::StartsWith(R"({"_power_ps":"",)"));
  EXPECT_THAT(text, ::testing::HasSubstr(R"("model_year":"","name":"",)"));
  EXPECT_THAT(text, ::testing::HasSubstr(R"("fuel_consumption_l100km":8,"fuel_price_per_l":1.95,)"));
  const auto s = nlohmann::json::parse(text);
  // Guards the number of signals; a field added to the form has to change it.
  EXPECT_EQ(s.size(), 49u);
  // Optional numbers start as empty text: an untouched field is sent as not given, never as 0.
  for (const char* k : {"current_km", "new_price", "estimated_sell_price", "purchase_price", "purchase_km", "model_year",
                        "displacement_ccm", "power_kw", "kerb_weight_kg", "seats", "gross_weight_kg", "payload_kg",
                        "trailer_load_kg", "electric_range_km"}) {
    EXPECT_EQ(s[k], "") << k;
  }
  EXPECT_EQ(s["tax_per_year"], 400);
  EXPECT_EQ(s["insurance_per_year"], 1100);
  EXPECT_EQ(s["drivetrain"], "benzin");
  EXPECT_EQ(s["form_tab"], "fahrzeug");
  EXPECT_EQ(getCarFormURL(nullptr), "/api/cars");
  EXPECT_EQ(carFormCloseAction(false), "el.closest('dialog').close()");
}

TEST(CarFormSignals, StoredVehicle) {
  model::Car c;
  c.ID = "c1";
  c.Make = "VW";
  c.PowerKw = 73.5;
  c.ModelYear = 2019;
  // A reading explicitly set to 0, to contrast with the displacement left unset: the first must
  // come out as "0", the second as "".
  c.CurrentKm = 0;
  c.NewPrice = 42000;
  // Empty group and method exercise the fallbacks to "car" and "manual".
  c.VehicleGroup = "";
  c.DepreciationMethod = "";
  c.Nickname = "Blitz";
  c.MFKNextDue = model::ParseDate("2026-06-30");
  const auto s = nlohmann::json::parse(carFormSignals(&c));
  // Stored numbers as their text; a stored reading of 0 is a value, a displacement of 0 none.
  EXPECT_EQ(s["_power_ps"], "100");
  EXPECT_EQ(s["power_kw"], "73.5");
  EXPECT_EQ(s["model_year"], "2019");
  EXPECT_EQ(s["new_price"], "42000");
  EXPECT_EQ(s["current_km"], "0");
  EXPECT_EQ(s["estimated_sell_price"], "");
  EXPECT_EQ(s["displacement_ccm"], "");
  EXPECT_EQ(s["vehicle_group"], "car");
  EXPECT_EQ(s["depreciation_method"], "manual");
  // Not taken from the record: the default stays for a stored vehicle too.
  EXPECT_EQ(s["tax_per_year"], 400);
  EXPECT_EQ(s["name"], "");
  EXPECT_EQ(s["nickname"], "Blitz");
  EXPECT_EQ(s["mfk_next_due"], "2026-06-30");
  EXPECT_EQ(getCarFormURL(&c), "/api/cars/c1");
}

TEST(CarFormScan, FilledAndWarned) {
  // One notice without a field and one repeated field: only a single vin may remain under warn.
  ScanContext scan{.Notices = {{"vin", "Prüfziffer stimmt nicht"}, {"", "Allgemein"}, {"vin", "nochmals"}},
                   .Filled = {"make", "vin"}};
  EXPECT_EQ(carFormScanJSON(&scan), R"({"filled":["make","vin"],"warn":{"vin":true}})");
  EXPECT_EQ(carFormScanJSON(nullptr), "{}");
  EXPECT_EQ(carFormCloseAction(true), "$scan_discard = true");
}

TEST(CarFormBodyStyles, GroupsInOrderWithTheirLabels) {
  http::Context ctx;
  // ordered_json keeps the keys as they stand in the text. The default type would sort them, and
  // as the group names are already alphabetical, a wrong order would go unnoticed. It also keeps
  // "v" before "l" in the dumps below.
  const auto styles = nlohmann::ordered_json::parse(carFormBodyStylesJSON(ctx));
  std::vector<std::string> groups;
  for (const auto& [k, v] : styles.items()) groups.push_back(k);
  EXPECT_THAT(groups, ::testing::ElementsAre("car", "moto", "rv", "trailer", "truck"));
  EXPECT_EQ(styles["car"][2].dump(), R"({"v":"suv","l":"SUV"})");
  EXPECT_EQ(styles["truck"].size(), 7u);
  // No localizer was put into ctx, so this also shows that labels are German by default.
  EXPECT_EQ(styles["truck"][0].dump(), R"({"v":"truck","l":"Lastwagen"})");
  http::Context en;
  i18n::WithLocalizer(en, i18n::NewLocalizer("en"));
  EXPECT_EQ(nlohmann::json::parse(carFormBodyStylesJSON(en))["car"][2]["l"], "SUV");
}

}  // namespace
}  // namespace kamvoral::tco::components
