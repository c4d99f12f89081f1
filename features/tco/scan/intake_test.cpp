/*
 * Sends requests for the intake routes straight through the router and checks four things: the
 * status and text, the rows in upload_staging, the events that reach tab T1 and the size of the
 * images produced. Data follows the order the routes need: opening a batch writes placeholder
 * rows, an upload fills one of them, and a transform or a preview works on the filled row. Most
 * route tests therefore begin with OpenB1 and then work on batch B1 of vehicle c1. The last few
 * tests call the helper functions directly, without a request.
 */
#include "features/tco/scan/intake.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "features/tco/live/testing.h"
#include "features/tco/scan/testing.h"
#include "internal/http/stream.h"
#include "internal/settings/secrets.h"
#include "internal/settings/settings.h"

namespace kamvoral::tco::scan {
namespace {

using ::testing::HasSubstr;
namespace fx = scan::testing;

// One part of the form body that Upload writes. Without a filename the part is a plain form field
// and its type is not sent.
struct Part {
  std::string name;
  std::string value;
  std::string filename;  // a file part when set
  std::string type;
};

class Intake : public tco::testing::RouterFixture {
 protected:
  // The viewer profile holds only the viewer role on c1, which the routes refuse. Tab T1
  // subscribes before a test sends its first request, so Events can see what that request
  // publishes.
  void SetUp() override {
    RouterFixture::SetUp();
    Car("c1");
    Profile("viewer");
    Share("s1", "c1", "viewer", "viewer");
    tab = bus->Subscribe(stop.get_token(), "T1");
  }
  // Ends the subscription made in SetUp, which was given this stop source's token.
  void TearDown() override { stop.request_stop(); }

  http::Response Serve(std::string method, std::string target, std::string body, std::string type,
                       std::string profile = "") {
    http::Request req;
    req.method = std::move(method);
    req.target = target;
    // The target is split at the first question mark: "/x?batch=B1" gives the path "/x" and the
    // raw query "batch=B1". Without one, q is npos, so the path is the whole target and the query
    // stays empty.
    size_t q = target.find('?');
    req.path = target.substr(0, q);
    if (q != std::string::npos) req.raw_query = target.substr(q + 1);
    req.remote_addr = req.peer_addr = "127.0.0.1:50000";
    req.headers.Set("Host", "localhost:8080");
    // Without a cookie the request runs as the "default" profile, which is why tests that change a
    // setting change it for "default".
    if (!profile.empty()) req.headers.Set("Cookie", "profile_id=" + profile);
    if (!type.empty()) req.headers.Set("Content-Type", type);
    if (!accept_language.empty()) req.headers.Set("Accept-Language", accept_language);
    req.body = std::move(body);
    http::Response res;
    router->Serve(req, res);
    return res;
  }

  std::string accept_language;  // the browser's language, when a test sets one

  http::Response Open(std::string body, std::string profile = "") {
    return Serve("POST", "/api/cars/c1/intake", std::move(body), "application/json", std::move(profile));
  }
  // Announces an image in slot 0 and, in slot 1, a file without a type whose name ends in ".PDF".
  // Later uploads of either kind then have a row to fill; a slot that was not announced is refused
  // with 409.
  http::Response OpenB1() {
    return Open(R"({"tabId":"T1","batchId":"B1","kind":"invoice","files":[)"
                R"({"slot":0,"name":"a.jpg","type":"image/jpeg"},{"slot":1,"name":"scan.PDF","type":""}]})");
  }

  // Writes the multipart framing by hand. Values go in unescaped, so none may contain the boundary
  // line itself.
  http::Response Upload(std::vector<Part> parts, std::string profile = "") {
    std::string body;
    for (const Part& p : parts) {
      body += "--BOUNDARY\r\nContent-Disposition: form-data; name=\"" + p.name + "\"";
      // The Content-Type line gets no line end here: the blank line appended next ends the header
      // block for both kinds of part.
      if (!p.filename.empty()) body += "; filename=\"" + p.filename + "\"\r\nContent-Type: " + p.type;
      body += "\r\n\r\n" + p.value + "\r\n";
    }
    body += "--BOUNDARY--\r\n";
    return Serve("POST", "/api/cars/c1/uploads", std::move(body), "multipart/form-data; boundary=BOUNDARY",
                 std::move(profile));
  }
  // Tied to tab T1 and batch B1, so OpenB1 has to run first. The declared type stays image/jpeg
  // unless given, whatever the bytes are.
  http::Response UploadFile(std::string slot, std::string bytes, std::string type = "image/jpeg") {
    return Upload({{"tabId", "T1"}, {"batchId", "B1"}, {"slot", std::move(slot)},
                   {"file", std::move(bytes), "f", std::move(type)}});
  }

