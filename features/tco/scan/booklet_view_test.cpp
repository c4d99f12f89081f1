/*
 * Builds the review data from one full and one empty visit and compares the resulting signals as
 * exact text, so a changed key, order or default fails the test.
 */
#include "features/tco/scan/booklet_view.h"

#include <gtest/gtest.h>

namespace kamvoral::tco::scan {
namespace {

// Confidence and warnings are set on the first visit but must not appear in the JSON; the warnings
// are checked on the card instead.
TEST(BookletSignals, ElevenKeysPerRecordWithTheWorksJoined) {
  ServiceRecord a;
  a.Date = "2019-03-01";
  a.PerformedKm.Value = 60000;
  a.ScheduledKm.Value = 60000;
  a.NextServiceKm.Value = 90000;
  a.NextServiceDate = "2021-03-01";
  a.ServiceType = "Inspektion <gross>";
  a.CatalogItems = {"oil", "brake_fluid"};
  a.Vendor = "Garage & Co";
  a.OilSpec = "5W-30";
  a.Confidence = 0.8;
  a.Warnings = {"w"};
  a.SourceSlot = 1;
  // Left at its defaults to show that empty fields are still written, as "" or 0, and that the
  // visit is still marked as included.
  ServiceRecord b;
  const auto data = buildBookletPreviewData("car-1", {a, b}, "B2", 3, 10, true);
  ASSERT_EQ(data.Records.size(), 2u);
  EXPECT_EQ(data.Records[1].Index, 1);
  EXPECT_EQ(data.Records[1].Number, 2);
  EXPECT_EQ(data.Records[1].Total, 2);
  EXPECT_TRUE(data.Records[0].HasPhoto);
  EXPECT_EQ(data.Records[0].PhotoSlot, 1);
  EXPECT_EQ(data.Records[0].Warnings, std::vector<std::string>{"w"});
  EXPECT_EQ(bookletSignals(data),
            R"({"records":[{"date":"2019-03-01","performed_km":60000,"scheduled_km":60000,"next_service_km":90000,)"
            R"("next_service_date":"2021-03-01","service_type":"Inspektion \u003cgross\u003e","catalog_items":"oil, brake_fluid",)"
            R"("vendor":"Garage \u0026 Co","oil_spec":"5W-30","included":true,"source_slot":1},)"
            R"({"date":"","performed_km":0,"scheduled_km":0,"next_service_km":0,"next_service_date":"","service_type":"",)"
            R"("catalog_items":"","vendor":"","oil_spec":"","included":true,"source_slot":0}],)"
            R"("batch_id":"B2","ocr_store_source":true})");
  // A single uploaded file has no batch and no photos.
  const auto single = buildBookletPreviewData("car-1", {a}, "", 3, 10, false);
  EXPECT_FALSE(single.Records[0].HasPhoto);
}

}  // namespace
}  // namespace kamvoral::tco::scan
