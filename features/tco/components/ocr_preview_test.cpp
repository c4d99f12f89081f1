// The review dialog of one scanned invoice and the scan error dialog as the server renders them:
// the nine signals, the tolerance of the line-item check, the confidence tones, the options of
// both selects, what a staged scan adds, and texts from the extraction shown as text.
#include "features/tco/components/ocr_preview.h"

#include <cmath>
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/i18n/localizer.h"

namespace kamvoral::tco::components {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The context carries the "de" localizer, so the expected texts in these tests are the German
// ones.
http::Context German() {
  http::Context ctx;
  i18n::WithLocalizer(ctx, i18n::NewLocalizer("de"));
  return ctx;
}

// Kind, catalogue items and reason stay empty; the tests that use this helper depend on the
// amounts and their count alone.
std::vector<OCRLineItem> Lines(std::initializer_list<double> amounts) {
  std::vector<OCRLineItem> out;
  for (double a : amounts) out.push_back({.Description = "Pos", .Amount = a});
  return out;
}

// The invoice of the examples: no total, two lines, a staged batch.
OCRPreviewData Invoice() {
  // The values sit on edges: the amount of 0 makes the signals start from the line sum, 40.00 +
  // 60.50 = 100.5, and the confidence of 0.849 is shown as 85% although it lies below the 0.85
  // limit.
  OCRPreviewData d{.CarID = "C1", .Date = "2024-05-01", .Amount = 0, .Mileage = 84200,
                   .Description = "Service", .Type = "werkstatt", .Vendor = "Garage Muster",
                   .Confidence = 0.849, .UsageCount = 1, .MonthlyCap = 10, .BatchID = "B1"};
  // The first line fills each optional field and the second fills none, so the signals test sees
  // the optional keys both written and left out.
  d.LineItems = {{.Description = "Öl", .Amount = 40.00, .Kind = "werkstatt", .CatalogItems = {"oil"}, .Reason = "wear"},
                 {.Description = "Filter", .Amount = 60.50}};
  return d;
}

std::string Render(const OCRPreviewData& d) {
  html::Writer w;
  // EXPECT instead of ASSERT, because the ASSERT macros return without a value and so do not
  // compile in a function that returns a string.
  EXPECT_TRUE(OCRPreviewModal(w, German(), d));
  return w.Take();
}

TEST(OCRSignals, NineKeysInOrderWithTheLineItemSumForNoTotal) {
  // Comparing the raw text pins the key order, which parsed JSON would lose: the outer keys are
  // alphabetical, while a line item starts with description and amount. Numbers drop trailing
  // zeros, so 40.00 is written as 40.
  EXPECT_EQ(ocrSignals(Invoice()),
            R"({"amount":100.5,"art":"werkstatt","batch_id":"B1","date":"2024-05-01","description":"Service",)"
            R"("km":84200,"ocr_store_source":false,"positions":[{"description":"Öl","amount":40,"kind":"werkstatt",)"
            R"("catalog_items":["oil"],"reason":"wear"},{"description":"Filter","amount":60.5}],"source_slot":0})");
  // No line items here, so positions has to be an empty array, not null. Slot and store flag
  // differ from their defaults to show that they are passed on.
  OCRPreviewData single{.CarID = "C1", .Amount = -12, .SourceSlot = 2, .StoreDefault = true};
  const auto j = nlohmann::json::parse(ocrSignals(single));
  EXPECT_EQ(j["amount"], -12);  // only exactly 0 is replaced
  EXPECT_EQ(j["positions"], nlohmann::json::array());
  EXPECT_EQ(j["source_slot"], 2);
  EXPECT_EQ(j["ocr_store_source"], true);
  // The count catches a tenth key, which the single lookups above would miss.
  EXPECT_EQ(j.size(), 9u);
}

TEST(OCRSignals, EscapedForTheAttribute) {
  OCRPreviewData d = Invoice();
  d.Description = "A \"quote\" & <b>";
  const std::string html = Render(d);
  EXPECT_THAT(html, HasSubstr("&#34;description&#34;:&#34;A \\&#34;quote\\&#34; \\u0026 \\u003cb\\u003e&#34;"));
  EXPECT_THAT(html, Not(HasSubstr("<b>")));
}

TEST(OCRTotalDiverges, ToleranceOfOnePercentButAtLeastOne) {
  // The tolerance is the larger of 1 and 1 % of the total, and the difference must exceed it. For
  // 1000 it is 10, so 990.00 passes and 989.99 warns. For 50, 1 % would be 0.50, but the floor of
  // 1 lets 49.20 pass (0.80 off) while 48.90 warns (1.10 off). For 200 it is 2, so 198.50 passes.
  // A total of 0 leaves the floor of 1, which 100.5 exceeds.
  struct Case {
    std::vector<OCRLineItem> items;
    double total;
    bool warns;
  } cases[] = {
      {Lines({40.00, 60.50}), 0, true},
      {Lines({990.00}), 1000, false},   // difference 10 is the tolerance
      {Lines({989.99}), 1000, true},
      {Lines({49.20}), 50, false},      // never below 1
      {Lines({48.90}), 50, true},
      {Lines({198.50}), 200, false},
      {Lines({}), 500, false},
      {Lines({0, -5}), 500, false},     // a sum of 0 or less never warns
  };
  for (const Case& c : cases) EXPECT_EQ(ocrTotalDiverges(c.items, c.total), c.warns) << c.total;
  EXPECT_DOUBLE_EQ(ocrLineItemSum(Lines({40.00, 60.50})), 100.5);
}

TEST(OCRConfidence, ThreeTonesByTheUnroundedValue) {
  // The percentage is rounded, but tone and hint follow the exact value: 0.849 shows 85% and is
  // still medium, 0.6499 shows 65% and is still low. The two limits belong to the higher tone. NaN
  // gets the lowest tone and is shown as 0%.
  const struct {
    double c;
    std::string_view cls, label;
  } cases[] = {
      {0.85, "ocr-confidence ocr-confidence--high", "85% Erkennungssicherheit"},
      {0.849, "ocr-confidence ocr-confidence--medium", "85% Erkennungssicherheit — bitte prüfen"},
      {0.65, "ocr-confidence ocr-confidence--medium", "65% Erkennungssicherheit — bitte prüfen"},
      {0.6499, "ocr-confidence ocr-confidence--low", "65% Erkennungssicherheit — Felder sorgfältig prüfen"},
      {0, "ocr-confidence ocr-confidence--low", "0% Erkennungssicherheit — Felder sorgfältig prüfen"},
      {std::numeric_limits<double>::quiet_NaN(), "ocr-confidence ocr-confidence--low",
       "0% Erkennungssicherheit — Felder sorgfältig prüfen"},
  };
  // Class and label run over the same values, so a limit changed in just one of them fails here.
  for (const auto& c : cases) {
    EXPECT_EQ(ocrConfidenceClass(c.c), c.cls) << c.c;
    EXPECT_EQ(ocrConfidenceLabel(German(), c.c), c.label) << c.c;
  }
}

TEST(OCRPreviewModalTest, StagedInvoiceOfTheExample) {
  const std::string html = Render(Invoice());
  // The signals already start from the line sum of 100.5, although the extracted total is 0.
  EXPECT_THAT(html, HasSubstr("<dialog id=\"ocr-preview-modal\" class=\"form-modal form-modal--wide\" "
                              "data-on:click=\"if (evt.target === el) { el.close() }\" data-signals=\"{&#34;amount&#34;:100.5,"));
  // The warning compares with the extracted total, 0.00, and not with the replaced amount. Against
  // 100.5 the lines would match and a missing total would go unnoticed.
  EXPECT_THAT(html, HasSubstr("<p class=\"ocr-reconcile-warning\">Positionen ergeben 100.50 CHF, Rechnungstotal 0.00 CHF — "
                              "bitte Betrag und Positionen prüfen.</p>"));
  EXPECT_THAT(html, HasSubstr("<span class=\"ocr-confidence ocr-confidence--medium\">85% Erkennungssicherheit — bitte prüfen</span>"));
  EXPECT_THAT(html, HasSubstr("<p class=\"ocr-usage\">1/10 Scans diesen Monat verbraucht</p>"));
  // The box has no checked attribute; its state comes from the bound signal ocr_store_source,
  // which is false here.
  EXPECT_THAT(html, HasSubstr("<label class=\"ocr-retention\"><input type=\"checkbox\" data-bind=\"ocr_store_source\"> "
                              "<span class=\"ocr-retention__text\">Originaldokument im Archiv behalten "
                              "<span class=\"ocr-retention__loc\">· auf diesem Gerät gespeichert</span></span></label>"));
  EXPECT_THAT(html, HasSubstr("<p class=\"ocr-vendor\">Aussteller: <strong>Garage Muster</strong></p>"));
  // The table shows two decimals, unlike the signals, where the same amounts are 40 and 60.5.
  EXPECT_THAT(html, HasSubstr("<td class=\"ocr-lineitems-amount\">40.00</td>"));
  EXPECT_THAT(html, HasSubstr("<td class=\"ocr-lineitems-amount\">60.50</td>"));
  // Indexes count from 0, so this is the select of the second line, which is offered although that
  // line came without a kind.
  EXPECT_THAT(html, HasSubstr("data-bind=\"positions.1.kind\""));
  EXPECT_THAT(html, HasSubstr("class=\"ai-disclaimer\""));
  // The script comes last, so the dialog and its content are already in the page when showModal
  // runs.
  EXPECT_TRUE(html.ends_with("<script>document.getElementById('ocr-preview-modal').showModal();</script></dialog>"));
  // No image: the form pane alone.
  EXPECT_THAT(html, Not(HasSubstr("ocr-image-pane")));
}

TEST(OCRPreviewModalTest, SaveSendsItsNineSignalsAndDoesNotCloseItself) {
  const std::string html = Render(Invoice());
  // The pattern is anchored at both ends: a name must match in full or continue with a dot, so
  // positions.0.kind is sent while a name like amount2 is not. It lets tabId through besides the
  // nine signals.
  EXPECT_EQ(ocrSaveAction("C1"),
            "@post('/api/cars/C1/entries', {filterSignals: {include: /^(tabId|amount|art|batch_id|date|description|km|"
            "ocr_store_source|positions|source_slot)(\\.|$)/}})");
  // The click attribute is compared up to its closing quote, so a close() added to the save would
  // fail here.
  EXPECT_THAT(html, HasSubstr("<button type=\"submit\" class=\"btn btn--primary\" data-dialog-save data-on:click=\"" +
                              html::Escape(ocrSaveAction("C1")) + "\">Bestätigen &amp; speichern</button>"));
  // The slash would split the path and the quote would end the JS string, so both are
  // percent-encoded.
  EXPECT_THAT(ocrSaveAction("a/b'"), HasSubstr("'/api/cars/a%2Fb%27/entries'"));
}

TEST(OCRPreviewModalTest, SelectsOfferTheKindsInOrder) {
  const std::string html = Render(Invoice());
  EXPECT_THAT(html, HasSubstr("<select id=\"ocr-type\" class=\"form-input\" data-bind=\"art\">"
                              "<option value=\"werkstatt\">Werkstatt</option><option value=\"tires\">Kauf Reifen</option>"
                              "<option value=\"upgrade\">Umbau/Invest</option><option value=\"cleaning\">Reinigung</option>"
                              "<option value=\"parking_adhoc\">Parken</option><option value=\"fee\">Gebühr</option>"
                              "<option value=\"other\">Übrige</option><option value=\"buy\">Kauf</option>"
                              "<option value=\"sell\">Verkauf</option></select>"));
  // A line offers six kinds; parking_adhoc, buy and sell exist for the whole entry alone.
  EXPECT_THAT(html, HasSubstr("<select class=\"form-input form-input--xs\" data-bind=\"positions.0.kind\">"
                              "<option value=\"werkstatt\">Werkstatt</option><option value=\"tires\">Kauf Reifen</option>"
                              "<option value=\"upgrade\">Umbau/Invest</option><option value=\"cleaning\">Reinigung</option>"
                              "<option value=\"fee\">Gebühr</option><option value=\"other\">Übrige</option></select>"));
  // No option is marked, because the bound signals choose the shown one.
  EXPECT_THAT(html, Not(HasSubstr("selected")));
}

TEST(OCRPreviewModalTest, SingleFileScanWithPictureAndNothingToKeep) {
  // The counterpart of the staged invoice: a picture, but no batch, vendor or line items, so each
  // optional part is checked in its other state.
  OCRPreviewData d{.CarID = "C1", .Date = "2024-05-01", .Amount = 80, .Description = "x", .Type = "other",
                   .Vendor = "", .Confidence = 0.9, .UsageCount = 3, .MonthlyCap = 10, .ImageB64 = "QUJD"};
  const std::string html = Render(d);
  EXPECT_THAT(html, HasSubstr("<div class=\"ocr-image-pane\"><img class=\"ocr-invoice-img\" src=\"data:image/jpeg;base64,QUJD\" "
                              "alt=\"Hochgeladene Rechnung\"></div>"));
  EXPECT_THAT(html, Not(HasSubstr("ocr-retention")));
  EXPECT_THAT(html, Not(HasSubstr("ocr-vendor")));
  EXPECT_THAT(html, Not(HasSubstr("ocr-lineitems-table")));
  // Without lines the sum is 0, which does not warn even though the total is 80.
  EXPECT_THAT(html, Not(HasSubstr("ocr-reconcile-warning")));
  // The key stays in the signals with an empty value, so the save has the same nine fields in both
  // cases.
  EXPECT_THAT(html, HasSubstr("&#34;batch_id&#34;:&#34;&#34;"));
}

TEST(OCRErrorModalTest, MessageAsTextAndThreeExitsThatRemove) {
  html::Writer w;
  ASSERT_TRUE(OCRErrorModal(w, German(), "Bild <b>&</b> kaputt"));
  const std::string& html = w.Str();
  // The first exit is a click on the backdrop: the target is the dialog itself then, while a click
  // inside has a child as its target.
  EXPECT_THAT(html, HasSubstr("<dialog id=\"ocr-error-modal\" class=\"form-modal\" "
                              "data-on:click=\"if (evt.target === el) { el.close(); el.remove() }\">"));
  EXPECT_THAT(html, HasSubstr("<h2 class=\"form-title\">Scan fehlgeschlagen</h2>"));
  EXPECT_THAT(html, HasSubstr("<p class=\"ocr-error-message\">Bild &lt;b&gt;&amp;&lt;/b&gt; kaputt</p>"));
  EXPECT_THAT(html, HasSubstr(">Schliessen</button>"));
  size_t removes = 0;
  // Moving one character past each hit keeps find from returning the same place again. The quotes
  // are searched in their escaped form, as they stand in the attribute.
  for (size_t at = 0; (at = html.find("el.closest(&#39;dialog&#39;).remove()", at)) != std::string::npos; at++) removes++;
  // These two and the backdrop click make the three exits.
  EXPECT_EQ(removes, 2u);
  EXPECT_TRUE(html.ends_with("<script>document.getElementById('ocr-error-modal').showModal();</script></dialog>"));

  html::Writer empty;
  // An empty message is no error; the paragraph is still written.
  ASSERT_TRUE(OCRErrorModal(empty, German(), ""));
  EXPECT_THAT(empty.Str(), HasSubstr("<p class=\"ocr-error-message\"></p>"));
}

}  // namespace
}  // namespace kamvoral::tco::components