  http::Response Transform(std::string query, std::string signals) {
    return Serve("POST", "/api/cars/c1/uploads/transform" + query, std::move(signals), "application/json");
  }

  std::string Cell(const std::string& sql) {
    auto row = DB().QueryRow("SELECT CAST((" + sql + ") AS TEXT)");
    return row ? row->Text(0) : "<none>";
  }

  // The event types that reached tab T1 since the last call.
  std::vector<std::string> Events() {
    // The loop takes only what is already queued, so an event counts only if it was published
    // before Serve returned. Tests also call this and drop the result, to discard events from
    // their preparation.
    std::vector<std::string> out;
    while (auto e = tab->TryReceive()) out.push_back(e->Type + " " + e->CarID + " " + e->BatchID);
    return out;
  }

  std::stop_source stop;
  std::shared_ptr<eventbus::Channel> tab;
};

// Undecodable base64 gives -1 by -1, which matches no expected size, so the test fails on the
// comparison instead of reading an empty result.
std::pair<int, int> ThumbSize(const std::string& b64) {
  auto bytes = settings::DecodeBase64(b64);
  return bytes ? fx::SizeOf(*bytes) : std::make_pair(-1, -1);
}

TEST_F(Intake, OpeningABatchWritesOnePlaceholderPerFile) {
  auto res = OpenB1();
  ASSERT_EQ(res.status, 204) << res.body;
  auto rows = DB().Query("SELECT slot, page_count, length(bytes), kind, content_type FROM upload_staging "
                         "WHERE batch_id = 'B1' ORDER BY slot");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  // The rows are ordered by slot, so row i must be slot i. A placeholder has no pages and zero
  // bytes until its upload arrives.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ((*rows)[i].Int(0), i);
    EXPECT_EQ((*rows)[i].Int(1), 0);
    EXPECT_EQ((*rows)[i].Int(2), 0);
    EXPECT_EQ((*rows)[i].Text(3), "invoice");
  }
  // One event for the whole batch, not one per file.
  EXPECT_THAT(Events(), ::testing::ElementsAre("ui.intake.open c1 B1"));

  ASSERT_EQ(Open(R"({"tabId":"T1","batchId":"B2","kind":"booklet","files":[{"slot":0}]})").status, 204);
  EXPECT_EQ(Cell("SELECT kind FROM upload_staging WHERE batch_id = 'B2'"), "booklet");
}

TEST_F(Intake, OpeningRefusesBadRequestsAndLimits) {
  std::string many = R"({"tabId":"T1","batchId":"B1","files":[)";
  // Runs from 0 to 100 inclusive, which makes 101 files, one more than kMaxIntakeFiles. The slots
  // differ, so the list is not refused for a duplicate.
  for (int i = 0; i <= 100; ++i) many += std::string(i ? "," : "") + R"({"slot":)" + std::to_string(i) + "}";
  many += "]}";
  // Slots sent as text or as a fraction are refused, not converted. The batch IDs fail on a space,
  // on markup characters and on a length of 65.
  const std::string cases[] = {
      R"({"tabId":"T1","batchId":"B1","files":[]})",
      R"({"batchId":"B1","files":[{"slot":0}]})",
      R"({"tabId":"T1","files":[{"slot":0}]})",
      R"({"tabId":"T1","batchId":"B1","files":[{"slot":0},{"slot":0}]})",
      R"({"tabId":"T1","batchId":"B1","files":[{"slot":-1}]})",
      R"({"tabId":"T1","batchId":"B1","files":[{"slot":"0"}]})",
      R"({"tabId":"T1","batchId":"B1","files":[{"slot":0.5}]})",
      R"({"tabId":"T1","batchId":"a b","files":[{"slot":0}]})",
      R"({"tabId":"T1","batchId":"x\"><script>","files":[{"slot":0}]})",
      R"({"tabId":"T1","batchId":")" + std::string(65, 'a') + R"(","files":[{"slot":0}]})",
      R"({"tabId":7,"batchId":"B1","files":[{"slot":0}]})",
      "not json",
      many,
  };
  for (const std::string& body : cases) {
    auto res = Open(body);
    EXPECT_EQ(res.status, 400) << body;
    EXPECT_EQ(res.body, "Ungültige Anfrage\n") << body;
  }
  // A refusal covers the whole request: even the list with slot 0 twice leaves no row for its
  // first entry.
  EXPECT_EQ(Cell("SELECT count(*) FROM upload_staging"), "0");
  EXPECT_TRUE(Events().empty());
  // The accepted counterpart: field names match in any letter case, the ID may hold letters,
  // digits, "-", "_" and ".", slot 99 is valid, and kind may be absent.
  EXPECT_EQ(Open(R"({"TABID":"T1","batchid":"a-Z_0.9","files":[{"slot":99}]})").status, 204);
}

