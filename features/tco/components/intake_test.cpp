// The intake dialog as the server renders it: which cards open in the editor and with what
// click, the three states of the scan button, the routes of the four actions with their ids
// encoded, and the texts of the header, footer and progress line.
#include "features/tco/components/intake.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/i18n/localizer.h"

namespace kamvoral::tco::components {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

http::Context German() {
  http::Context ctx;
  i18n::WithLocalizer(ctx, i18n::NewLocalizer("de"));
  return ctx;
}

// EXPECT_TRUE is used because gtest's ASSERT macros need a void function; a failed render is
// recorded and the test goes on with whatever was written.
std::string Card(const IntakeCardData& c) {
  html::Writer w;
  EXPECT_TRUE(IntakeCard(w, German(), c));
  return w.Take();
}

std::string Footer(const IntakeFooterData& d) {
  html::Writer w;
  EXPECT_TRUE(IntakeFooter(w, German(), d));
  return w.Take();
}

// The start tag of the scan button.
std::string ScanButton(const std::string& footer) {
  // The indicator attribute identifies the button. The search then runs back to the nearest
  // "<button" and forward to the first '>', which the slice includes, so attributes after the
  // marker must not contain a '>'.
  const size_t at = footer.find("data-indicator=\"scanning\"");
  EXPECT_NE(at, std::string::npos);
  const size_t start = footer.rfind("<button", at);
  return footer.substr(start, footer.find('>', at) - start + 1);
}

TEST(IntakeAngle, ShortestFormThatReadsBack) {
  // The table fixes the notation as well as the value: 33.333333333333336 needs all 17 digits to
  // read back as the same double, 0.0001 stays in plain notation where 1e-05 takes an exponent,
  // and negative zero loses its sign.
  const std::pair<double, std::string_view> cases[] = {
      {90, "90"}, {-12.5, "-12.5"}, {1e-05, "1e-05"}, {-180, "-180"}, {0.0001, "0.0001"},
      {33.333333333333336, "33.333333333333336"}, {-0.0, "0"}, {179.99, "179.99"},
  };
  for (const auto& [angle, want] : cases) EXPECT_EQ(formatAngle(angle), want) << angle;
}

TEST(IntakeCardTest, ReadyImageOpensInTheEditorWithItsStoredAngleAndCrop) {
  IntakeCardData c{.Slot = 3, .Name = "rechnung.jpg", .Ready = true, .Thumb = "QUJD", .Angle = -12.5,
                   .Crop = R"({"x":0.1,"y":0,"w":0.5,"h":0.5})"};
  const std::string html = Card(c);
  EXPECT_THAT(html, HasSubstr("<div class=\"intake-card intake-card--editable\" id=\"intake-card-3\""));
  // Statement order is part of the check: both signals hold this card's values before the loader
  // is called with the card element, which carries slot and crop as data attributes.
  EXPECT_THAT(html, HasSubstr("data-on:click=\"$editSlot = 3; $editAngle = -12.5; __intakeEditLoad(el)\""));
  EXPECT_THAT(html, HasSubstr("data-class=\"{'intake-card--sel': $editSlot === 3}\""));
  EXPECT_THAT(html, HasSubstr("data-slot=\"3\""));
  EXPECT_THAT(html, HasSubstr("data-crop=\"{&#34;x&#34;:0.1,&#34;y&#34;:0,&#34;w&#34;:0.5,&#34;h&#34;:0.5}\""));
  EXPECT_THAT(html, HasSubstr("<img src=\"data:image/jpeg;base64,QUJD\" alt=\"rechnung.jpg\">"));
  EXPECT_THAT(html, HasSubstr("<div class=\"intake-chip intake-chip--ready\">bereit</div>"));
  // The card has a turned angle and a crop but leaves Edited unset, so the mark follows that flag
  // and isn't inferred from the stored edit.
  EXPECT_THAT(html, Not(HasSubstr("intake-card__edited")));
}

TEST(IntakeCardTest, PdfsAndPendingFilesDoNothingOnClick) {
  // Together with the ready image above, these three cases cover both flags: a card is editable
  // only as a ready file that isn't a PDF.
  const IntakeCardData cases[] = {
      {.Slot = 1, .Name = "a.pdf", .PDF = true, .Ready = true},
      {.Slot = 2, .Name = "b.jpg", .Ready = false},
      {.Slot = 4, .Name = "c.pdf", .PDF = true, .Ready = false},
  };
  for (const IntakeCardData& c : cases) {
    const std::string html = Card(c);
    EXPECT_THAT(html, Not(HasSubstr("intake-card--editable"))) << c.Name;
    EXPECT_THAT(html, Not(HasSubstr("data-slot"))) << c.Name;
    EXPECT_THAT(html, Not(HasSubstr("data-crop"))) << c.Name;
    EXPECT_THAT(html, Not(HasSubstr("data-on:click"))) << c.Name;
    EXPECT_THAT(html, HasSubstr(c.Ready ? "intake-chip--ready\">bereit" : "intake-chip--uploading\">lädt hoch"));
  }
  EXPECT_THAT(Card(cases[0]), HasSubstr("<div class=\"intake-card__thumb intake-card__thumb--pdf\">PDF</div>"));
  EXPECT_THAT(Card(cases[1]), HasSubstr("<div class=\"intake-card__thumb\"></div>"));
  // A PDF with a thumbnail shows the picture, not the word.
  IntakeCardData with_thumb = cases[0];
  with_thumb.Thumb = "QUJD";
  EXPECT_THAT(Card(with_thumb), HasSubstr("<div class=\"intake-card__thumb\"><img"));
}

TEST(IntakeCardTest, EditedMarkAndNamesAsText) {
  // The name holds tag brackets and double quotes because it is written both in the title
  // attribute and as the element's text, and each place needs different characters escaped.
  IntakeCardData c{.Slot = 0, .Name = "<b>\"x\".jpg", .Ready = true, .Thumb = "QUJD", .Angle = 180, .Edited = true};
  const std::string html = Card(c);
  EXPECT_THAT(html, HasSubstr("<span class=\"intake-card__edited\" title=\"bearbeitet\">↻</span>"));
  EXPECT_THAT(html, HasSubstr("title=\"&lt;b&gt;&#34;x&#34;.jpg\">&lt;b&gt;&#34;x&#34;.jpg</div>"));
  EXPECT_THAT(html, HasSubstr("$editAngle = 180;"));
  EXPECT_THAT(html, Not(HasSubstr("<b>")));
}

TEST(IntakeFooterTest, ScanButtonStates) {
  // Equal counts aren't enough to enable the button: 0 of 0 stays disabled, as does 1 of 3, while
  // 3 of 3 enables it. The expression is the constant true while uploads are open and $scanning
  // afterwards, so the browser can lock the button during a scan without a new render.
  struct Case {
    int64_t uploaded, total;
    bool disabled;
    std::string_view expr;
  } cases[] = {{0, 0, true, "true"}, {1, 3, true, "true"}, {0, 3, true, "true"}, {3, 3, false, "$scanning"}};
  for (const Case& c : cases) {
    const IntakeFooterData d{"C1", "B1", "invoice", c.uploaded, c.total};
    const std::string button = ScanButton(Footer(d));
    // The spaces around the word matter: data-attr:disabled= is on the button in every case and
    // would match a plain search for "disabled".
    EXPECT_EQ(button.find(" disabled ") != std::string::npos, c.disabled) << button;
    EXPECT_THAT(button, HasSubstr("data-attr:disabled=\"" + std::string(c.expr) + "\""));
    EXPECT_EQ(intakeScanDisabled(d), c.expr);
  }
  EXPECT_THAT(Footer({"C1", "B1", "", 0, 0}), HasSubstr("<span class=\"intake-progress\" data-show=\"!$scanning\">0 / 0 hochgeladen</span>"));
  EXPECT_THAT(Footer({"C1", "B1", "", 2, 2}), HasSubstr(">2 / 2 hochgeladen<"));
}

TEST(IntakeFooterTest, ScanRouteByKind) {
  // Only the exact lower-case "booklet" takes the booklet route here; an empty kind and "Booklet"
  // fall back to the entries route.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"booklet", "@post('/api/cars/C1/booklet/scan/batch?batch=B1')"},
      {"invoice", "@post('/api/cars/C1/entries/scan/batch?batch=B1')"},
      {"", "@post('/api/cars/C1/entries/scan/batch?batch=B1')"},
      {"Booklet", "@post('/api/cars/C1/entries/scan/batch?batch=B1')"},
  };
  for (const auto& [kind, want] : cases) {
    const IntakeFooterData d{"C1", "B1", std::string(kind), 1, 1};
    EXPECT_EQ(intakeScanAction(d), want) << kind;
    EXPECT_THAT(Footer(d), HasSubstr("data-on:click=\"" + html::Escape(want) + "\""));
  }
}

