/*
 * Checks the invoice helpers directly and the scan route from request to dialog. The plain tests
 * feed hand-made extractions to the label, normalisation and batch builders. The fixture tests
 * post an upload against a scripted AI service, then look at three things: the event stream sent
 * to the browser, the requests the service received and the stored usage count. Refused and failed
 * scans must leave that count empty.
 */
#include "features/tco/scan/invoice_scan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "features/tco/scan/route_testing.h"
#include "features/tco/scan/testing.h"
#include "internal/settings/secrets.h"

namespace kamvoral::tco::scan {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
namespace fx = scan::testing;

// Covers the empty list, a single page, unsorted pages, a repeated page and a gap.
TEST(InvoiceScan, PagesLabel) {
  const std::pair<std::vector<std::int64_t>, std::string> cases[] = {
      {{}, ""}, {{1}, "Seite 1"}, {{3, 2}, "Seiten 2\u20133"}, {{2, 2}, "Seite 2"}, {{4, 1, 2}, "Seiten 1\u20134"}};
  for (const auto& [pages, want] : cases) EXPECT_EQ(ocrPagesLabel(pages), want);
}

// The first invoice has a wrong type, so its empty and unknown line kinds must take the corrected
// type, while the valid "tires" stays. The second shows that lines follow the invoice's own type,
// not a fixed default.
TEST(InvoiceScan, NormalisesTypesAndLineKinds) {
  OCRExtraction inv;
  inv.Type = "Werkstatt";
  inv.LineItems = {{.Description = "a", .Kind = ""}, {.Description = "b", .Kind = "tires"}, {.Description = "c", .Kind = "fuel"}};
  normalizeInvoice(inv);
  EXPECT_EQ(inv.Type, "werkstatt");
  EXPECT_EQ(inv.LineItems[0].Kind, "werkstatt");
  EXPECT_EQ(inv.LineItems[1].Kind, "tires");
  EXPECT_EQ(inv.LineItems[2].Kind, "werkstatt");

  OCRExtraction tyres;
  tyres.Type = "tires";
  tyres.LineItems = {{.Description = "x", .Kind = "Reifen"}};
  normalizeInvoice(tyres);
  EXPECT_EQ(tyres.Type, "tires");
  EXPECT_EQ(tyres.LineItems[0].Kind, "tires");
}

TEST(InvoiceScan, BatchCardsShowTheirFirstPageOrTheirPosition) {
  const std::string pdf = fx::PDF(3);
  std::vector<OCRExtraction> invoices(3);
  invoices[0].Pages = {2, 3};
  invoices[1].Pages = {0};  // below 1: the card's own position, page 2
  invoices[2].Pages = {};   // none: page 3
  auto d = buildOCRBatchData("c1", invoices, pdf, 3, 10);
  ASSERT_EQ(d.Invoices.size(), 3u);
  // Takes an index counted from 0, so page(1) is the document's second page. Comparing against a
  // fresh render relies on the same page giving the same JPEG each time.
  const auto page = [&](int i) { return *renderPDFPageJPEG(pdf, i); };
  EXPECT_EQ(d.Invoices[0].ThumbB64, page(1));
  EXPECT_EQ(d.Invoices[1].ThumbB64, page(1));
  EXPECT_EQ(d.Invoices[2].ThumbB64, page(2));
  EXPECT_EQ(d.Invoices[0].PagesLabel, "Seiten 2\u20133");
  EXPECT_EQ(d.Invoices[2].Number, 3);
  EXPECT_EQ(d.Invoices[2].Total, 3);
  EXPECT_EQ(d.BatchID, "");

  // An empty document stands for a photograph: no card gets an image, even where pages are listed.
  auto photo = buildOCRBatchData("c1", invoices, "", 3, 10);
  for (const auto& c : photo.Invoices) EXPECT_EQ(c.ThumbB64, "");

  invoices[1].SourceSlot = 4;
  // Two images for three invoices: the third card must stay without one rather than read past the
  // list. Slot 4 must survive, unlike in buildOCRBatchData.
  auto staged = buildBatchDataFromImages("c1", invoices, {"A", "B"}, 5, 10, "B1", true);
  EXPECT_EQ(staged.Invoices[0].ThumbB64, "A");
  EXPECT_EQ(staged.Invoices[1].SourceSlot, 4);
  EXPECT_EQ(staged.Invoices[2].ThumbB64, "");
  EXPECT_EQ(staged.BatchID, "B1");
  EXPECT_TRUE(staged.StoreDefault);
}

class ScanInvoiceRoute : public fx::ScanRoutes {
 protected:
  // The defaults describe a valid photograph upload, so each test names only what it changes.
  fx::ScanAnswer Scan(std::string bytes, std::string type = "image/jpeg", std::string field = "invoice",
                      std::string profile = "") {
    return PostFiles("/api/cars/c1/entries/scan", {{field, std::move(bytes), std::move(type)}}, profile);
  }
  // The body of the i-th request to the AI service. at() throws when there were fewer, so tests
  // check the count first.
  nlohmann::json Sent(size_t i) { return nlohmann::json::parse(ai.Requests().at(i).body); }
};

// The body is deliberately no multipart form. Were it parsed before the gate, the dialog would
// complain about the form instead of the disabled AI functions.
TEST_F(ScanInvoiceRoute, AIOffShowsTheErrorDialogWithoutReadingTheForm) {
  Put("default", "ai_enabled", "false");
  auto res = Serve("POST", "/api/cars/c1/entries/scan", "not a form", "multipart/form-data; boundary=X");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.type, "text/event-stream");
  EXPECT_THAT(res.body, ::testing::StartsWith("event: datastar-patch-elements\ndata: selector body\n"
                                              "data: mode prepend\ndata: elements <dialog id=\"ocr-error-modal\""));
  EXPECT_THAT(res.body, HasSubstr("KI-Funktionen sind in den Einstellungen deaktiviert."));
  // The search starts at 1 to skip the event at the very beginning, so any hit would be a second
  // one.
  EXPECT_EQ(res.body.find("event:", 1), std::string::npos) << "one event only";
  EXPECT_EQ(ai.RequestCount(), 0u);
}

