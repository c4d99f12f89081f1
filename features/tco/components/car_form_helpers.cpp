/*
 * Prepares the data and script expressions the vehicle form starts with. carFormSignals lays a
 * stored vehicle over the new-vehicle defaults, then turns the optional numbers into field text,
 * and passes the result to dialogSignals. The two JSON builders use the streaming writer instead,
 * which puts groups and fields out in the order they are visited. Signal names are the common key:
 * the scan's filled and warn entries use them too.
 */
#include "features/tco/components/car_form_helpers.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "features/tco/components/dialog.h"
#include "internal/i18n/localizer.h"
#include "internal/json/writer.h"

namespace kamvoral::tco::components {

namespace {

// Metric horsepower per kilowatt: 73.5 kW gives 99.93, shown as 100.
constexpr double kPSPerKW = 1.3596216;

// Keeps a missing value apart from a stored 0: the first becomes null, the second stays 0.
template <class T>
nlohmann::json OrNull(const std::optional<T>& v) {
  return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
}

// A missing date becomes empty text, which a date input shows as blank.
std::string DateText(const std::optional<model::Date>& d) { return d ? model::FormatDate(*d) : std::string(); }

// A number as an optional number field holds it (numberText); of the fields that are stored as
// 0 when not given, 0 is no value too.
std::string FieldText(const nlohmann::json& v, bool zero_is_none) {
  // The type is tested first because get<double>() throws on the null that OrNull gives for a
  // missing value.
  if (zero_is_none && v.is_number() && v.get<double>() == 0) return "";
  return numberText(v);
}

}  // namespace

std::string carFormSignals(const model::Car* car) {
  // These are the new-vehicle values. nlohmann::json keeps object keys sorted, so the order here
  // is only for the reader. A key added here also changes the count of 49 that the test expects.
  nlohmann::json s = {
      {"form_tab", "fahrzeug"},
      {"scan_discard", false},
      {"make", ""},
      {"model", ""},
      {"model_year", 0},
      {"name", ""},
      {"vehicle_group", "car"},
      {"category", "sedan"},
      {"gross_weight_kg", 0},
      {"emission_class", 0},
      {"vin", ""},
      {"new_price", nullptr},
      {"license_plate", ""},
      {"nickname", ""},
      {"first_registration", ""},
      {"displacement_ccm", 0},
      {"power_kw", 0},
      {"_power_ps", 0},
      {"kerb_weight_kg", 0},
      {"seats", 0},
      {"color", ""},
      {"stammnummer", ""},
      {"type_approval", ""},
      {"payload_kg", 0},
      {"trailer_load_kg", 0},
      {"drivetrain", "benzin"},
      {"fuel_consumption_l100km", 8},
      {"fuel_price_per_l", 1.95},
      {"consumption_kwh100km", 18},
      {"price_per_kwh", 0.25},
      {"electric_range_km", 0},
      {"electric_share", 0.5},
      {"purchase_price", nullptr},
      {"purchase_km", nullptr},
      {"purchase_date", ""},
      {"tax_per_year", 400},
      {"insurance_per_year", 1100},
      {"parking_month_chf", 0},
      {"current_km", nullptr},
      {"estimated_sell_price", nullptr},
      {"currency", "CHF"},
      {"depreciation_method", "manual"},
      {"is_collector_vehicle", false},
      {"mfk_canton", ""},
      {"mfk_last_date", ""},
      {"mfk_next_due", ""},
      {"mfk_convocation_date", ""},
      {"is_historical", false},
      {"driving_style", 0.5},
  };
  // Overwrites the defaults with the stored vehicle. form_tab, scan_discard, name, the three
  // purchase fields, tax_per_year, insurance_per_year and parking_month_chf are not set here and
  // keep their defaults even for a stored vehicle.
  if (car) {
    const model::Car& c = *car;
    s["make"] = c.Make;
    s["model"] = c.Model;
    s["model_year"] = c.ModelYear;
    // An empty group falls back to "car", as an empty depreciation method does to "manual" below;
    // category is taken as stored, even when empty.
    s["vehicle_group"] = c.VehicleGroup.empty() ? "car" : c.VehicleGroup;
    s["category"] = c.Category;
    s["gross_weight_kg"] = c.GrossWeightKg;
    s["emission_class"] = c.EmissionClass;
    s["vin"] = c.VIN.value_or("");
    s["new_price"] = OrNull(c.NewPrice);
    s["license_plate"] = c.LicensePlate.value_or("");
    s["nickname"] = c.Nickname.value_or("");
    s["first_registration"] = DateText(c.FirstRegistration);
    s["displacement_ccm"] = c.DisplacementCcm;
    s["power_kw"] = c.PowerKw;
    // Derived from the kilowatts and rounded to a whole number. A power of 0 gives 0 here and so
    // ends as an empty field, like power_kw itself.
    s["_power_ps"] = static_cast<std::int64_t>(std::llround(c.PowerKw * kPSPerKW));
    s["kerb_weight_kg"] = c.KerbWeightKg;
    s["seats"] = c.Seats;
    s["color"] = c.Color.value_or("");
    s["stammnummer"] = c.Stammnummer.value_or("");
    s["type_approval"] = c.TypeApproval.value_or("");
    s["payload_kg"] = c.PayloadKg;
    s["trailer_load_kg"] = c.TrailerLoadKg;
    s["drivetrain"] = c.Drivetrain;
    s["fuel_consumption_l100km"] = c.FuelConsumptionL100km;
    s["fuel_price_per_l"] = c.FuelPricePerL;
    s["consumption_kwh100km"] = c.ConsumptionKwh100km;
    s["price_per_kwh"] = c.PricePerKwh;
    s["electric_range_km"] = c.ElectricRangeKm;
    s["electric_share"] = c.ElectricShare;
    s["current_km"] = OrNull(c.CurrentKm);
    s["estimated_sell_price"] = OrNull(c.EstimatedSellPrice);
    s["currency"] = c.Currency;
    s["depreciation_method"] = c.DepreciationMethod.empty() ? "manual" : c.DepreciationMethod;
    s["is_collector_vehicle"] = c.IsCollectorVehicle;
    s["mfk_canton"] = c.MFKCanton.value_or("");
    s["mfk_last_date"] = DateText(c.MFKLastDate);
    s["mfk_next_due"] = DateText(c.MFKNextDue);
    s["mfk_convocation_date"] = DateText(c.MFKConvocationDate);
    s["is_historical"] = c.IsHistorical;
    s["driving_style"] = c.DrivingStyle;
  }
  // The optional number fields start as text, so that a field left empty is sent as "" (not
  // given) and never as 0; the commands read the text of a number as that number.
  for (std::string_view k : {"new_price", "purchase_price", "purchase_km", "current_km", "estimated_sell_price"}) {
    // For these a 0 is a real value, so an odometer of 0 becomes "0" and only a missing one
    // becomes "".
    s[std::string(k)] = FieldText(s[std::string(k)], false);
  }
  // These are plain numbers in the record, where 0 stands for not given, so 0 becomes "".
  // emission_class, the consumptions and the prices per unit are in neither list and stay JSON
  // numbers.
  for (std::string_view k : {"model_year", "gross_weight_kg", "displacement_ccm", "power_kw", "_power_ps",
                             "kerb_weight_kg", "seats", "payload_kg", "trailer_load_kg", "electric_range_km"}) {
    s[std::string(k)] = FieldText(s[std::string(k)], true);
  }
  return dialogSignals(s);
}

std::string carFormBodyStylesJSON(const http::Context& ctx) {
  // Built once and shared by all calls; only the labels depend on the context. A vector of pairs
  // keeps the groups and styles in the order written here, which is the order of the output.
  static const std::vector<std::pair<std::string_view, std::vector<std::string_view>>> kGroups = {
      {"car", {"sedan", "station_wagon", "suv", "hatchback", "coupe", "convertible", "pickup", "van", "other"}},
      {"moto", {"motorcycle", "scooter", "naked", "sport", "touring", "adventure", "chopper", "other"}},
      {"rv", {"rv", "kastenwagen", "teilintegriert", "vollintegriert", "alkoven", "other"}},
      {"trailer", {"trailer", "caravan", "other"}},
      {"truck", {"truck", "box", "flatbed", "tipper", "curtainsider", "refrigerated", "other"}},
  };
  const i18n::Localizer loc = i18n::FromCtx(ctx);
  json::Writer w;
  w.BeginObject();
  for (const auto& [group, styles] : kGroups) {
    w.Key(group).BeginArray();
    for (std::string_view v : styles) {
      // The code itself completes the label's key, so "sedan" looks up vehicle.body.sedan and a
      // new style needs a translation under its own code. "suv" skips the lookup.
      w.BeginObject().Field("v", v).Field("l", v == "suv" ? std::string("SUV") : loc.T("vehicle.body." + std::string(v)));
      w.EndObject();
    }
    w.EndArray();
  }
  w.EndObject();
  return w.Str();
}

std::string getCarFormURL(const model::Car* car) { return car ? "/api/cars/" + car->ID : "/api/cars"; }

std::string carFormCloseAction(bool scanned) {
  // With a scan the button does not close the dialog; it only raises scan_discard, which
  // carFormSignals starts as false.
  return scanned ? "$scan_discard = true" : "el.closest('dialog').close()";
}

std::string carFormScanJSON(const ScanContext* scan) {
  // Neither key is present in this case, so a reader of the object has to cope without filled and
  // warn.
  if (!scan) return "{}";
  json::Writer w;
  w.BeginObject().Key("filled").BeginArray();
  for (const std::string& f : scan->Filled) w.String(f);
  w.EndArray().Key("warn").BeginObject();
  std::vector<std::string> seen;
  for (const ScanNotice& n : scan->Notices) {
    // A notice without a field has nothing to mark. A repeated field is skipped because the writer
    // would put out the same key twice: notices for vin, "" and vin again give {"vin":true}. The
    // messages are not part of the result.
    if (n.Field.empty() || std::find(seen.begin(), seen.end(), n.Field) != seen.end()) continue;
    seen.push_back(n.Field);
    w.Key(n.Field).Bool(true);
  }
  w.EndObject().EndObject();
  return w.Str();
}

}  // namespace kamvoral::tco::components
