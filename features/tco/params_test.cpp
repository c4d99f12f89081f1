/*
 * Checks against a test database who holds which role on a vehicle, which profile owns it, and how
 * analysis parameters are resolved from settings. The role tests share one set of vehicles and
 * shares built in SetUp. The parameter tests start without stored depreciation values and add
 * settings step by step, so later expectations in a test depend on the rows written before them.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "features/tco/queries.h"
#include "features/tco/roles.h"
#include "features/tco/test_fixture.h"

namespace kamvoral::tco {
namespace {

class RolesTest : public testing::Fixture {
 protected:
  void SetUp() override {
    Fixture::SetUp();
    // "anna" and "Anna" are separate profiles; one owns the vehicle and the other edits it, so a
    // comparison that ignored case would fail the role table.
    for (const char* p : {"anna", "ben", "Anna"}) Profile(p);
    Car("annas", "anna");
    // A null owner and an empty one are stored separately because both have to resolve to
    // "default".
    Car("orphan", std::nullopt);
    Car("blank", std::string(""));
    Share("s1", "annas", "ben", "viewer");
    Share("s2", "annas", "Anna", "editor");
    Share("s3", "annas", "anna", "viewer");  // names the owner: never consulted
    Share("s4", "orphan", "ben", "editor");
  }
};

TEST_F(RolesTest, CarRole) {
  // The empty profile gets no role on "blank" although the stored owner is empty too: the owner
  // becomes "default" before it is compared. A missing vehicle gives no role even to "default".
  struct Case {
    const char* profile;
    const char* car;
    const char* role;
  } cases[] = {
      {"anna", "annas", "owner"},   {"ben", "annas", "viewer"},   {"Anna", "annas", "editor"},
      {"default", "annas", ""},     {"default", "orphan", "owner"}, {"default", "blank", "owner"},
      {"ben", "orphan", "editor"},  {"anna", "blank", ""},         {"", "blank", ""},
      {"anna", "missing", ""},      {"default", "missing", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(carRole(DB(), c.profile, c.car), c.role) << c.profile << " on " << c.car;
  }
}

TEST_F(RolesTest, OwnerProfileID) {
  Queries q(Handle());
  EXPECT_EQ(q.ownerProfileID("annas"), "anna");
  EXPECT_EQ(q.ownerProfileID("orphan"), "default");
  EXPECT_EQ(q.ownerProfileID("blank"), "default");
  // Unlike carRole, the owner lookup does not tell a missing vehicle from an ownerless one; both
  // answer "default".
  EXPECT_EQ(q.ownerProfileID("missing"), "default");
}

TEST_F(RolesTest, FailedQueriesGiveNoRole) {
  // Without the share table ben's role cannot be read and comes back empty, while anna's ownership
  // still holds because it does not depend on a share.
  Exec("DROP TABLE car_shares");
  EXPECT_EQ(carRole(DB(), "ben", "annas"), "");
  EXPECT_EQ(carRole(DB(), "anna", "annas"), "owner");
}

class ParamsTest : public testing::Fixture {
 protected:
  void SetUp() override {
    Fixture::SetUp();
    Profile("anna");
    // The migrations store default's depreciation values; start from none at all.
    Exec("DELETE FROM settings WHERE key LIKE 'depreciation_%'");
  }
  AnalysisParams Of(const char* profile) { return Queries(Handle()).analysisParams(profile); }
};

TEST_F(ParamsTest, FallbacksWhenNothingIsStored) {
  AnalysisParams p = Of("anna");
  EXPECT_DOUBLE_EQ(p.Depreciation.Year1Drop, 0.2);
  EXPECT_DOUBLE_EQ(p.Depreciation.AnnualRate, 0.1);
  EXPECT_DOUBLE_EQ(p.Depreciation.EVFactor, 1.25);
  EXPECT_DOUBLE_EQ(p.ImputedRate, 0.03);
  EXPECT_TRUE(p.InflationAdjust);
  EXPECT_EQ(p.DefaultFuelPrice, 0);
  EXPECT_EQ(p.DefaultElecPrice, 0);
  EXPECT_DOUBLE_EQ(Of("").ImputedRate, 0.03);
}

// The settings are spread over two profiles so that each figure shows its source: the interest
// rate 0.04 comes from default, the electricity price 0.27 from anna.
TEST_F(ParamsTest, OwnValueThenDefaultThenFallback) {
  Setting("default", "imputed_interest_rate", "0.04");
  Setting("default", "default_fuel_price", "1.95");
  Setting("default", "depreciation_ev_factor", "1.5");
  Setting("anna", "default_electricity_price", "0.27");
  Setting("anna", "depreciation_year1_drop", "0.3");
  Setting("anna", "depreciation_annual_rate", "0.12");
  AnalysisParams p = Of("anna");
  EXPECT_DOUBLE_EQ(p.ImputedRate, 0.04);
  EXPECT_DOUBLE_EQ(p.DefaultFuelPrice, 1.95);
  EXPECT_DOUBLE_EQ(p.DefaultElecPrice, 0.27);
  EXPECT_DOUBLE_EQ(p.Depreciation.Year1Drop, 0.3);
  EXPECT_DOUBLE_EQ(p.Depreciation.AnnualRate, 0.12);
  EXPECT_DOUBLE_EQ(p.Depreciation.EVFactor, 1.5);
  EXPECT_DOUBLE_EQ(Of("default").ImputedRate, 0.04);
  EXPECT_DOUBLE_EQ(Of("").DefaultFuelPrice, 1.95) << "the empty profile reads default";

  // An unreadable own value takes the fallback, not default's value.
  Setting("anna", "imputed_interest_rate", "drei Prozent");
  // Default still holds 0.04 at this point, so 0.03 can only be the built-in value.
  EXPECT_DOUBLE_EQ(Of("anna").ImputedRate, 0.03);
  // Not finite counts as unreadable.
  Setting("anna", "default_fuel_price", "nan");
  Setting("anna", "default_electricity_price", "inf");
  // The fuel price falls to 0 and not to default's 1.95, since anna's own "nan" hides that row.
  EXPECT_EQ(Of("anna").DefaultFuelPrice, 0);
  EXPECT_EQ(Of("anna").DefaultElecPrice, 0);
}

TEST_F(ParamsTest, InflationOffOnlyForExactlyFalse) {
  struct Case {
    const char* value;
    bool on;
  } cases[] = {{"false", false}, {"False", true}, {"0", true}, {"off", true}, {"true", true}, {"", true}};
  for (const auto& c : cases) {
    Setting("anna", "inflation_adjust", c.value);
    EXPECT_EQ(Of("anna").InflationAdjust, c.on) << c.value;
  }
  // The loop leaves anna with an empty value, which would hide default's switch, so her rows are
  // deleted before the inherited "false" is checked.
  Setting("default", "inflation_adjust", "false");
  Exec("DELETE FROM settings WHERE profile_id = 'anna'");
  EXPECT_FALSE(Of("anna").InflationAdjust) << "default's switch applies to a profile without one";
}

}  // namespace
}  // namespace kamvoral::tco