// The scripted answer has a capitalised type and a line without kind; both must reach the dialog
// as "werkstatt". The quotes appear as &#34; because the JSON is HTML-escaped.
TEST_F(ScanInvoiceRoute, APhotographOpensTheSingleReviewAndCountsOne) {
  Answer("Rechnung", R"({"invoices":[{"date":"2024-03-01","amount":120.5,"type":"Werkstatt","currency":"",)"
                     R"("line_items":[{"description":"Öl","amount":80}]}]})");
  auto res = Scan(fx::JPEG(64, 48));
  ASSERT_EQ(res.status, 200);
  EXPECT_THAT(res.body, HasSubstr("<dialog id=\"ocr-preview-modal\""));
  EXPECT_THAT(res.body, HasSubstr("&#34;art&#34;:&#34;werkstatt&#34;"));
  EXPECT_THAT(res.body, HasSubstr("&#34;kind&#34;:&#34;werkstatt&#34;"));
  EXPECT_THAT(res.body, HasSubstr("1/10 Scans diesen Monat verbraucht"));

  // One scan makes two calls: the first sends the document for OCR, the second sends the
  // recognised text to the chat model.
  ASSERT_EQ(ai.RequestCount(), 2u);
  auto ocr = Sent(0);
  EXPECT_EQ(ocr["document"]["type"], "image_url");
  EXPECT_THAT(ocr["document"]["image_url"].get<std::string>(), ::testing::StartsWith("data:image/jpeg;base64,"));
  auto chat = Sent(1);
  EXPECT_EQ(chat["max_tokens"], 1024);
  EXPECT_THAT(chat["messages"][0]["content"].get<std::string>(),
              ::testing::StartsWith("<!-- page 1 -->\nRechnung\n\n---\n\n"));
  EXPECT_EQ(Usage(), "1");
}

// Two invoices on three pages lead to the batch dialog, and usage rises by the pages, 3, not by
// the invoices.
TEST_F(ScanInvoiceRoute, APDFWithTwoInvoicesOpensTheBatchReviewAndCountsItsPages) {
  Answer("Seite", R"({"invoices":[{"date":"2024-03-01","amount":10,"type":"fee","pages":[1]},)"
                  R"({"date":"2024-03-02","amount":20,"type":"tires","pages":[2,3]}]})");
  const std::string pdf = fx::PDF(3);
  auto res = Scan(pdf, "application/pdf");
  EXPECT_THAT(res.body, HasSubstr("<dialog id=\"ocr-batch-modal\""));
  EXPECT_THAT(res.body, HasSubstr("\u2014 Seite 1<"));
  EXPECT_THAT(res.body, HasSubstr("\u2014 Seiten 2\u20133<"));
  ASSERT_EQ(ai.RequestCount(), 2u);
  EXPECT_EQ(Sent(0)["document"]["document_url"], "data:application/pdf;base64," + settings::EncodeBase64(pdf));
  // The token limit grows with the page count: 1024 for the single photograph above, 3072 for
  // these three pages.
  EXPECT_EQ(Sent(1)["max_tokens"], 3072);
  EXPECT_EQ(Usage(), "3");
}

