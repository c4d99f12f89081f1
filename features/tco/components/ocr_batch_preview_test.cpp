// The review dialog of several scanned invoices: its signals, the cards with their bindings and
// page ranges, the save with its payload and its label escaped as a script string.
#include "features/tco/components/ocr_batch_preview.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/i18n/localizer.h"

namespace kamvoral::tco::components {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Builds a context that carries nothing but a localizer, which is all these tests set up for
// rendering.
http::Context Lang(std::string_view code) {
  http::Context ctx;
  i18n::WithLocalizer(ctx, i18n::NewLocalizer(code));
  return ctx;
}

// The three invoices differ on purpose: the first has line items and no total, the second a
// thumbnail and a vendor with markup characters, the third no page label, lines or image. Tests
// rely on these positions, so a change here reaches several expectations.
OCRBatchPreviewData ThreeInvoices() {
  OCRBatchPreviewData d{.CarID = "C1", .UsageCount = 3, .MonthlyCap = 10, .BatchID = "B1", .StoreDefault = true};
  // Covers a page range, a single page and an empty label, for which the card writes no pages
  // element.
  const char* pages[] = {"Seiten 2–3", "Seite 1", ""};
  for (int i = 0; i < 3; i++) {
    OCRBatchInvoice inv{.Index = i, .Number = i + 1, .Total = 3, .PagesLabel = pages[i], .Date = "2024-05-0" + std::to_string(i + 1),
                        .Amount = 50.0 * (i + 1), .Mileage = 1000 * i, .Description = "Rechnung", .Type = "werkstatt",
                        .Confidence = 0.9, .SourceSlot = i};
    d.Invoices.push_back(inv);
  }
  // Replaces the 50 set in the loop. With lines of 40 and 60.5 the starting amount has to become
  // 100.5, and the total of 0 differs enough to trigger the reconcile warning.
  d.Invoices[0].Amount = 0;
  d.Invoices[0].LineItems = {{.Description = "A", .Amount = 40}, {.Description = "B", .Amount = 60.5, .Kind = "tires"}};
  d.Invoices[1].ThumbB64 = "QUJD";
  d.Invoices[1].Vendor = "Garage <Muster>";
  return d;
}

// A failed status is reported without stopping the test, so the expectations that follow then run
// on partial markup.
std::string Render(const OCRBatchPreviewData& d, std::string_view lang = "de") {
  html::Writer w;
  EXPECT_TRUE(OCRBatchPreviewModal(w, Lang(lang), d));
  return w.Take();
}

TEST(OCRBatchSignals, EveryInvoiceIncludedWithItsSlot) {
  // ordered_json keeps the keys as written, so the dump below checks their order as well as their
  // values.
  const auto j = nlohmann::ordered_json::parse(ocrBatchSignals(ThreeInvoices()));
  ASSERT_EQ(j["invoices"].size(), 3u);
  // The first line item has no kind and must leave the key out instead of sending an empty one;
  // the second keeps tires.
  EXPECT_EQ(j["invoices"][0].dump(),
            R"({"date":"2024-05-01","km":0,"description":"Rechnung","art":"werkstatt","amount":100.5,)"
            R"("positions":[{"description":"A","amount":40},{"description":"B","amount":60.5,"kind":"tires"}],)"
            R"("included":true,"source_slot":0})");
  // The total of 50 × 3 is not 0, so it is kept, although this invoice has no lines to sum.
  EXPECT_EQ(j["invoices"][2]["amount"], 150);
  EXPECT_EQ(j["invoices"][2]["positions"], nlohmann::ordered_json::array());
  EXPECT_EQ(j["invoices"][2]["source_slot"], 2);
  EXPECT_EQ(j["batch_id"], "B1");
  EXPECT_EQ(j["ocr_store_source"], true);
  // Works because no other value in the fixture contains .0: the fractions are .5 and the dates
  // use hyphens.
  EXPECT_EQ(ocrBatchSignals(ThreeInvoices()).find(".0"), std::string::npos) << "whole numbers without a fraction";
}

// Walks through the rendered dialog in German. Expected strings contain HTML escapes such as &#39;
// because the expressions sit inside attributes.
TEST(OCRBatchPreviewModalTest, TitleCardsAndBindings) {
  const std::string html = Render(ThreeInvoices());
  EXPECT_THAT(html, HasSubstr("<dialog id=\"ocr-batch-modal\" class=\"form-modal form-modal--wide\""));
  EXPECT_THAT(html, HasSubstr("<h2 class=\"form-title\">3 Rechnungen erkannt</h2>"));
  for (int i = 0; i < 3; i++) {
    const std::string n = std::to_string(i);
    EXPECT_THAT(html, HasSubstr("<span class=\"ocr-batch-title\">Rechnung " + std::to_string(i + 1) + " von 3</span>"));
    EXPECT_THAT(html, HasSubstr("data-class=\"{&#39;ocr-batch-card--excluded&#39;: !$invoices." + n + ".included}\""));
    // These six keys must exist in ocrBatchSignals too; a binding with another name would edit a
    // signal that the save never sees under the invoice.
    for (std::string_view key : {"included", "date", "km", "description", "art", "amount"}) {
      EXPECT_THAT(html, HasSubstr("data-bind=\"invoices." + n + "." + std::string(key) + "\""));
    }
  }
  EXPECT_THAT(html, HasSubstr("<span class=\"ocr-batch-pages\">— Seiten 2–3</span>"));
  EXPECT_THAT(html, HasSubstr("<span class=\"ocr-batch-pages\">— Seite 1</span>"));
  // The search starts at the third card's title, so the page labels of the first two cards cannot
  // satisfy or spoil it.
  EXPECT_EQ(html.find("ocr-batch-pages", html.find("Rechnung 3 von 3")), std::string::npos);
  // The second line of the first invoice: both indexes count from 0.
  EXPECT_THAT(html, HasSubstr("data-bind=\"invoices.0.positions.1.kind\""));
  // The warning quotes the total as scanned, 0.00, although the amount field starts at 100.50.
  EXPECT_THAT(html, HasSubstr("Positionen ergeben 100.50 CHF, Rechnungstotal 0.00 CHF"));
  // Just the second invoice has a thumbnail, and its alt text uses Number, which counts from 1,
  // not Index.
  EXPECT_THAT(html, HasSubstr("<div class=\"ocr-image-pane ocr-image-pane--sm\"><img class=\"ocr-invoice-img\" "
                              "src=\"data:image/jpeg;base64,QUJD\" alt=\"Rechnung 2\"></div>"));
  EXPECT_THAT(html, HasSubstr("<strong>Garage &lt;Muster&gt;</strong>"));
  EXPECT_THAT(html, HasSubstr("<p class=\"ocr-usage\">3/10 Scans diesen Monat verbraucht</p>"));
  EXPECT_THAT(html, HasSubstr("class=\"ocr-retention\""));
  EXPECT_THAT(html, HasSubstr("Mehrere Rechnungen in einem Dokument."));
  // A card's controls carry no ids: many cards share the page.
  EXPECT_EQ(html.find(" id=\"", html.find("ocr-batch-list")), std::string::npos);
}

// Checks the action twice: as the plain script and, escaped, as the attribute of the submit
// button.
TEST(OCRBatchPreviewModalTest, SaveWithItsPayloadAndCountingLabel) {
  const std::string html = Render(ThreeInvoices());
  EXPECT_EQ(ocrBatchSaveAction("C1"),
            "$store_source = $ocr_store_source; @post('/api/cars/C1/entries/batch', "
            "{filterSignals: {include: /^(tabId|invoices|batch_id|store_source)(\\.|$)/}})");
  // The span's data-text holds the counting expression, and its content is the plain text seen
  // before that runs.
  EXPECT_THAT(html, HasSubstr("<button type=\"submit\" class=\"btn btn--primary\" data-dialog-save data-on:click=\"" +
                              html::Escape(ocrBatchSaveAction("C1")) + "\"><span data-text=\"" +
                              html::Escape("'{n} Rechnung(en) speichern'.replace('{n}', "
                                           "String($invoices.filter(i => i.included).length))") +
                              "\">Speichern</span></button>"));
  // The label is a script string: a quote or backslash in a translation cannot end it.
  EXPECT_EQ(ocrBatchSaveLabel("l'a \\ </script>"),
            "'l\\u0027a \\\\ \\u003c/script\\u003e'.replace('{n}', String($invoices.filter(i => i.included).length))");
  // The translation is compared as it stands between the quotes, without jsStr. A translation
  // containing a quote or backslash would fail here even though the page is right.
  for (std::string_view lang : {"fr", "it", "en"}) {
    const std::string text = i18n::NewLocalizer(lang).T("ocr.batch.save");
    EXPECT_THAT(Render(ThreeInvoices(), lang), HasSubstr(html::Escape("'" + text + "'.replace("))) << lang;
  }
}

// The invoices stay the same three; the empty BatchID is what removes the retention notice. Both
// keys remain in the signals with an empty and a false value, so the request keeps its shape.
TEST(OCRBatchPreviewModalTest, SingleUploadedFileKeepsNothing) {
  OCRBatchPreviewData d = ThreeInvoices();
  d.BatchID = "";
  d.StoreDefault = false;
  const std::string html = Render(d);
  EXPECT_THAT(html, Not(HasSubstr("ocr-retention")));
  const auto j = nlohmann::json::parse(ocrBatchSignals(d));
  EXPECT_EQ(j["batch_id"], "");
  EXPECT_EQ(j["ocr_store_source"], false);
}

}  // namespace
}  // namespace kamvoral::tco::components
