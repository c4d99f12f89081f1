// The read model over the sample fleet: every vehicle listed once, newest purchase first, each
// with its viewer role and figures from its records.
#include <cmath>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "features/tco/queries.h"
#include "features/tco/test_fixture.h"
#include "internal/sample/seed.h"

namespace kamvoral::tco {
namespace {

class SeededFleetTest : public testing::Fixture {
 protected:
  void SetUp() override {
    Fixture::SetUp();
    auto st = sample::Seed(Handle(), false);
    ASSERT_TRUE(st) << st.error().message;
  }
};

std::optional<model::Date> PurchaseKey(const CarAnalysis& a) {
  if (const auto* buy = a.BuyEntry()) return buy->Date;
  if (!a.Entries.empty()) return a.Entries.front().Date;
  return std::nullopt;
}

TEST_F(SeededFleetTest, ElevenVehiclesNewestPurchaseFirst) {
  auto cars = Queries(Handle()).ListCarsWithAnalysis("default");
  ASSERT_TRUE(cars) << cars.error().message;
  ASSERT_EQ(cars->size(), 11u);
  std::set<std::string> ids;
  for (size_t i = 0; i < cars->size(); i++) {
    const CarAnalysis& a = (*cars)[i];
    ids.insert(a.Car.ID);
    EXPECT_EQ(a.ViewerRole, "owner") << a.Car.ID;
    EXPECT_FALSE(a.Entries.empty()) << a.Car.ID;
    EXPECT_GT(a.TotalCost, 0) << a.Car.ID;
    if (i > 0) {
      EXPECT_TRUE(PurchaseKey((*cars)[i - 1]) >= PurchaseKey(a)) << a.Car.ID;
    }
  }
  EXPECT_EQ(ids.size(), 11u);

  // Shared with another profile, the same vehicles show that profile's role and the owner's
  // figures.
  Profile("guest");
  const CarAnalysis& first = cars->front();
  Share("share-1", first.Car.ID, "guest", "viewer");
  auto guest = Queries(Handle()).ListCarsWithAnalysis("guest");
  ASSERT_TRUE(guest);
  ASSERT_EQ(guest->size(), 1u);
  EXPECT_EQ(guest->front().ViewerRole, "viewer");
  EXPECT_NEAR(guest->front().TotalCost, first.TotalCost, 1e-6 * std::abs(first.TotalCost) + 1e-6);
}

}  // namespace
}  // namespace kamvoral::tco