// Takes the body_file branch of TakeUploadedFile. The document sent must equal the uploaded bytes
// exactly, which fails if the part's position in the file is wrong.
TEST_F(ScanInvoiceRoute, AnUploadReadIntoAFileIsScannedFromThere) {
  spill_bodies = true;
  Answer("Rechnung", R"({"invoices":[{"date":"2024-03-01","amount":10,"type":"fee"}]})");
  const std::string pdf = fx::PDF(1);
  auto res = Scan(pdf, "application/pdf");
  EXPECT_THAT(res.body, HasSubstr("<dialog id=\"ocr-preview-modal\""));
  ASSERT_EQ(ai.RequestCount(), 2u);
  EXPECT_EQ(Sent(0)["document"]["document_url"], "data:application/pdf;base64," + settings::EncodeBase64(pdf));
}

// The handler returns before consumeOCR when the reading fails, so no usage value is stored at
// all: the expected text is "", not "0".
TEST_F(ScanInvoiceRoute, AFailedOCRCallIsShownAndNotCounted) {
  ai.Script("/v1/ocr", {fakes::Reply::ErrorObject(401, "bad key")});
  auto res = Scan(fx::JPEG(64, 48));
  EXPECT_THAT(res.body, HasSubstr("Scan fehlgeschlagen: OCR step: mistral OCR API error: bad key"));
  EXPECT_EQ(Usage(), "");
  EXPECT_THAT(logs.Text(), HasSubstr("level=ERROR msg=\"ocr: mistral call failed (image)\""));
  EXPECT_THAT(logs.Text(), HasSubstr("carID=c1"));
}

// "hello" takes two paths: declared image/png it fails as an image, declared APPLICATION/PDF it
// fails as a PDF, since the declared type is compared without regard to case. The corrupt PDF has
// a neutral type and is recognised by its first bytes.
TEST_F(ScanInvoiceRoute, RefusesFilesItCannotRead) {
  struct Case {
    std::string name, field, bytes, type, want;
  };
  const Case cases[] = {
      {"another field", "file", fx::JPEG(8, 8), "image/jpeg", "Keine Datei empfangen."},
      {"text declared as image", "invoice", "hello", "image/png", "Ungültiges oder nicht unterstütztes Bildformat."},
      {"declared PDF in capitals", "invoice", "hello", "APPLICATION/PDF",
       "PDF konnte nicht gelesen werden — beschädigt oder kein gültiges PDF."},
      {"corrupt PDF", "invoice", fx::CorruptPDF(), "application/octet-stream",
       "PDF konnte nicht gelesen werden — beschädigt oder kein gültiges PDF."},
  };
  for (const Case& c : cases) {
    auto res = Scan(c.bytes, c.type, c.field);
    // The refusal travels as a dialog in the event stream, so the status stays 200.
    EXPECT_EQ(res.status, 200) << c.name;
    EXPECT_THAT(res.body, HasSubstr("<p class=\"ocr-error-message\">" + c.want + "</p>")) << c.name;
  }
  // Every case must stop before the paid calls and before the count.
  EXPECT_EQ(ai.RequestCount(), 0u);
  EXPECT_EQ(Usage(), "");
}

// requireCarEdit answers with a plain status instead of a dialog. A viewer gets 403, but a
// stranger gets 404, which does not reveal that the car exists.
TEST_F(ScanInvoiceRoute, OnlyOwnersAndEditorsMayScan) {
  auto viewer = Scan(fx::JPEG(8, 8), "image/jpeg", "invoice", "viewer");
  EXPECT_EQ(viewer.status, 403);
  EXPECT_EQ(viewer.body, "Forbidden\n");
  auto stranger = Scan(fx::JPEG(8, 8), "image/jpeg", "invoice", "stranger");
  EXPECT_EQ(stranger.status, 404);
  EXPECT_EQ(stranger.body, "Not found\n");
  EXPECT_EQ(ai.RequestCount(), 0u);
  EXPECT_EQ(Usage(), "");
}

}  // namespace
}  // namespace kamvoral::tco::scan
