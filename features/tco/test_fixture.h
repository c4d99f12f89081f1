// Test helpers: a migrated database in a temporary folder and rows of profiles, vehicles and
// their records written straight into it. Header only, for test binaries.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "internal/base/log.h"
#include "internal/db/db.h"
#include "internal/db/testing.h"

namespace kamvoral::tco::testing {

class Fixture : public ::testing::Test {
 protected:
  void SetUp() override {
    log::SetLevel(log::Level::Warn);  // no migration lines in the test output
    tmp_ = db::testing::NewTempDB();
  }
  db::DB& DB() { return *tmp_->db; }
  std::shared_ptr<db::DB> Handle() { return tmp_->db; }

  void Exec(std::string_view sql, std::initializer_list<db::Arg> args = {}) {
    auto r = DB().Exec(sql, args);
    ASSERT_TRUE(r) << sql << ": " << r.error().message;
  }

  void Profile(const std::string& id) { Exec("INSERT INTO profiles (id, name) VALUES (?, ?)", {id, id}); }

  void Setting(const std::string& profile, const std::string& key, const std::string& value) {
    Exec("INSERT OR REPLACE INTO settings (profile_id, key, value) VALUES (?, ?, ?)", {profile, key, value});
  }

  // A petrol car rated at 7 L/100 km for 1.80. An empty owner names no profile, so such a row
  // (left by older versions) is written with foreign keys off.
  void Car(const std::string& id, std::optional<std::string> owner = std::string("default"),
           const std::string& created_at = "2024-01-01 00:00:00") {
    const bool unchecked = owner && owner->empty();
    auto lock = DB().Acquire();
    if (unchecked) {
      ASSERT_TRUE(lock->Exec("PRAGMA foreign_keys=OFF"));
    }
    Exec("INSERT INTO cars (id, name, make, model, drivetrain, fuel_consumption_l100km, fuel_price_per_l, "
         "owner_profile_id, created_at, updated_at) VALUES (?, ?, 'Make', 'Model', 'benzin', 7, 1.8, ?, ?, ?)",
         {id, id, owner, created_at, created_at});
    if (unchecked) {
      ASSERT_TRUE(lock->Exec("PRAGMA foreign_keys=ON"));
    }
  }

  struct EntryRow {
    std::string id;
    std::string car;
    std::string date;
    std::string category;
    double amount = 0;
    std::int64_t km = 0;
    std::optional<double> quantity;
    std::optional<std::string> unit;
    std::optional<std::string> source;
  };
  void Entry(const EntryRow& e) {
    Exec("INSERT INTO entries (id, car_id, date, description, amount, km, category, quantity, unit, source_id) "
         "VALUES (?, ?, ?, '', ?, ?, ?, ?, ?, ?)",
         {e.id, e.car, e.date, e.amount, e.km, e.category, e.quantity, e.unit, e.source});
  }

  void Share(const std::string& id, const std::string& car, const std::string& profile, const std::string& role,
             const std::string& created_at = "2024-01-01 00:00:00") {
    Exec("INSERT INTO car_shares (id, car_id, profile_id, role, created_at) VALUES (?, ?, ?, ?, ?)",
         {id, car, profile, role, created_at});
  }

 private:
  std::unique_ptr<db::testing::TempDB> tmp_;
};

}  // namespace kamvoral::tco::testing