TEST(IntakeFooterTest, IdsEnterTheUrlsEncoded) {
  // Each id holds characters with a meaning where it lands: a slash would add a path segment, an
  // ampersand would start another query parameter, and a single quote would end the JavaScript
  // string around the URL. Encoded, "a/b'c" becomes a%2Fb%27c and "x y&z" becomes x%20y%26z.
  const IntakeFooterData d{"a/b'c", "x y&z", "invoice", 1, 1};
  EXPECT_EQ(intakeScanAction(d), "@post('/api/cars/a%2Fb%27c/entries/scan/batch?batch=x%20y%26z')");
  EXPECT_THAT(Footer(d), HasSubstr("@delete(&#39;/api/cars/a%2Fb%27c/uploads?batch=x%20y%26z&#39;)"));
  html::Writer w;
  ASSERT_TRUE(IntakeEditor(w, German(), "a/b'c", "x y&z"));
  // Applying also puts $editSlot back to -1, a value at which the editor's data-show hides it.
  EXPECT_THAT(w.Str(), HasSubstr("@post(&#39;/api/cars/a%2Fb%27c/uploads/transform?batch=x%20y%26z&#39;); $editSlot = -1"));
  // The data attributes hold the ids themselves, escaped for HTML but not percent-encoded, so a
  // script that builds a URL from them has to encode them.
  EXPECT_THAT(w.Str(), HasSubstr("data-car=\"a/b&#39;c\" data-batch=\"x y&amp;z\""));
  // ULIDs and UUIDs pass unchanged.
  EXPECT_EQ(intakeScanAction({"01HZX3K7Q2M4N5P6R7S8T9V0WX", "3f2b1c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d", "booklet", 1, 1}),
            "@post('/api/cars/01HZX3K7Q2M4N5P6R7S8T9V0WX/booklet/scan/batch?batch=3f2b1c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d')");
}

