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

}  // namespace

void Commands::CreateCar(http::Request& req, http::Response& res) {
  createCarRequest in;
  if (!decodeRecord(req, res, in, kCarFormNumbers)) return;
  if (in.make.empty() || in.model.empty()) return refuse(res, 400, "Make and model are required");
  // A purchase date that is given must be a date of the entered years; only an empty one dates
  // the purchase now.
  if (!carDatesValid(in) || (!in.purchase_date.empty() && !isISODate(in.purchase_date))) {
    return refuse(res, 400, kInvalidDate);
  }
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
      // A purchase without a date is dated now.
      const db::Arg date = in.purchase_date.empty() ? db::Arg(nullptr) : db::Arg(in.purchase_date);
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
  if (!decodeRecord(req, res, decoded, kCarFormNumbers)) return;
  if (!carDatesValid(decoded)) return refuse(res, 400, kInvalidDate);
  createCarRequest r = ForUpdate(std::move(decoded));
  std::string name = r.name;
  if (name.empty() && !r.make.empty() && !r.model.empty()) name = defaultCarName(r.make, r.model, r.model_year);
  prepareCarForm(r);
  std::vector<db::Arg> args = carFormArgs(r, name);
  args.emplace_back(car_id);
  std::string sets;
  for (std::string_view col : kCarFormColumns) sets += std::string(col) + " = ?, ";
  auto up = db_->Exec("UPDATE cars SET " + sets + "updated_at = CURRENT_TIMESTAMP WHERE id = ?",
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
