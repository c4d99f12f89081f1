// The vehicle row itself: creation with its default charges and purchase entry, the update from
// the vehicle form, the household's primary vehicle, and the deletion with everything kept for it.
#include <string>

#include "features/tco/commands/asset_handler.h"
#include "features/tco/commands/car_request.h"
#include "features/tco/commands/commands.h"
#include "internal/auth/auth.h"
#include "internal/base/ulid.h"

namespace kamvoral::tco {

namespace {

// The body of UpdateCar: the vehicle form without the charges and the purchase.
createCarRequest ForUpdate(createCarRequest r) {
  r.tax_per_year.reset();
  r.insurance_per_year.reset();
  r.parking_month_chf = 0;
  r.purchase_price.reset();
  r.purchase_km.reset();
  r.purchase_date.clear();
  return r;
}

db::Arg TextOrNull(const std::string& s) { return s.empty() ? db::Arg(nullptr) : db::Arg(s); }

}  // namespace

void Commands::CreateCar(http::Request& req, http::Response& res) {
  createCarRequest in;
  if (!decodeRecord(req, res, in)) return;
  if (in.make.empty() || in.model.empty()) return refuse(res, 400, "Make and model are required");
  if (!carDatesValid(in)) return refuse(res, 400, kInvalidDate);
  // A sent 0 means no charge of that kind (a tax-free vehicle); only a missing amount takes the
  // default.
  const double tax = in.tax_per_year.value_or(400);
  const double insurance = in.insurance_per_year.value_or(1100);
  std::string owner = auth::ProfileIDFromCtx(req.ctx);
  if (owner.empty()) owner = "default";

  auto created = db_->Tx([&](db::Conn& c) -> Result<std::string> {
    auto car = insertCarRow(c, owner, in);
    if (!car) return tl::unexpected(car.error());
    const struct {
      const char* category;
      double amount;
      const char* period;
    } charges[] = {{"insurance", insurance, "year"}, {"tax", tax, "year"}, {"parking_fixed", in.parking_month_chf, "month"}};
    for (const auto& ch : charges) {
      if (ch.amount <= 0) continue;
      auto r = c.Exec("INSERT INTO recurring_charges (id, car_id, category, amount, period) VALUES (?, ?, ?, ?, ?)",
                      {NewULID(), car->id, ch.category, ch.amount, ch.period});
      if (!r) return Wrap(std::string("seed car charge ") + ch.category, r.error());
    }
    if (in.purchase_price && *in.purchase_price > 0) {
      // A purchase date that is missing or no calendar date dates the purchase now.
      const db::Arg date = isISODate(in.purchase_date) ? db::Arg(in.purchase_date) : db::Arg(nullptr);
      auto r = c.Exec(
          "INSERT INTO entries (id, car_id, date, description, category, amount, km) "
          "VALUES (?, ?, COALESCE(?, strftime('%Y-%m-%d %H:%M:%S', 'now')), ?, 'buy', ?, ?)",
          {NewULID(), car->id, date, "Kauf " + car->name, *in.purchase_price, in.purchase_km.value_or(0)});
      if (!r) return Wrap("create buy entry", r.error());
    }
    return car->id;
  });
  if (!created) return failed(res, "failed to create car", created.error(), "profileID", owner);
  publishNoContent(res, {.Type = "car.created", .CarID = *created});
}

void Commands::UpdateCar(http::Request& req, http::Response& res) {
  const std::string car_id = req.Param("id");
  if (!requireCarAccess(res, req, car_id, accessEdit).second) return;
  createCarRequest decoded;
  if (!decodeRecord(req, res, decoded)) return;
  if (!carDatesValid(decoded)) return refuse(res, 400, kInvalidDate);
  createCarRequest r = ForUpdate(std::move(decoded));
  std::string name = r.name;
  if (name.empty() && !r.make.empty() && !r.model.empty()) name = defaultCarName(r.make, r.model, r.model_year);
  if (r.depreciation_method.empty()) r.depreciation_method = "manual";
  const std::string& d = r.drivetrain;
  if (d == "gas" || d == "benzin" || d == "diesel" || d == "hybrid" || d == "wasserstoff") {
    r.consumption_kwh100km = 0;
    r.price_per_kwh = 0;
  }
  if (d == "elektro" || d == "wasserstoff") {
    r.fuel_consumption_l100km = 0;
    r.fuel_price_per_l = 0;
  }
  // The arguments only point at their texts, so every text lives until the statement has run.
  const std::optional<std::string> vin = normalizeVIN(r.vin);
  const db::Arg args[] = {r.make,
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
                          vin,
                          r.new_price,
                          r.depreciation_method,
                          r.is_collector_vehicle ? 1 : 0,
                          TextOrNull(r.mfk_canton),
                          TextOrNull(r.mfk_last_date),
                          TextOrNull(r.mfk_next_due),
                          TextOrNull(r.mfk_convocation_date),
                          r.is_historical ? 1 : 0,
                          r.driving_style.value_or(0.5),
                          r.vehicle_group,
                          r.gross_weight_kg,
                          r.emission_class,
                          TextOrNull(r.first_registration),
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
                          r.trailer_load_kg,
                          car_id};
  auto up = db_->Exec(
      "UPDATE cars SET make = ?, model = ?, model_year = ?, category = ?, name = ?, drivetrain = ?, "
      "fuel_consumption_l100km = ?, fuel_price_per_l = ?, consumption_kwh100km = ?, price_per_kwh = ?, "
      "electric_share = ?, electric_range_km = ?, currency = ?, current_km = ?, estimated_sell_price = ?, vin = ?, "
      "new_price = ?, depreciation_method = ?, is_collector_vehicle = ?, mfk_canton = ?, mfk_last_date = ?, "
      "mfk_next_due = ?, mfk_convocation_date = ?, is_historical = ?, driving_style = ?, vehicle_group = ?, "
      "gross_weight_kg = ?, emission_class = ?, first_registration = ?, license_plate = ?, nickname = ?, "
      "displacement_ccm = ?, power_kw = ?, kerb_weight_kg = ?, seats = ?, color = ?, stammnummer = ?, "
      "type_approval = ?, payload_kg = ?, trailer_load_kg = ?, updated_at = CURRENT_TIMESTAMP WHERE id = ?",
      std::span<const db::Arg>(args));
  if (!up) return failed(res, "failed to update car", up.error(), "carID", car_id);
  publishNoContent(res, {.Type = "car.updated", .CarID = car_id});
}

void Commands::SetPrimaryCar(http::Request& req, http::Response& res) {
  const std::string car_id = req.Param("id");
  if (!requireCarAccess(res, req, car_id, accessEdit).second) return;
  // The flag belongs to the owner's set of vehicles, whoever moves it.
  std::string failure;
  bool began = false;
  auto st = db_->Tx([&](db::Conn& c) -> Status {
    began = true;
    auto clear = c.Exec(
        "UPDATE cars SET is_primary = 0 WHERE COALESCE(NULLIF(owner_profile_id, ''), 'default') = "
        "(SELECT COALESCE(NULLIF(owner_profile_id, ''), 'default') FROM cars WHERE id = ?)",
        {car_id});
    if (!clear) {
      failure = "failed to clear primary flag";
      return tl::unexpected(clear.error());
    }
    auto set = c.Exec("UPDATE cars SET is_primary = 1 WHERE id = ?", {car_id});
    if (!set) {
      failure = "failed to set primary flag";
      return tl::unexpected(set.error());
    }
    return Ok();
  });
  if (!st) {
    if (failure.empty()) failure = began ? "failed to commit transaction" : "failed to begin transaction";
    return failed(res, failure, st.error(), "carID", car_id);
  }
  publishNoContent(res, {.Type = "car.updated", .CarID = car_id});
}

void Commands::UnsetPrimaryCar(http::Request& req, http::Response& res) {
  const std::string car_id = req.Param("id");
  if (!requireCarAccess(res, req, car_id, accessEdit).second) return;
  if (auto r = db_->Exec("UPDATE cars SET is_primary = 0 WHERE id = ?", {car_id}); !r) {
    return failed(res, "failed to unset primary flag", r.error(), "carID", car_id);
  }
  publishNoContent(res, {.Type = "car.updated", .CarID = car_id});
}

void Commands::DeleteCar(http::Request& req, http::Response& res) {
  const std::string car_id = req.Param("id");
  if (!requireCarAccess(res, req, car_id, accessOwner).second) return;
  // The keys are read from the rows that go with the vehicle, so they are gathered first; the
  // blobs go only once the row is gone, so a failed deletion loses nothing.
  const std::vector<std::string> keys = collectAssetKeys(*db_, car_id);
  if (auto r = db_->Exec("DELETE FROM cars WHERE id = ?", {car_id}); !r) {
    return failed(res, "failed to delete car", r.error(), "carID", car_id);
  }
  deleteAssetsForCar(store_, keys);
  publishNoContent(res, {.Type = "car.deleted", .CarID = car_id});
}

}  // namespace kamvoral::tco