TEST_F(Intake, UploadFillsTheSlotWithAThumbnail) {
  ASSERT_EQ(OpenB1().status, 204);
  // Discards the open event so that the check below sees only what the upload publishes.
  Events();
  auto res = UploadFile("0", fx::JPEG(1000, 800));
  ASSERT_EQ(res.status, 204) << res.body;
  EXPECT_EQ(Cell("SELECT page_count FROM upload_staging WHERE slot = 0"), "1");
  // 1000 by 800 is scaled by 0.24 to fit 240 pixels, giving 240 by 192.
  EXPECT_EQ(ThumbSize(Cell("SELECT thumb FROM upload_staging WHERE slot = 0")), std::make_pair(240, 192));
  EXPECT_THAT(Events(), ::testing::ElementsAre("ui.intake.card c1 B1"));

  ASSERT_EQ(UploadFile("1", fx::PDF(3), "application/pdf").status, 204);
  EXPECT_EQ(Cell("SELECT page_count || ' ' || content_type FROM upload_staging WHERE slot = 1"), "3 application/pdf");
  auto [w, h] = ThumbSize(Cell("SELECT thumb FROM upload_staging WHERE slot = 1"));
  // A PDF's thumbnail is not held to the 240 pixels of an image: it is 1600 high, and a page of A4
  // proportions is then 1600 × 210 / 297, about 1131 wide.
  EXPECT_NEAR(w, 1131, 2);
  EXPECT_EQ(h, 1600);
}

TEST_F(Intake, APDFUploadWhileEveryPDFTurnIsTakenIsACapacityErrorInThePageLanguage) {
  ASSERT_EQ(OpenB1().status, 204);
  std::vector<PDFPool::Lease> held;
  // Each lease keeps its instance taken until held is cleared, so the upload below finds none
  // free.
  for (int i = 0; i < kPDFMaxInstances; ++i) held.push_back(std::move(*pdfInstance()));
  // Shortens the wait so that the upload gives up after 50 ms. The normal wait is put back and the
  // leases are released before the final upload, which needs a free instance.
  testing::SetPDFInstanceWait(std::chrono::milliseconds(50));
  accept_language = "fr-CH";
  auto res = UploadFile("1", fx::PDF(2), "application/pdf");
  testing::SetPDFInstanceWait(kPDFInstanceWait);
  held.clear();
  // 503 sets a busy reader apart from a PDF that cannot be counted, which gets 415.
  EXPECT_EQ(res.status, 503);
  EXPECT_EQ(res.body, "Trop de fichiers PDF sont en cours de lecture. Veuillez réessayer dans un instant.\n");
  EXPECT_EQ(Cell("SELECT COALESCE(length(bytes), 0) FROM upload_staging WHERE slot = 1"), "0") << "nothing is staged";
  // With a turn free the same upload is staged.
  EXPECT_EQ(UploadFile("1", fx::PDF(2), "application/pdf").status, 204);
}

