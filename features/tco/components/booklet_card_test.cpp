/*
 * Checks the card's markup by rendering it to a string and looking for fragments. Record supplies
 * a visit with a warning and a photo, and each test changes only what it is about before calling
 * Render. The expected fragments contain the escaped form of quotes and ampersands, so they also
 * pin down the escaping.
 */
#include "features/tco/components/booklet_card.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/i18n/localizer.h"

namespace kamvoral::tco::components {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The localizer is fixed to German because the tests compare translated text. A failed render is
// reported, but the text written so far is still returned.
std::string Render(const scan::BookletRecordView& r, std::string_view car = "CAR1", std::string_view batch = "B2") {
  http::Context ctx;
  i18n::WithLocalizer(ctx, i18n::NewLocalizer("de"));
  html::Writer w;
  EXPECT_TRUE(bookletCard(w, ctx, car, batch, r));
  return w.Str();
}

// Index 1 and Number 2 differ on purpose of the checks: a mix-up of signal path and title would
// show. No service type or next service is set, so those parts must be missing.
scan::BookletRecordView Record() {
  scan::BookletRecordView r;
  r.Index = 1;
  r.Number = 2;
  r.Total = 5;
  r.Date = "2019-03-01";
  r.PerformedKm = 60000;
  r.CatalogItems = {"oil", "brake_fluid"};
  r.Confidence = 0.9;
  r.Warnings = {"odometer 30000 km is LOWER than earlier reading 60000 km (2019-03-01) — likely misread"};
  r.PhotoSlot = 1;
  r.HasPhoto = true;
  return r;
}

TEST(BookletCard, WarningsPhotoAndFlaggedOdometer) {
  const std::string html = Render(Record());
  EXPECT_THAT(html, HasSubstr("data-class=\"{&#39;ocr-batch-card--excluded&#39;: !$records.1.included}\""));
  EXPECT_THAT(html, HasSubstr("<span class=\"ocr-batch-title\">Eintrag 2 von 5</span>"));
  EXPECT_THAT(html, HasSubstr("<ul class=\"booklet-warnings\"><li>odometer 30000 km is LOWER"));
  // The record has a warning, so the odometer field must carry the mark.
  EXPECT_THAT(html, HasSubstr("data-bind=\"records.1.performed_km\" data-class=\"{&#39;form-input--warn&#39;: true}\""));
  EXPECT_THAT(html, HasSubstr("<img src=\"/api/cars/CAR1/uploads/preview?batch=B2&amp;slot=1&amp;t=1\""));
  EXPECT_THAT(html, HasSubstr("ocr-confidence ocr-confidence--high"));
  for (const char* bind : {"records.1.date", "records.1.scheduled_km", "records.1.vendor", "records.1.catalog_items",
                           "records.1.oil_spec", "records.1.included"}) {
    EXPECT_THAT(html, HasSubstr(std::string("data-bind=\"") + bind + "\""));
  }
  EXPECT_THAT(html, Not(HasSubstr("ocr-batch-pages")));  // no service type
  EXPECT_THAT(html, Not(HasSubstr("booklet-next")));
}

TEST(BookletCard, WithoutWarningsOrPhoto) {
  scan::BookletRecordView r = Record();
  r.Warnings.clear();
  r.HasPhoto = false;
  r.ServiceType = "Inspektion";
  const std::string html = Render(r);
  // The class name is sought anywhere in the text, so even an empty warning list would fail here.
  EXPECT_THAT(html, Not(HasSubstr("booklet-warnings")));
  EXPECT_THAT(html, HasSubstr("{&#39;form-input--warn&#39;: false}"));
  // This prefix also covers the zoom badge, whose class is booklet-photo__zoom.
  EXPECT_THAT(html, Not(HasSubstr("booklet-photo")));
  EXPECT_THAT(html, HasSubstr("<span class=\"ocr-batch-pages\">— Inspektion</span>"));
  // The fields' wrappers are markup, never text.
  EXPECT_THAT(html, Not(HasSubstr("&lt;div")));
  // Without a next service, the works field is the only one at full width, so this fragment can
  // come from nowhere else.
  EXPECT_THAT(html, HasSubstr("<div class=\"form-field form-field--full\"><label class=\"form-label\">"));
}

// All four combinations of distance and date. With both, two spaces stand before the dot: one ends
// the date and one starts the separator.
TEST(BookletCard, TheNextServiceLine) {
  struct Case {
    std::int64_t km;
    std::string date;
    std::string want;  // "" when the field is left out
  };
  const Case cases[] = {
      {30000, "2025-04-01", "<span class=\"booklet-next\">2025-04-01  · 30000 km</span>"},
      {30000, "", "<span class=\"booklet-next\"> · 30000 km</span>"},
      {0, "2025-04-01", "<span class=\"booklet-next\">2025-04-01 </span>"},
      {0, "", ""},
  };
  for (const auto& c : cases) {
    scan::BookletRecordView r = Record();
    r.NextServiceKm = c.km;
    r.NextServiceDate = c.date;
    const std::string html = Render(r);
    if (c.want.empty()) {
      EXPECT_THAT(html, Not(HasSubstr("booklet-next")));
    } else {
      EXPECT_THAT(html, HasSubstr(c.want));
    }
  }
}

// An & inside the batch id becomes %26, while the one between parameters stays an & and is turned
// into &amp; only in the attribute.
TEST(BookletCard, ThePhotoAddressIsPercentEncoded) {
  EXPECT_EQ(bookletPhotoURL("a/b c", "x&y=1", 3), "/api/cars/a%2Fb%20c/uploads/preview?batch=x%26y%3D1&slot=3&t=1");
  EXPECT_THAT(Render(Record(), "a\"b", "1&2"), HasSubstr("/api/cars/a%22b/uploads/preview?batch=1%262&amp;slot=1"));
}

}  // namespace
}  // namespace kamvoral::tco::components
