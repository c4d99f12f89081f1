// The vehicle record that the vehicle form sends and the registration scan builds, and the one
// writer of new vehicle rows.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "features/tco/commands/commands.h"
#include "internal/base/result.h"
#include "internal/db/db.h"
#include "internal/http/message.h"
#include "internal/json/decode.h"
#include "internal/model/date.h"

namespace kamvoral::tco {

inline constexpr std::string_view kInvalidDate = "Invalid date format (use YYYY-MM-DD)";

// A calendar day written exactly YYYY-MM-DD, within the years a user may enter.
inline bool isISODate(std::string_view s) { return model::ParseEnteredDate(s).has_value(); }

// The first JSON value of the body decoded into a record by its DecodeFields: keys in any case,
// unknown keys ignored, a value of the wrong type refused; the keys of form_numbers are read as
// readFormNumbers says. Failure answers 400 "Invalid request body" and returns false.
template <class T>
bool decodeRecord(const http::Request& req, http::Response& res, T& out,
                  std::span<const std::string_view> form_numbers = {}) {
  auto v = decodeBody(req, res);
  if (!v) return false;
  readFormNumbers(*v, form_numbers);
  if (!json::DecodeValue(*v, json::Path(), out)) {
    refuse(res, 400, kInvalidRequestBody);
    return false;
  }
  return true;
}

// The vehicle form's optional number fields, whose signals travel as text ("" when left empty).
inline constexpr std::array<std::string_view, 14> kCarFormNumbers = {
    "model_year",   "gross_weight_kg", "new_price",         "displacement_ccm", "power_kw",
    "kerb_weight_kg", "seats",         "payload_kg",        "trailer_load_kg",  "electric_range_km",
    "purchase_price", "purchase_km",   "current_km",        "estimated_sell_price"};

struct createCarRequest {
  std::string make;
  std::string model;
  std::int64_t model_year = 0;
  std::string category;
  std::string name;
  std::string drivetrain;
  double fuel_consumption_l100km = 0;
  double fuel_price_per_l = 0;
  double consumption_kwh100km = 0;
  double price_per_kwh = 0;
  std::optional<double> electric_share;
  double electric_range_km = 0;
  std::optional<double> tax_per_year;        // absent or null: 400
  std::optional<double> insurance_per_year;  // absent or null: 1100
  double parking_month_chf = 0;
  std::string currency;
  std::optional<std::int64_t> current_km;
  std::optional<double> estimated_sell_price;
  std::optional<std::string> vin;
  std::optional<double> new_price;
  std::string depreciation_method;
  bool is_collector_vehicle = false;
  std::string mfk_canton;
  std::string mfk_last_date;
  std::string mfk_next_due;
  std::string mfk_convocation_date;
  bool is_historical = false;
  std::optional<double> driving_style;
  std::string vehicle_group;
  std::int64_t gross_weight_kg = 0;
  std::int64_t emission_class = 0;
  std::int64_t displacement_ccm = 0;
  double power_kw = 0;
  std::int64_t kerb_weight_kg = 0;
  std::int64_t seats = 0;
  std::string color;
  std::string stammnummer;
  std::string type_approval;
  std::int64_t payload_kg = 0;
  std::int64_t trailer_load_kg = 0;
  std::string first_registration;
  std::string license_plate;
  std::string nickname;
  std::optional<double> purchase_price;
  std::optional<std::int64_t> purchase_km;
  std::string purchase_date;
};
void DecodeFields(json::Object& o, createCarRequest& r);

// The display name of a vehicle without one: "make model (year)", the year only when above 0.
std::string defaultCarName(const std::string& make, const std::string& model, std::int64_t model_year);

// A VIN upper-cased and trimmed of white space; absent when nothing is left.
std::optional<std::string> normalizeVIN(const std::optional<std::string>& vin);

// Whether every non-empty date of the record (the three inspection dates and the first
// registration) is a YYYY-MM-DD calendar date.
bool carDatesValid(const createCarRequest& r);

// The columns of cars that the vehicle form writes, in the order of carFormArgs.
extern const std::array<std::string_view, 40> kCarFormColumns;

// Normalises the VIN, defaults the depreciation method to "manual" and zeroes the ratings the
// drivetrain does not use (the electric ones of a combustion engine or hybrid, the fuel ones of
// an electric car; both for hydrogen).
void prepareCarForm(createCarRequest& r);

// The values of kCarFormColumns for a record that prepareCarForm went over, under its display
// name: empty texts, and dates that are no calendar date, as NULL; electric share and driving
// style 0.5 when absent. The values point into r and name, which must outlive them.
std::vector<db::Arg> carFormArgs(const createCarRequest& r, const std::string& name);

struct InsertedCar {
  std::string id;
  std::string name;  // the display name as stored
};

// Applies the defaults of a new vehicle to a copy of the request (body style "sedan", CHF,
// 8 L/100 km at 1.95, electric share and driving style 0.5, depreciation "manual", the default
// name, ratings zeroed that the drivetrain does not use), stores empty texts and dates that are
// no calendar date as NULL, and inserts one row into cars owned by `owner`. Writes nothing else
// and works inside the caller's transaction when there is one. Error: "insert car: ...".
Result<InsertedCar> insertCarRow(db::Conn& c, const std::string& owner, createCarRequest req);

}  // namespace kamvoral::tco
