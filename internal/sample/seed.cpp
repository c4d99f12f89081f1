/*
 * Fills the database with the sample fleet in one transaction, so a failure leaves the previous
 * vehicles in place. Seed takes the connection, decides from the number of cars whether to act,
 * and leaves the writing to SeedLocked, which empties the tables if needed and calls InsertCar for
 * each row of the fleet. Errors travel up as a Status and Seed alone commits or rolls back.
 * ResetDemo first clears settings and sign-in data of the default profile, then forces a new seed.
 */
#include "internal/sample/seed.h"

#include <sqlite3.h>

#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "internal/assets/blobstore.h"
#include "internal/base/log.h"
#include "internal/base/ulid.h"
#include "internal/model/date.h"
#include "internal/sample/fleet.h"
#include "internal/sample/photos.h"

namespace kamvoral::sample {
namespace {

// Turns an empty text into NULL for binding. The view refers to the caller's string, which must
// outlive the statement that uses it.
std::optional<std::string_view> NullIfEmpty(const std::string& s) {
  if (s.empty()) return std::nullopt;
  return std::string_view(s);
}

// The calendar day of the instant in the process's time zone.
model::Date LocalDate(std::chrono::system_clock::time_point t) {
  // std::tm counts years from 1900 and months from 0, so December 2026 arrives as 126 and 11 and
  // needs both corrections.
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&secs, &tm);
  return model::Date::FromCivil(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

// SQLite ends a transaction by itself after some errors, and a ROLLBACK would then fail, hence the
// autocommit test first. A failed rollback is just logged, so the caller can still report the
// error that led here.
void Rollback(db::Conn& c) {
  if (c.Raw() == nullptr || sqlite3_get_autocommit(c.Raw())) return;  // nothing open
  if (auto st = c.ExecScript("ROLLBACK"); !st) {
    log::Error("seed: rollback failed", {{"error", st.error().message}});
  }
}

// Writes one vehicle with its photos, yearly charges and entries inside the caller's transaction.
// The cars row goes first because the other rows refer to its id. The first error returns at once
// and leaves the rows written so far for the caller to roll back.
Status InsertCar(db::Conn& c, assets::Store& photos, const CarSpec& s,
                 std::chrono::system_clock::time_point now) {
  const Ownership& own = s.own;
  const std::string name = s.make + " " + s.model;
  // A sold vehicle keeps its odometer reading at the sale, and its sell-price estimate is dropped
  // even if the table has one.
  const int64_t current_km = own.sold ? own.sellKm : own.nowKm;
  const db::Arg est_sell = (own.sold || !own.estSell) ? db::Arg(nullptr) : db::Arg(*own.estSell);
  std::optional<std::string> mfk_canton, mfk_last, mfk_next;
  // Inspection dates are stored as day offsets, so they stay plausible whenever the seed runs: 30
  // days ago, seeded on 2026-12-21, gives 2026-11-21. Without a canton all three columns are NULL,
  // whatever the offsets say.
  if (!s.mfkCanton.empty()) {
    const model::Date today = LocalDate(now);
    mfk_canton = s.mfkCanton;
    if (s.mfkLastDaysAgo != 0) mfk_last = model::FormatDate(today.AddDays(-s.mfkLastDaysAgo));
    if (s.mfkNextDueInDays != 0) mfk_next = model::FormatDate(today.AddDays(s.mfkNextDueInDays));
  }
  const db::Arg new_price = s.newPrice > 0 ? db::Arg(s.newPrice) : db::Arg(nullptr);

  // The arguments are matched by position alone. There are 37 columns but 35 arguments, because
  // the currency and the owner profile are literals in the SQL; a new column needs its name,
  // placeholder and argument at the same place in the order.
  auto r = c.Exec(
      "INSERT INTO cars (id, make, model, model_year, category, name, fuel_consumption_l100km, "
      "fuel_price_per_l, currency, current_km, estimated_sell_price, owner_profile_id, "
      "drivetrain, consumption_kwh100km, price_per_kwh, is_collector_vehicle, is_historical, "
      "mfk_canton, mfk_last_date, mfk_next_due, first_registration, vehicle_group, nickname, "
      "vin, license_plate, new_price, power_kw, displacement_ccm, kerb_weight_kg, "
      "gross_weight_kg, seats, color, stammnummer, type_approval, payload_kg, trailer_load_kg, "
      "emission_class) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 'CHF', ?, ?, 'default', ?, ?, ?, ?, ?, ?, "
      "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {s.id, s.make, s.model, s.modelYear, s.category, name, s.fuelConsumptionL100km,
       s.fuelPricePerL, current_km, est_sell, s.drivetrain, s.consumptionKwh100km, s.pricePerKwh,
       s.isCollector ? 1 : 0, s.isHistorical ? 1 : 0, mfk_canton, mfk_last, mfk_next,
       NullIfEmpty(s.firstReg), s.vehicleGroup, NullIfEmpty(s.nickname), NullIfEmpty(s.vin),
       NullIfEmpty(s.licensePlate), new_price, s.powerKw, s.displacementCcm, s.kerbWeightKg,
       s.grossWeightKg, s.seats, NullIfEmpty(s.color), NullIfEmpty(s.stammnummer),
       NullIfEmpty(s.typeApproval), s.payloadKg, s.trailerLoadKg, s.emissionClass});
  if (!r) return Wrap(fmt::format("insert car {} {}", s.make, s.model), r.error());

  // Without a thumbnail the vehicle has no photo at all.
  const std::string_view thumb = SeedAsset("seed_assets/" + s.id + "-thumb.jpg");
  if (!thumb.empty()) {
    const db::Interrupt none;
    if (auto st = photos.Put(none, "car-photo/default/" + s.id + "-thumb.jpg", thumb, "image/jpeg");
        !st) {
      return Wrap(fmt::format("insert car photo thumb {}", s.id), st.error());
    }
    // The full size is optional: a vehicle with just a thumbnail is still marked as having a photo
    // below.
    const std::string_view full = SeedAsset("seed_assets/" + s.id + "-full.jpg");
    if (!full.empty()) {
      if (auto st = photos.Put(none, "car-photo/default/" + s.id + "-full.jpg", full, "image/jpeg");
          !st) {
        return Wrap(fmt::format("insert car photo full {}", s.id), st.error());
      }
    }
    auto m = c.Exec("UPDATE cars SET photo_updated_at = CURRENT_TIMESTAMP WHERE id = ?", {s.id});
    if (!m) return Wrap(fmt::format("mark car photo {}", s.id), m.error());
  }

  const std::pair<std::string_view, double> charges[] = {{"insurance", s.insurancePerYear},
                                                         {"tax", s.taxPerYear}};
  for (const auto& [category, amount] : charges) {
    // Zero means no such charge, so no row is written for it.
    if (amount <= 0) continue;
    auto ch = c.Exec(
        "INSERT INTO recurring_charges (id, car_id, category, amount, period) "
        "VALUES (?, ?, ?, ?, 'year')",
        {NewULID(), s.id, category, amount});
    if (!ch) return Wrap(fmt::format("insert charge for car {}", s.id), ch.error());
  }

  // Entries go in as built, not by date. A missing quantity or distance becomes NULL, while a
  // missing unit is bound as an empty text.
  for (const SeedEntry& e : BuildEntries(s, model::Time::FromSysTime(now))) {
    auto en = c.Exec(
        "INSERT INTO entries (id, car_id, date, description, category, amount, km, quantity, "
        "unit, distance) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {NewULID(), s.id, e.date, e.description, e.category, e.amount, e.km,
         e.quantity ? db::Arg(*e.quantity) : db::Arg(nullptr), e.unit,
         e.distance ? db::Arg(*e.distance) : db::Arg(nullptr)});
    if (!en) return Wrap(fmt::format("insert entry for car {}", s.id), en.error());
  }
  return Ok();
}

Status SeedLocked(const std::shared_ptr<db::DB>& db, db::Conn& c, bool existing) {
  if (existing) {
    log::Info("force flag set, truncating tables");
    // Deleting the vehicles removes everything that hangs on them by cascade, for every profile.
    if (auto r = c.Exec("DELETE FROM entries"); !r) return Wrap("truncate entries", r.error());
    if (auto r = c.Exec("DELETE FROM cars"); !r) return Wrap("truncate cars", r.error());
  }
  log::Info("seeding database with sample fleet");
  // The blob store locks the same connection again from this thread, so its writes belong to
  // this transaction.
  assets::BlobStore photos(db);
  // One instant serves the whole fleet, so all vehicles agree on today even if seeding runs past
  // midnight.
  const auto now = std::chrono::system_clock::now();
  for (const CarSpec& car : Fleet()) {
    if (auto st = InsertCar(c, photos, car, now); !st) return st;
  }
  return Ok();
}

}  // namespace

