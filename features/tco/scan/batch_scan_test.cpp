// The batch scan of staged invoices against the fake AI service.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "features/tco/scan/route_testing.h"
#include "features/tco/scan/staging.h"
#include "features/tco/scan/testing.h"

namespace kamvoral::tco::scan {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
namespace fx = scan::testing;

// The amount is 0 while the line items add up to 40.00 + 60.50, so a review showing 100.5 proves
// that the total was filled in from them.
constexpr const char* kOneInvoice =
    R"({"invoices":[{"date":"2024-05-01","amount":0,"type":"fuel","confidence":0.849,)"
    R"("line_items":[{"description":"Öl","amount":40.00},{"description":"Filter","amount":60.50}]}]})";

// Every test scans batch B1 of car c1 through the HTTP route, so routing and access checks take
// part as well as the handler.
class ScanBatchRoute : public fx::ScanRoutes {
 protected:
  fx::ScanAnswer Scan(const std::string& profile = "") {
    return Serve("POST", "/api/cars/c1/entries/scan/batch?batch=B1", "{}", "application/json", profile);
  }
};

// A refusal by the gate arrives as an error dialog inside the event stream, while a lack of access
// ends the request with a plain status code before any stream starts.
TEST_F(ScanBatchRoute, TheGateRefusesInTheStream) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> settings;
    std::string want;
  };
  const Case cases[] = {
      {{{"ai_enabled", "false"}}, "KI-Funktionen sind in den Einstellungen deaktiviert."},
      {{{"ocr_api_key", ""}}, "Kein Mistral-API-Schlüssel konfiguriert — bitte in den Einstellungen hinterlegen."},
      {{{"ocr_monthly_cap", "10"}, {settings::OCRUsageKey(), "10"}},
       "Monatliches Scan-Limit erreicht (10/10). Limit in den Einstellungen erhöhen."},
  };
  // Staging once is enough for all the cases, as the gate refuses before the staged files are
  // loaded.
  Stage({fx::JPEG(32, 32)});
  for (const Case& c : cases) {
    // Each case starts from empty settings plus a key, so nothing carries over from the case
    // before and the case's own entry is the sole reason for the refusal.
    Exec("DELETE FROM settings");
    Put("default", "ocr_api_key", "test-key");
    for (const auto& [k, v] : c.settings) {
      // The missing key is tested by deleting its row, not by storing an empty text.
      if (k == "ocr_api_key") {
        Exec("DELETE FROM settings WHERE key = 'ocr_api_key'");
      } else {
        Put("default", k, v);
      }
    }
    auto res = Scan();
    EXPECT_EQ(res.type, "text/event-stream") << c.want;
    EXPECT_THAT(res.body, HasSubstr("<dialog id=\"ocr-error-modal\"")) << c.want;
    EXPECT_THAT(res.body, HasSubstr(c.want));
  }
  EXPECT_EQ(ai.RequestCount(), 0u);

  auto viewer = Scan("viewer");
  EXPECT_EQ(viewer.status, 403);
  EXPECT_EQ(viewer.body, "Forbidden\n");
  EXPECT_EQ(Scan("stranger").status, 404);
}

// The positions in the body prove the order of the stream: progress, then the review dialog, then
// the removal of the intake.
TEST_F(ScanBatchRoute, OnePhotoOpensTheSingleReviewInPlaceOfTheIntake) {
  Stage({fx::JPEG(64, 48)});
  Answer("Rechnung", kOneInvoice);
  auto res = Scan();
  const size_t progress = res.body.find("data: selector #scan-progress\ndata: elements <span");
  const size_t preview = res.body.find("data: selector body\ndata: mode prepend\ndata: elements <dialog id=\"ocr-preview-modal\"");
  const size_t removal = res.body.find("data: selector #intake-modal\ndata: mode remove");
  ASSERT_NE(progress, std::string::npos) << res.body.substr(0, 400);
  ASSERT_NE(preview, std::string::npos);
  ASSERT_NE(removal, std::string::npos);
  EXPECT_LT(progress, preview);
  EXPECT_LT(preview, removal);
  EXPECT_THAT(res.body, HasSubstr("Scanne Datei 1 von 1 …"));
  EXPECT_THAT(res.body, HasSubstr("{&#34;amount&#34;:100.5,&#34;art&#34;:&#34;werkstatt&#34;,"
                                  "&#34;batch_id&#34;:&#34;B1&#34;"));
  EXPECT_THAT(res.body, HasSubstr("&#34;source_slot&#34;:0}"));
  EXPECT_THAT(res.body, Not(HasSubstr("ocr-skipped")));

  // One file takes two AI requests, first the OCR and then the extraction from its text.
  ASSERT_EQ(ai.RequestCount(), 2u);
  auto ocr = nlohmann::json::parse(ai.Requests()[0].body);
  EXPECT_THAT(ocr["document"]["image_url"].get<std::string>(), ::testing::StartsWith("data:image/jpeg;base64,"));
  EXPECT_EQ(nlohmann::json::parse(ai.Requests()[1].body)["max_tokens"], 1024);
  EXPECT_EQ(Usage(), "1");
}