TEST_F(Intake, UploadRefusals) {
  ASSERT_EQ(OpenB1().status, 204);
  struct Case {
    const char* what;
    std::vector<Part> parts;
    int status;
    // Each case departs from a valid upload in one respect. Slot "0x" must not pass as 0 on its
    // leading digit, and a part named "file" without a filename does not count as a file.
    const char* text;
  } cases[] = {
      {"slot not opened", {{"tabId", "T1"}, {"batchId", "B1"}, {"slot", "7"}, {"file", fx::JPEG(8, 8), "a", "image/jpeg"}},
       409, "Batch nicht geöffnet\n"},
      {"text file", {{"tabId", "T1"}, {"batchId", "B1"}, {"slot", "0"}, {"file", "hello", "a.txt", "text/plain"}},
       415, "Nicht unterstützter Dateityp\n"},
      {"GIF", {{"tabId", "T1"}, {"batchId", "B1"}, {"slot", "0"}, {"file", fx::GIF(8, 8), "a.gif", "image/gif"}},
       415, "Nicht unterstützter Dateityp\n"},
      {"uncountable PDF", {{"tabId", "T1"}, {"batchId", "B1"}, {"slot", "1"}, {"file", fx::CorruptPDF(), "a.pdf", "application/pdf"}},
       415, "Nicht unterstützter Dateityp\n"},
      {"no slot", {{"tabId", "T1"}, {"batchId", "B1"}, {"file", fx::JPEG(8, 8), "a", "image/jpeg"}},
       400, "Ungültige Anfrage\n"},
      {"slot not a number", {{"tabId", "T1"}, {"batchId", "B1"}, {"slot", "0x"}, {"file", fx::JPEG(8, 8), "a", "image/jpeg"}},
       400, "Ungültige Anfrage\n"},
      {"no tab", {{"batchId", "B1"}, {"slot", "0"}, {"file", fx::JPEG(8, 8), "a", "image/jpeg"}},
       400, "Fehlende Batch-Kennung\n"},
      {"no file", {{"tabId", "T1"}, {"batchId", "B1"}, {"slot", "0"}, {"file", "not a file part"}},
       400, "Keine Datei empfangen\n"},
  };
  for (Case& c : cases) {
    auto res = Upload(c.parts);
    EXPECT_EQ(res.status, c.status) << c.what;
    EXPECT_EQ(res.body, c.text) << c.what;
  }
  // The body never contains the boundary its header declares. A form that cannot be split this way
  // gets 413, not the 400 of a missing field.
  auto broken = Serve("POST", "/api/cars/c1/uploads", "--x\r\n", "multipart/form-data; boundary=BOUNDARY");
  EXPECT_EQ(broken.status, 413);
  EXPECT_EQ(broken.body, "Datei zu gross oder ungültig\n");
  EXPECT_EQ(Cell("SELECT count(*) FROM upload_staging WHERE length(bytes) > 0"), "0");
}

TEST_F(Intake, UploadTakesTwentyFiveMebibytesAndNotOneByteMore) {
  ASSERT_EQ(OpenB1().status, 204);
  std::string jpeg = fx::JPEG(64, 48);
  // Padding with zero bytes after the JPEG data brings the file to exactly 26,214,400 bytes while
  // the picture stays small and decodable.
  jpeg.resize(kMaxUploadFileBytes, '\0');
  EXPECT_EQ(UploadFile("0", jpeg).status, 204);
  jpeg.push_back('\0');
  auto over = UploadFile("0", jpeg);
  EXPECT_EQ(over.status, 413);
  EXPECT_EQ(over.body, "Datei überschreitet 25 MB\n");

  http::Request req;
  req.method = "POST";
  req.path = req.target = "/api/cars/c1/uploads";
  // The route's body limit has to exceed the file limit, since the form fields and the framing
  // travel in the same body. Otherwise a file of the largest allowed size could not reach the
  // handler.
  EXPECT_EQ(router->BodyLimit(req), kUploadBodyLimit);
  EXPECT_GT(kUploadBodyLimit, kMaxUploadFileBytes + 1000);
}

TEST_F(Intake, UploadNeedsTheScanSwitchButOpeningDoesNot) {
  // Turning the switch off must not block opening, which needs only the role. The upload's 403 is
  // told apart from a role refusal by its text.
  Setting("default", "ai_ocr", "false");
  ASSERT_EQ(OpenB1().status, 204);
  auto res = UploadFile("0", fx::JPEG(8, 8));
  EXPECT_EQ(res.status, 403);
  EXPECT_EQ(res.body, "KI deaktiviert\n");
}