// Without force, a single car of any profile is enough to leave the database untouched and return
// success. With force, existing cars are replaced.
Status Seed(const std::shared_ptr<db::DB>& db, bool force) {
  // The connection stays ours from the count to the commit.
  auto lock = db->Acquire();
  db::Conn& c = *lock;
  auto count = c.QueryRow("SELECT COUNT(*) FROM cars");
  if (!count) return Wrap("check existing cars", count.error());
  const bool existing = count->Int(0) > 0;
  if (existing && !force) {
    log::Info("database already seeded, skipping");
    return Ok();
  }

  // IMMEDIATE claims the write lock now, so a competing writer shows up here, before anything is
  // deleted. On failure there is nothing to roll back.
  if (auto st = c.ExecScript("BEGIN IMMEDIATE"); !st) return Wrap("begin transaction", st.error());
  Status st;
  try {
    st = SeedLocked(db, c, existing);
  } catch (...) {
    // Without this, the connection would be released with the transaction still open, and later
    // statements would join it.
    Rollback(c);
    throw;
  }
  if (!st) {
    Rollback(c);
    return st;
  }
  if (auto cm = c.ExecScript("COMMIT"); !cm) {
    // A COMMIT that fails, for instance on a busy database, can leave the transaction open.
    Rollback(c);
    return Wrap("commit transaction", cm.error());
  }
  log::Info("database seeded successfully", {{"cars", Fleet().size()}});
  return Ok();
}

// The steps run in order and the first error ends the reset, so the fleet is replaced only after
// the profile has been cleared.
Status ResetDemo(const std::shared_ptr<db::DB>& db) {
  if (auto r = db->Exec("DELETE FROM settings WHERE profile_id = 'default'"); !r) {
    return Wrap("reset settings", r.error());
  }
  if (auto r = db->Exec("UPDATE profiles SET password_hash = NULL WHERE id = 'default'"); !r) {
    return Wrap("reset password", r.error());
  }
  if (auto r = db->Exec("DELETE FROM webauthn_credentials WHERE profile_id = 'default'"); !r) {
    return Wrap("reset passkeys", r.error());
  }
  if (auto r = db->Exec("DELETE FROM webauthn_users WHERE profile_id = 'default'"); !r) {
    return Wrap("reset webauthn users", r.error());
  }
  return Seed(db, true);
}

}  // namespace kamvoral::sample