// Three pages cost two requests, not six, because the PDF goes out as one document. The pages
// still count: usage rises by 3, and the token limit is 3072 where the one-page photo had 1024.
TEST_F(ScanBatchRoute, AStagedPDFIsSentWholeAndCountsItsPages) {
  Stage({fx::PDF(3)});
  Answer("Seite", kOneInvoice);
  auto res = Scan();
  EXPECT_THAT(res.body, HasSubstr("ocr-preview-modal"));
  ASSERT_EQ(ai.RequestCount(), 2u);
  auto ocr = nlohmann::json::parse(ai.Requests()[0].body);
  EXPECT_THAT(ocr["document"]["document_url"].get<std::string>(), ::testing::StartsWith("data:application/pdf;base64,"));
  EXPECT_EQ(nlohmann::json::parse(ai.Requests()[1].body)["max_tokens"], 3072);
  EXPECT_EQ(Usage(), "3");
}

// The second file fails at the OCR step and so never reaches the extraction, which is why only two
// chat replies are scripted for three files. It costs no usage, and the slots 0 and 2 show that
// the gap it leaves is not closed up.
TEST_F(ScanBatchRoute, AFailedUploadIsLeftOutAndSaidSo) {
  Stage({fx::JPEG(40, 30), fx::JPEG(41, 30), fx::JPEG(42, 30)});
  ai.Script("/v1/ocr", {fakes::Reply::OCRPages({"a"}), fakes::Reply::ErrorObject(500, "down"),
                        fakes::Reply::OCRPages({"c"})});
  ai.Script("/v1/chat/completions", {fakes::Reply::Content(kOneInvoice), fakes::Reply::Content(kOneInvoice)});
  auto res = Scan();
  EXPECT_THAT(res.body, HasSubstr("<dialog id=\"ocr-batch-modal\""));
  EXPECT_THAT(res.body, HasSubstr("Rechnung 1 von 2"));
  EXPECT_THAT(res.body, HasSubstr("Rechnung 2 von 2"));
  EXPECT_THAT(res.body, HasSubstr("<p class=\"ocr-skipped\">1 von 3 Dateien nicht gelesen — Scan-Limit erreicht "
                                  "oder Datei unlesbar.</p>"));
  // The cards keep the slots their invoices came from.
  EXPECT_THAT(res.body, HasSubstr("&#34;source_slot&#34;:0}"));
  EXPECT_THAT(res.body, HasSubstr("&#34;source_slot&#34;:2}"));
  EXPECT_EQ(logs.Count("msg=\"intake batch: invoice OCR failed\""), 1);
  EXPECT_EQ(Usage(), "2");
}

// With 8 of 10 pages used, two one-page files fit. Replies are queued for all five files, so only
// the limit can stop the loop. Two files make the 4 requests, and the other three are reported as
// not read.
TEST_F(ScanBatchRoute, TheMonthlyLimitStopsTheLoop) {
  Put("default", "ocr_monthly_cap", "10");
  Put("default", settings::OCRUsageKey(), "8");
  Stage({fx::JPEG(40, 30), fx::JPEG(41, 30), fx::JPEG(42, 30), fx::JPEG(43, 30), fx::JPEG(44, 30)});
  for (int i = 0; i < 5; ++i) Answer("x", kOneInvoice);
  auto res = Scan();
  EXPECT_THAT(res.body, HasSubstr("Scanne Datei 2 von 5 …"));
  EXPECT_THAT(res.body, Not(HasSubstr("Scanne Datei 3 von 5")));
  EXPECT_THAT(res.body, HasSubstr("3 von 5 Dateien nicht gelesen"));
  EXPECT_EQ(ai.RequestCount(), 4u);
  EXPECT_EQ(Usage(), "10");
}

// A failed read must neither remove the intake dialog nor write a usage count. The second scan
// names a batch without files, which gets a different message and a warning in the log.
TEST_F(ScanBatchRoute, NothingReadKeepsTheIntakeOpen) {
  Stage({fx::JPEG(40, 30)});
  ai.Script("/v1/ocr", {fakes::Reply::ErrorObject(500, "down")});
  auto res = Scan();
  EXPECT_THAT(res.body, HasSubstr("Keine Rechnung erkannt — bitte Aufnahmen prüfen und erneut scannen."));
  EXPECT_THAT(res.body, Not(HasSubstr("#intake-modal")));
  EXPECT_EQ(Usage(), "");

  auto empty = Serve("POST", "/api/cars/c1/entries/scan/batch?batch=B9", "", "");
  EXPECT_THAT(empty.body, HasSubstr("Keine Dateien zum Scannen — bitte erneut hinzufügen."));
  EXPECT_THAT(logs.Text(), HasSubstr("level=WARN msg=\"intake scan: batch empty\" profile=default batch=B9 car=c1 "
                                     "rowsAnyProfile=0"));
}

}  // namespace
}  // namespace kamvoral::tco::scan