TEST(IntakeScanProgressTest, WaitsThenCountsFiles) {
  html::Writer w;
  ASSERT_TRUE(IntakeScanProgress(w, German(), 0, 3));
  EXPECT_EQ(w.Str(), "<span class=\"intake-progress intake-scanprogress\" id=\"scan-progress\" data-show=\"$scanning\">"
                     "Wird gescannt …</span>");
  html::Writer w2;
  ASSERT_TRUE(IntakeScanProgress(w2, German(), 1, 3));
  EXPECT_THAT(w2.Str(), HasSubstr(">Scanne Datei 1 von 3 …</span>"));
}

TEST(IntakeModalTest, DialogFrameSignalsAndScansLeft) {
  IntakeModalData d{.CarID = "C1", .BatchID = "B1", .Kind = "invoice", .Remaining = 1, .Uploaded = 0, .Total = 2};
  d.Cards = {{.Slot = 0, .Name = "a.jpg"}, {.Slot = 1, .Name = "b.jpg"}};
  html::Writer w;
  ASSERT_TRUE(IntakeModal(w, German(), d));
  const std::string& html = w.Str();
  // A click whose target is the dialog itself, not its content, asks for confirmation instead of
  // closing, and the prevented cancel event does the same for Escape. editSlot starts at -1
  // because slot 0 is a real card.
  EXPECT_THAT(html, HasSubstr("<dialog id=\"intake-modal\" class=\"intake-modal form-modal form-modal--wide\" "
                              "data-signals=\"{intakeConfirm: false, editSlot: -1, editAngle: 0, editCrop: &#39;&#39;, "
                              "scanning: false, intakeBatch: &#39;B1&#39;}\" data-on:click=\"if (evt.target === el) $intakeConfirm = true\" "
                              "data-on:cancel__prevent=\"$intakeConfirm = true\">"));
  EXPECT_THAT(html, HasSubstr("<h2 class=\"form-title\">Belege vorbereiten</h2><span class=\"intake-remaining\">1 Scan übrig</span>"));
  EXPECT_THAT(html, HasSubstr("<div class=\"intake-body\"><div class=\"intake-rail\" id=\"intake-rail\"><div class=\"intake-card\" id=\"intake-card-0\""));
  EXPECT_THAT(html, HasSubstr("id=\"intake-editor\" data-show=\"$editSlot >= 0\""));
  EXPECT_THAT(html, HasSubstr("class=\"ai-disclaimer\""));
  EXPECT_THAT(html, HasSubstr("id=\"intake-footer\""));
  EXPECT_TRUE(html.ends_with("<script>document.getElementById('intake-modal').showModal();</script></dialog>"));

  // One scan left took the singular above; 7 takes the plural, and 0 drops the element instead of
  // showing a zero.
  d.Remaining = 7;
  html::Writer w7;
  ASSERT_TRUE(IntakeModal(w7, German(), d));
  EXPECT_THAT(w7.Str(), HasSubstr("<span class=\"intake-remaining\">7 Scans übrig</span>"));
  d.Remaining = 0;
  html::Writer w0;
  ASSERT_TRUE(IntakeModal(w0, German(), d));
  EXPECT_THAT(w0.Str(), Not(HasSubstr("intake-remaining")));
}

