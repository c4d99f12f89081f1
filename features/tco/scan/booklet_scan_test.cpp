// The service-booklet scans of one file and of a staged batch against the fake AI service.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "features/tco/scan/route_testing.h"
#include "features/tco/scan/testing.h"

namespace kamvoral::tco::scan {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
namespace fx = scan::testing;

// The visits come newest first, with a reading written as text, a fractional reading and an
// unknown catalogue key, so one answer exercises sorting, number parsing and filtering.
constexpr const char* kTwoVisits =
    R"({"records":[{"date":"2023-05-01","performed_km":"98'500","catalog_items":["oil","bogus"]},)"
    R"({"date":"2021-04-01","performed_km":45000.7}]})";
constexpr const char* kOneVisit = R"({"records":[{"date":"2022-01-10","performed_km":60000}]})";

// Posts to the two booklet routes for car c1. An empty profile argument leaves the choice of
// profile to the base fixture; "viewer" and "stranger" are passed to provoke 403 and 404.
class ScanBookletRoute : public fx::ScanRoutes {
 protected:
  fx::ScanAnswer ScanFile(std::string bytes, std::string type = "image/jpeg", std::string profile = "") {
    return PostFiles("/api/cars/c1/booklet/scan", {{"booklet", std::move(bytes), std::move(type)}}, profile);
  }
  // The batch id B1 is fixed in the URL; tests put pages into the batch with Stage before calling
  // this.
  fx::ScanAnswer ScanBatch(const std::string& profile = "") {
    return Serve("POST", "/api/cars/c1/booklet/scan/batch?batch=B1", "{}", "application/json", profile);
  }
};

// With ai_booklet off, the refusal must come before any AI request, while the invoice scan in the
// same setup still opens its preview.
TEST_F(ScanBookletRoute, ItsOwnSwitchTurnsOffOnlyTheBookletScan) {
  Put("default", "ai_booklet", "false");
  auto booklet = ScanFile(fx::JPEG(32, 32));
  EXPECT_THAT(booklet.body, HasSubstr("KI-Funktionen sind in den Einstellungen deaktiviert."));
  EXPECT_EQ(ai.RequestCount(), 0u);

  Answer("Rechnung", R"({"invoices":[{"date":"2024-03-01","amount":10,"type":"fee"}]})");
  auto invoice = PostFiles("/api/cars/c1/entries/scan", {{"invoice", fx::JPEG(32, 32), "image/jpeg"}});
  EXPECT_THAT(invoice.body, HasSubstr("<dialog id=\"ocr-preview-modal\""));
}

TEST_F(ScanBookletRoute, OneFileOpensTheReviewSortedAndFiltered) {
  Answer("Serviceheft", kTwoVisits);
  auto res = ScanFile(fx::JPEG(64, 48));
  EXPECT_THAT(res.body, HasSubstr("<h2 class=\"form-title\">2 Serviceeinträge erkannt</h2>"));
  auto s = fx::DialogSignals(res.body, "booklet-modal");
  ASSERT_TRUE(s.is_object()) << res.body.substr(0, 300);
  EXPECT_EQ(s["records"][0]["date"], "2021-04-01");
  // 45000.7 loses its fraction and 98'500 loses its apostrophe; the 2021 visit now comes first
  // although the answer listed it second.
  EXPECT_EQ(s["records"][0]["performed_km"], 45000);
  EXPECT_EQ(s["records"][1]["performed_km"], 98500);
  EXPECT_EQ(s["records"][1]["catalog_items"], "oil");
  EXPECT_EQ(s["records"][0]["included"], true);
  EXPECT_EQ(s["records"][1]["included"], true);
  // A single file has no batch, so the dialog offers neither page previews nor the choice to keep
  // the source.
  EXPECT_EQ(s["batch_id"], "");
  EXPECT_EQ(s["ocr_store_source"], false);
  EXPECT_THAT(res.body, Not(HasSubstr("ocr-retention")));
  EXPECT_THAT(res.body, Not(HasSubstr("/uploads/preview")));
  EXPECT_THAT(res.body, HasSubstr("<p class=\"ocr-usage\">1/10 Scans diesen Monat verbraucht</p>"));
  // One scan makes two requests: the OCR call, then the extraction, which is why the token limit
  // is looked up at index 1.
  ASSERT_EQ(ai.RequestCount(), 2u);
  EXPECT_EQ(nlohmann::json::parse(ai.Requests()[1].body)["max_tokens"], 4096);
  EXPECT_EQ(Usage(), "1");
}

// The first four cases must fail before the AI service is contacted; the last fails inside the OCR
// call and must leave the usage unwritten.
TEST_F(ScanBookletRoute, OneFileRefusalsAndFailures) {
  EXPECT_EQ(ScanFile(fx::JPEG(8, 8), "image/jpeg", "viewer").status, 403);
  EXPECT_EQ(ScanFile(fx::JPEG(8, 8), "image/jpeg", "stranger").status, 404);
  EXPECT_THAT(ScanFile("hello", "image/png").body, HasSubstr("Ungültiges oder nicht unterstütztes Bildformat."));
  EXPECT_THAT(ScanFile(fx::CorruptPDF(), "application/pdf").body,
              HasSubstr("PDF konnte nicht gelesen werden — beschädigt oder kein gültiges PDF."));
  EXPECT_EQ(ai.RequestCount(), 0u);

  ai.Script("/v1/ocr", {fakes::Reply::ErrorObject(401, "bad key")});
  // The PDF has two readable pages, so the page count succeeds and the failure comes from the
  // scripted 401.
  auto failed = ScanFile(fx::PDF(2), "application/pdf");
  EXPECT_THAT(failed.body, HasSubstr("Scan fehlgeschlagen: OCR step: mistral OCR API error: bad key"));
  EXPECT_THAT(logs.Text(), HasSubstr("level=ERROR msg=\"ocr: booklet scan failed\""));
  EXPECT_EQ(Usage(), "");
}

// With a cap of 10 and 8 already used, the first two of five pages bring usage to 10, and the
// third must not start. The visits read so far still open the review.
TEST_F(ScanBookletRoute, ABatchStopsAtTheMonthlyLimit) {
  Put("default", "ocr_monthly_cap", "10");
  Put("default", settings::OCRUsageKey(), "8");
  Stage({fx::JPEG(40, 30), fx::JPEG(41, 30), fx::JPEG(42, 30), fx::JPEG(43, 30), fx::JPEG(44, 30)}, "booklet");
  // Answers are queued for all five files, so a scan that ran past the limit would show up in the
  // call count rather than as a missing answer.
  for (int i = 0; i < 5; ++i) Answer("Seite", kOneVisit);
  auto res = ScanBatch();
  const size_t first = res.body.find("Scanne Datei 1 von 5 …");
  const size_t second = res.body.find("Scanne Datei 2 von 5 …");
  // The positions in the body prove the order of events: progress for each file, then the review,
  // then the removal of the intake dialog.
  const size_t review = res.body.find("data: mode prepend\ndata: elements <dialog id=\"booklet-modal\"");
  const size_t removal = res.body.find("data: selector #intake-modal\ndata: mode remove");
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  ASSERT_NE(review, std::string::npos);
  ASSERT_NE(removal, std::string::npos);
  EXPECT_LT(first, second);
  EXPECT_LT(second, review);
  EXPECT_LT(review, removal);
  EXPECT_THAT(res.body, Not(HasSubstr("Scanne Datei 3 von 5")));
  EXPECT_EQ(Usage(), "10");
  int ocr_calls = 0;
  // Only OCR requests are counted, because each page read also makes an extraction request.
  for (const auto& r : ai.Requests()) ocr_calls += r.path == "/v1/ocr";
  EXPECT_EQ(ocr_calls, 2);
}

TEST_F(ScanBookletRoute, ABatchReviewOffersToKeepThePages) {
  Put("default", "ocr_store_source", "true");
  Stage({fx::JPEG(40, 30), fx::JPEG(41, 30)}, "booklet");
  // Page 0 holds the 2023 visit and page 1 the 2020 visit. Sorting swaps them, so the source slots
  // must come out as 1, 0.
  Answer("a", R"({"records":[{"date":"2023-01-01","performed_km":30000}]})");
  Answer("b", R"({"records":[{"date":"2020-01-01","performed_km":10000}]})");
  auto res = ScanBatch();
  auto s = fx::DialogSignals(res.body, "booklet-modal");
  ASSERT_TRUE(s.is_object());
  EXPECT_EQ(s["batch_id"], "B1");
  EXPECT_EQ(s["ocr_store_source"], true);
  // Sorted by date, each visit still pointing at its own page.
  EXPECT_EQ(s["records"][0]["source_slot"], 1);
  EXPECT_EQ(s["records"][1]["source_slot"], 0);
  EXPECT_THAT(res.body, HasSubstr("<label class=\"ocr-retention\"><input type=\"checkbox\" data-bind=\"ocr_store_source\">"));
  EXPECT_THAT(res.body, HasSubstr("/api/cars/c1/uploads/preview?batch=B1&amp;slot=1&amp;t=1"));
  EXPECT_THAT(res.body, HasSubstr("/api/cars/c1/uploads/preview?batch=B1&amp;slot=0&amp;t=1"));

  // The same batch is scanned again without staging it anew, and the changed setting must take
  // effect on that next scan.
  Put("default", "ocr_store_source", "false");
  Answer("a", kOneVisit);
  Answer("b", kOneVisit);
  EXPECT_EQ(fx::DialogSignals(ScanBatch().body, "booklet-modal")["ocr_store_source"], false);
}

TEST_F(ScanBookletRoute, ABatchRefusals) {
  Stage({fx::JPEG(40, 30), fx::JPEG(41, 30)}, "booklet");
  auto viewer = ScanBatch("viewer");
  EXPECT_EQ(viewer.status, 403);
  EXPECT_EQ(viewer.body, "Forbidden\n");
  auto stranger = ScanBatch("stranger");
  EXPECT_EQ(stranger.status, 404);
  EXPECT_EQ(stranger.body, "Not found\n");
  EXPECT_EQ(ai.RequestCount(), 0u);

  // Both pages fail at OCR. Each failure is logged and the loop goes on to the next page; with no
  // visits left, the user gets the error text, the intake dialog stays and nothing is charged.
  ai.Script("/v1/ocr", {fakes::Reply::ErrorObject(500, "down"), fakes::Reply::ErrorObject(500, "down")});
  auto res = ScanBatch();
  EXPECT_THAT(res.body, HasSubstr("Keine Service-Einträge erkannt — bitte Aufnahmen prüfen und erneut scannen."));
  EXPECT_THAT(res.body, Not(HasSubstr("#intake-modal")));
  EXPECT_EQ(logs.Count("msg=\"intake batch: booklet OCR failed\""), 2);
  EXPECT_EQ(Usage(), "");
}

}  // namespace
}  // namespace kamvoral::tco::scan