TEST_F(Intake, TransformStoresTheNormalisedTurnAndCrop) {
  ASSERT_EQ(OpenB1().status, 204);
  ASSERT_EQ(UploadFile("0", fx::JPEG(400, 300)).status, 204);
  ASSERT_EQ(UploadFile("1", fx::PDF(1), "application/pdf").status, 204);
  const std::string thumb_before = Cell("SELECT thumb FROM upload_staging WHERE slot = 0");
  const std::string pdf_thumb = Cell("SELECT thumb FROM upload_staging WHERE slot = 1");
  Events();

  // The angle arrives as text and the crop as JSON inside a string. -450 loses a full turn and
  // becomes -90. The crop is cut to the page: x 0.75 plus w 0.5 would reach 1.25, so w becomes
  // 0.25, and y -0.25 is raised to 0 while h stays 0.5.
  auto res = Transform("?batch=B1", R"({"tabId":"T1","editSlot":0,"editAngle":"-450",)"
                                    R"("editCrop":"{\"x\":0.75,\"y\":-0.25,\"w\":0.5,\"h\":0.5}"})");
  ASSERT_EQ(res.status, 204) << res.body;
  EXPECT_EQ(Cell("SELECT angle || ' ' || crop FROM upload_staging WHERE slot = 0"),
            R"(-90.0 {"x":0.75,"y":0,"w":0.25,"h":0.5})");
  const std::string thumb_after = Cell("SELECT thumb FROM upload_staging WHERE slot = 0");
  EXPECT_NE(thumb_after, thumb_before);
  // 400 by 300 turned by a quarter is 300 by 400. The crop keeps 0.25 of the width and 0.5 of the
  // height, so 75 by 200, which is already within 240 and is not scaled.
  EXPECT_EQ(ThumbSize(thumb_after), std::make_pair(75, 200));  // the turned and cropped page
  EXPECT_THAT(Events(), ::testing::ElementsAre("ui.intake.card c1 B1"));

  // A PDF keeps its thumbnail; no tab publishes nothing; an unreadable angle keeps 0.
  ASSERT_EQ(Transform("?batch=B1", R"({"editSlot":1,"editAngle":"nan","editCrop":"{\"w\":0}"})").status, 204);
  // The two spaces enclose an empty crop: a crop of width 0 is stored as none. The final 1 says
  // that the thumbnail is unchanged.
  EXPECT_EQ(Cell("SELECT angle || ' ' || crop || ' ' || (thumb = '" + pdf_thumb + "') FROM upload_staging WHERE slot = 1"),
            "0.0  1");
  EXPECT_TRUE(Events().empty());
  // The angle may also be a JSON number, and the crop may be left out.
  ASSERT_EQ(Transform("?batch=B1", R"({"editSlot":1,"editAngle":90})").status, 204);
  EXPECT_EQ(Cell("SELECT angle FROM upload_staging WHERE slot = 1"), "90.0");

  struct Case {
    const char* query;
    const char* body;
    int status;
    const char* text;
  } cases[] = {
      {"?batch=B1", R"({"tabId":"T1","editSlot":9,"editAngle":0})", 404, "Nicht gefunden\n"},
      {"", R"({"tabId":"T1","editSlot":0})", 400, "Fehlende Batch-Kennung\n"},
      {"?batch=B1", R"({"editSlot":"x"})", 400, "Ungültige Anfrage\n"},
      {"?batch=B1", R"({"editSlot":1.5})", 400, "Ungültige Anfrage\n"},
      {"?batch=B1", R"({"editSlot":0,"editCrop":5})", 400, "Ungültige Anfrage\n"},
      {"?batch=B1", "{broken", 400, "Ungültige Anfrage\n"},
  };
  for (const Case& c : cases) {
    auto r = Transform(c.query, c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.body, c.text) << c.body;
  }
}

TEST_F(Intake, PreviewServesTheStagedImageTurnedOnRequest) {
  ASSERT_EQ(OpenB1().status, 204);
  ASSERT_EQ(UploadFile("0", fx::JPEG(400, 300)).status, 204);
  ASSERT_EQ(UploadFile("1", fx::PDF(1), "application/pdf").status, 204);
  // Stores the turn and crop already in normalised form, so the turned preview should again
  // measure 75 by 200.
  ASSERT_EQ(Transform("?batch=B1", R"({"editSlot":0,"editAngle":-90,"editCrop":"{\"x\":0.75,\"y\":0,\"w\":0.25,\"h\":0.5}"})").status,
            204);

  auto plain = Serve("GET", "/api/cars/c1/uploads/preview?batch=B1&slot=0", "", "");
  ASSERT_EQ(plain.status, 200) << plain.body;
  EXPECT_EQ(plain.headers.Get("Content-Type"), "image/jpeg");
  // The same address can yield another picture after a new upload or turn, so the browser must not
  // keep it.
  EXPECT_EQ(plain.headers.Get("Cache-Control"), "no-store");
  // Without t=1 the stored turn and crop are ignored, and an image smaller than the limit is not
  // enlarged.
  EXPECT_EQ(fx::SizeOf(plain.body), std::make_pair(400, 300));

  auto turned = Serve("GET", "/api/cars/c1/uploads/preview?batch=B1&slot=0&t=1", "", "");
  ASSERT_EQ(turned.status, 200);
  auto [w, h] = fx::SizeOf(turned.body);
  EXPECT_NEAR(w, 75, 1);
  EXPECT_NEAR(h, 200, 1);

  auto pdf = Serve("GET", "/api/cars/c1/uploads/preview?batch=B1&slot=1", "", "");
  EXPECT_EQ(pdf.status, 415);
  EXPECT_EQ(pdf.body, "Kein Bild\n");
  EXPECT_EQ(Serve("GET", "/api/cars/c1/uploads/preview?batch=B1&slot=5", "", "").body, "Nicht gefunden\n");
}

TEST_F(Intake, PreviewIsWithinFourteenHundredPixels) {
  ASSERT_EQ(Open(R"({"tabId":"T1","batchId":"B9","files":[{"slot":0}]})").status, 204);
  ASSERT_EQ(Upload({{"tabId", "T1"}, {"batchId", "B9"}, {"slot", "0"}, {"file", fx::PNG(3000, 2000), "p.png", "image/png"}}).status,
            204);
  auto res = Serve("GET", "/api/cars/c1/uploads/preview?batch=B9&slot=0", "", "");
  ASSERT_EQ(res.status, 200);
  // 3000 by 2000 scaled by 1400/3000 gives a height of 933.3, rounded to 933.
  EXPECT_EQ(fx::SizeOf(res.body), std::make_pair(1400, 933));
}

TEST_F(Intake, CancelRemovesTheBatchAndTheDialog) {
  ASSERT_EQ(OpenB1().status, 204);
  auto res = Serve("DELETE", "/api/cars/c1/uploads?batch=B1", "", "");
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(res.headers.Get("Content-Type"), "text/event-stream");
  ASSERT_TRUE(res.stream);
  http::EventStream stream;
  // Serve returns a response that only carries the stream; its events are written when it is
  // opened, so the test opens it on a local stream and reads what is pending.
  res.stream->OnOpen(stream);
  const std::string sent = stream.TakePending();
  EXPECT_THAT(sent, HasSubstr("event: datastar-patch-elements\n"));
  EXPECT_THAT(sent, HasSubstr("data: selector #intake-modal\n"));
  EXPECT_THAT(sent, HasSubstr("data: mode remove\n"));
  // The stream asks to close once the removal is written, so the request does not stay open.
  EXPECT_TRUE(stream.Closing());
  EXPECT_EQ(Cell("SELECT count(*) FROM upload_staging WHERE batch_id = 'B1'"), "0");
}

TEST_F(Intake, EveryRouteNeedsTheEditRoleOnTheVehicle) {
  ASSERT_EQ(OpenB1().status, 204);
  struct Route {
    const char* method;
    const char* target;
  } routes[] = {{"POST", "/api/cars/{}/intake"},
                {"POST", "/api/cars/{}/uploads"},
                {"DELETE", "/api/cars/{}/uploads?batch=B1"},
                {"POST", "/api/cars/{}/uploads/transform?batch=B1"},
                {"GET", "/api/cars/{}/uploads/preview?batch=B1&slot=0"}};
  for (const Route& r : routes) {
    auto target = [&](std::string car) {
      std::string t = r.target;
      return t.replace(t.find("{}"), 2, car);
    };
    // The body "{}" is no valid input for opening or uploading, so getting 403 or 404 instead of
    // 400 or 413 shows that the role is checked before the body.
    auto viewer = Serve(r.method, target("c1"), "{}", "application/json", "viewer");
    EXPECT_EQ(viewer.status, 403) << r.target;
    EXPECT_EQ(viewer.body, "Forbidden\n") << r.target;
    auto unknown = Serve(r.method, target("nope"), "{}", "application/json");
    EXPECT_EQ(unknown.status, 404) << r.target;
    EXPECT_EQ(unknown.body, "Not found\n") << r.target;
  }
  // Both placeholders are still there, so the refused DELETE removed nothing.
  EXPECT_EQ(Cell("SELECT count(*) FROM upload_staging WHERE batch_id = 'B1'"), "2");
}

TEST_F(Intake, ScansRemainingNeverBelowZero) {
  Setting("default", "ocr_monthly_cap", "10");
  Setting("default", settings::OCRUsageKey(), "12");
  // 10 minus 12 would be -2 and is raised to 0. Below, 10 minus 3 leaves 7, read with an empty
  // profile that stands for "default".
  EXPECT_EQ(scansRemaining({}, Handle(), "default"), 0);
  Setting("default", settings::OCRUsageKey(), "3");
  EXPECT_EQ(scansRemaining({}, Handle(), ""), 7);
}

TEST(IntakeCards, MarkPDFsEditsAndReadiness) {
  // Entry 1 has no type and counts as a PDF by its name, whatever the letter case; entry 2 does so
  // by its type alone. Only entry 1 is not ready, which leaves 3. A turn or a crop alone is enough
  // to mark a card as edited.
  std::vector<stagedCard> staged = {
      {0, "a.jpg", "image/jpeg", "T", true, 0, ""},
      {1, "scan.PDF", "", "", false, 0, ""},
      {2, "b", "application/pdf", "", true, 90, ""},
      {3, "c.png", "image/png", "", true, 0, R"({"x":0,"y":0,"w":1,"h":0.5})"},
  };
  IntakeCards cards = buildIntakeCards(staged);
  ASSERT_EQ(cards.Cards.size(), 4u);
  EXPECT_EQ(cards.Ready, 3);
  EXPECT_FALSE(cards.Cards[0].PDF);
  EXPECT_TRUE(cards.Cards[1].PDF);
  EXPECT_TRUE(cards.Cards[2].PDF);
  EXPECT_FALSE(cards.Cards[0].Edited);
  EXPECT_TRUE(cards.Cards[2].Edited);
  EXPECT_TRUE(cards.Cards[3].Edited);
  EXPECT_EQ(cards.Cards[1].Name, "scan.PDF");
}

TEST(FlexFloat, NumbersAndNumberTexts) {
  struct Case {
    json::Doc raw;
    // The previous value is 3, so a result of 3 marks input that was not taken as a number. That
    // includes true, which does not count as 1, and infinities written as text.
    double want;
  } cases[] = {{-450, -450}, {"-450", -450}, {"12.5", 12.5}, {"\"7\"", 7}, {"nan", 3}, {"inf", 3},
               {"-Infinity", 3}, {"abc", 3}, {true, 3}, {nullptr, 3}};
  for (const Case& c : cases) EXPECT_EQ(flexFloat(&c.raw, 3), c.want) << c.raw.dump();
  // A null pointer, as for an absent field, also keeps the previous value.
  EXPECT_EQ(flexFloat(nullptr, 3), 3);
}

TEST(SniffUpload, PDFsAreCountedAndNeverTriedAsImages) {
  EXPECT_EQ(sniffUpload(fx::PDF(2)).Pages, 2);
  // The damaged file starts like a PDF, so it fails outright and gets no second attempt as an
  // image.
  EXPECT_FALSE(sniffUpload(fx::CorruptPDF()).OK);
  EXPECT_EQ(sniffUpload(fx::WebP(4, 4)).Kind, "image");
  EXPECT_TRUE(isSupportedImageMagic(fx::HEIF()));
  EXPECT_FALSE(isSupportedImageMagic(fx::BMP(4, 4)));
}

}  // namespace
}  // namespace kamvoral::tco::scan