TEST(IntakeEditorTest, ControlsAndTheirExpressions) {
  html::Writer w;
  ASSERT_TRUE(IntakeEditor(w, German(), "C1", "B1"));
  const std::string& html = w.Str();
  EXPECT_THAT(html, HasSubstr("data-style:transform=\"'rotate(' + $editAngle + 'deg)'\""));
  EXPECT_THAT(html, HasSubstr("<div class=\"intake-crop\" id=\"intake-crop\" hidden></div>"));
  EXPECT_THAT(html, HasSubstr("<input type=\"hidden\" id=\"edit-crop-input\" data-bind=\"editCrop\">"));
  // Adding 540, which is 360 plus 180, keeps the left side of % positive for angles from -180 to
  // 180, since JavaScript's % keeps that side's sign. Turning left from -180 gives 270 % 360 - 180
  // = 90; turning right from 90 gives 720 % 360 - 180 = -180, so a half turn comes out as -180.
  EXPECT_THAT(html, HasSubstr("aria-label=\"-90°\" data-on:click=\"$editAngle = (($editAngle - 90 + 540) % 360) - 180\">−90°</button>"));
  EXPECT_THAT(html, HasSubstr("aria-label=\"+90°\" data-on:click=\"$editAngle = (($editAngle + 90 + 540) % 360) - 180\">+90°</button>"));
  EXPECT_THAT(html, HasSubstr("min=\"-180\" max=\"180\" step=\"1\" class=\"intake-edit-slider\" data-bind=\"editAngle\" aria-label=\"Drehen\""));
  EXPECT_THAT(html, HasSubstr("aria-label=\"Zoom out\" data-on:click=\"__intakeZoom(-1)\">−</button>"));
  EXPECT_THAT(html, HasSubstr("id=\"intake-crop-toggle\" data-on:click=\"__intakeCropMode()\">Zuschneiden</button>"));
  EXPECT_THAT(html, HasSubstr("data-on:click=\"$editAngle = 0; __intakeEditReset()\">Zurücksetzen</button>"));
  EXPECT_THAT(html, HasSubstr("data-on:click=\"$editSlot = -1\">Schliessen</button>"));
  EXPECT_THAT(html, HasSubstr(">Anwenden</button>"));
}

}  // namespace
}  // namespace kamvoral::tco::components
