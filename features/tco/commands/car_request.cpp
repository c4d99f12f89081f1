/*
 * Turns a decoded vehicle record into bound SQL values for the cars table. DecodeFields fills the
 * record from JSON, prepareCarForm normalises it in place, and carFormArgs lists its values in the
 * order of kCarFormColumns. insertCarRow runs the last two itself after filling in its new-vehicle
 * defaults, while an update calls them directly and gets none of those. carDatesValid stands
 * apart: a caller that wants a bad date refused must ask it first, because carFormArgs turns such
 * a date into NULL without an error.
 */
#include "features/tco/commands/car_request.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "internal/base/ulid.h"

namespace kamvoral::tco {

// The charge and purchase fields are decoded here too, though they have no place in
// kCarFormColumns: CreateCar writes them to other tables and UpdateCar clears them.
void DecodeFields(json::Object& o, createCarRequest& r) {
  o.Field("make", r.make)
      .Field("model", r.model)
      .Field("model_year", r.model_year)
      .Field("category", r.category)
      .Field("name", r.name)
      .Field("drivetrain", r.drivetrain)
      .Field("fuel_consumption_l100km", r.fuel_consumption_l100km)
      .Field("fuel_price_per_l", r.fuel_price_per_l)
      .Field("consumption_kwh100km", r.consumption_kwh100km)
      .Field("price_per_kwh", r.price_per_kwh)
      .Field("electric_share", r.electric_share)
      .Field("electric_range_km", r.electric_range_km)
      .Field("tax_per_year", r.tax_per_year)
      .Field("insurance_per_year", r.insurance_per_year)
      .Field("parking_month_chf", r.parking_month_chf)
      .Field("currency", r.currency)
      .Field("current_km", r.current_km)
      .Field("estimated_sell_price", r.estimated_sell_price)
      .Field("vin", r.vin)
      .Field("new_price", r.new_price)
      .Field("depreciation_method", r.depreciation_method)
      .Field("is_collector_vehicle", r.is_collector_vehicle)
      .Field("mfk_canton", r.mfk_canton)
      .Field("mfk_last_date", r.mfk_last_date)
      .Field("mfk_next_due", r.mfk_next_due)
      .Field("mfk_convocation_date", r.mfk_convocation_date)
      .Field("is_historical", r.is_historical)
      .Field("driving_style", r.driving_style)
      .Field("vehicle_group", r.vehicle_group)
      .Field("gross_weight_kg", r.gross_weight_kg)
      .Field("emission_class", r.emission_class)
      .Field("displacement_ccm", r.displacement_ccm)
      .Field("power_kw", r.power_kw)
      .Field("kerb_weight_kg", r.kerb_weight_kg)
      .Field("seats", r.seats)
      .Field("color", r.color)
      .Field("stammnummer", r.stammnummer)
      .Field("type_approval", r.type_approval)
      .Field("payload_kg", r.payload_kg)
      .Field("trailer_load_kg", r.trailer_load_kg)
      .Field("first_registration", r.first_registration)
      .Field("license_plate", r.license_plate)
      .Field("nickname", r.nickname)
      .Field("purchase_price", r.purchase_price)
      .Field("purchase_km", r.purchase_km)
      .Field("purchase_date", r.purchase_date);
}

// "VW", "ID.3" and 0 give "VW ID.3"; with 2019 the result would end in " (2019)".
std::string defaultCarName(const std::string& make, const std::string& model, std::int64_t model_year) {
  if (model_year > 0) return fmt::format("{} {} ({})", make, model, model_year);
  return fmt::format("{} {}", make, model);
}

std::optional<std::string> normalizeVIN(const std::optional<std::string>& vin) {
  if (!vin) return std::nullopt;
  std::string v = *vin;
  // toupper is undefined for negative values, and a plain char may be negative for a non-ASCII
  // byte, hence the cast.
  for (char& ch : v) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  auto space = [](unsigned char ch) { return std::isspace(ch) != 0; };
  auto b = std::find_if_not(v.begin(), v.end(), space);
  // base() of the reverse iterator points one past the last non-space. For "  wvwzzz1kz  " b is at
  // 2 and e at 11, which leaves the nine characters between.
  auto e = std::find_if_not(v.rbegin(), v.rend(), space).base();
  // In a text of blanks only, b runs to the end while e falls back to the beginning, so the range
  // must be tested before it is built.
  if (b >= e) return std::nullopt;
  return std::string(b, e);
}

namespace {

bool DateOrEmpty(const std::string& s) { return s.empty() || isISODate(s); }

db::Arg TextOrNull(const std::string& s) { return s.empty() ? db::Arg(nullptr) : db::Arg(s); }
// Unlike DateOrEmpty this does not report a bad date, it drops it. That matters to callers of
// insertCarRow that skipped carDatesValid.
db::Arg DateOrNull(const std::string& s) { return isISODate(s) ? db::Arg(s) : db::Arg(nullptr); }

}  // namespace

// purchase_date is not covered; CreateCar checks it separately.
bool carDatesValid(const createCarRequest& r) {
  return DateOrEmpty(r.mfk_last_date) && DateOrEmpty(r.mfk_next_due) && DateOrEmpty(r.mfk_convocation_date) &&
         DateOrEmpty(r.first_registration);
}

// Each name is paired with a value purely by position. A new column needs its value at the same
// place in carFormArgs, whose vector length the compiler does not compare with this array.
const std::array<std::string_view, 40> kCarFormColumns = {
    "make", "model", "model_year", "category", "name", "drivetrain", "fuel_consumption_l100km",
    "fuel_price_per_l", "consumption_kwh100km", "price_per_kwh", "electric_share", "electric_range_km",
    "currency", "current_km", "estimated_sell_price", "vin", "new_price", "depreciation_method",
    "is_collector_vehicle", "mfk_canton", "mfk_last_date", "mfk_next_due", "mfk_convocation_date",
    "is_historical", "driving_style", "vehicle_group", "gross_weight_kg", "emission_class",
    "first_registration", "license_plate", "nickname", "displacement_ccm", "power_kw", "kerb_weight_kg",
    "seats", "color", "stammnummer", "type_approval", "payload_kg", "trailer_load_kg"};

void prepareCarForm(createCarRequest& r) {
  r.vin = normalizeVIN(r.vin);
  if (r.depreciation_method.empty()) r.depreciation_method = "manual";
  const std::string& d = r.drivetrain;
  // The match is exact and case-sensitive, so an empty or differently spelled drivetrain keeps
  // both the fuel and the electric ratings. "wasserstoff" is in both conditions and therefore
  // loses both.
  if (d == "gas" || d == "benzin" || d == "diesel" || d == "hybrid" || d == "wasserstoff") {
    r.consumption_kwh100km = 0;
    r.price_per_kwh = 0;
  }
  if (d == "elektro" || d == "wasserstoff") {
    r.fuel_consumption_l100km = 0;
    r.fuel_price_per_l = 0;
  }
}

// The display name comes in as its own argument because r.name may still be empty when the caller
// has made up a default name.
std::vector<db::Arg> carFormArgs(const createCarRequest& r, const std::string& name) {
  return {r.make,
          r.model,
          r.model_year,
          r.category,
          name,
          r.drivetrain,
          r.fuel_consumption_l100km,
          r.fuel_price_per_l,
          r.consumption_kwh100km,
          r.price_per_kwh,
          r.electric_share.value_or(0.5),
          r.electric_range_km,
          r.currency,
          r.current_km,
          r.estimated_sell_price,
          r.vin,
          r.new_price,
          r.depreciation_method,
          r.is_collector_vehicle ? 1 : 0,
          TextOrNull(r.mfk_canton),
          DateOrNull(r.mfk_last_date),
          DateOrNull(r.mfk_next_due),
          DateOrNull(r.mfk_convocation_date),
          r.is_historical ? 1 : 0,
          r.driving_style.value_or(0.5),
          r.vehicle_group,
          r.gross_weight_kg,
          r.emission_class,
          DateOrNull(r.first_registration),
          TextOrNull(r.license_plate),
          TextOrNull(r.nickname),
          r.displacement_ccm,
          r.power_kw,
          r.kerb_weight_kg,
          r.seats,
          TextOrNull(r.color),
          TextOrNull(r.stammnummer),
          TextOrNull(r.type_approval),
          r.payload_kg,
          r.trailer_load_kg};
}

Result<InsertedCar> insertCarRow(db::Conn& c, const std::string& owner, createCarRequest r) {
  if (r.category.empty()) r.category = "sedan";
  if (r.currency.empty()) r.currency = "CHF";
  // A 0 counts as not given here. This must run before prepareCarForm: an "elektro" car first gets
  // 8 and 1.95 and then has both zeroed, whereas the reverse order would store fuel costs for it.
  if (r.fuel_consumption_l100km == 0) r.fuel_consumption_l100km = 8;
  if (r.fuel_price_per_l == 0) r.fuel_price_per_l = 1.95;
  const std::string name = r.name.empty() ? defaultCarName(r.make, r.model, r.model_year) : r.name;
  prepareCarForm(r);

  const std::string id = NewULID();
  // These two values match the two columns that start the column list below, so the form values
  // have to be appended after them.
  std::vector<db::Arg> args = {id, owner};
  std::vector<db::Arg> form = carFormArgs(r, name);
  args.insert(args.end(), std::make_move_iterator(form.begin()), std::make_move_iterator(form.end()));
  std::string columns = "id, owner_profile_id";
  std::string marks = "?, ?";
  // One mark is added per column, which gives 42 marks for 42 values. Only the fixed names enter
  // the SQL text; the values are bound.
  for (std::string_view col : kCarFormColumns) {
    columns += ", " + std::string(col);
    marks += ", ?";
  }
  auto ins = c.Exec("INSERT INTO cars (" + columns + ") VALUES (" + marks + ")", std::span<const db::Arg>(args));
  if (!ins) return Wrap("insert car", ins.error());
  return InsertedCar{id, name};
}

}  // namespace kamvoral::tco
