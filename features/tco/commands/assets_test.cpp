// The vehicle photo, the kept source documents and their retention from staged pages.
#include <zlib.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "features/tco/commands/asset_handler.h"
#include "features/tco/live/testing.h"
#include "features/tco/scan/media.h"
#include "features/tco/scan/testing.h"
#include "internal/base/log_capture.h"
#include "internal/base/work.h"
#include "internal/http/server.h"
#include "tests/fakes/loopback_client.h"
#include "tests/fakes/served_router.h"

namespace kamvoral::tco {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
namespace img = scan::testing;

constexpr std::string_view kBoundary = "kvboundary";

// Builds a multipart body with a single part. The boundary has to match the one in the
// Content-Type header of the request, and the data is appended raw, so image bytes with zeros in
// them survive.
std::string Form(std::string_view field, std::string_view filename, std::string_view data) {
  std::string b = "--" + std::string(kBoundary) + "\r\nContent-Disposition: form-data; name=\"" + std::string(field) +
                  "\"; filename=\"" + std::string(filename) + "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
  b += data;
  b += "\r\n--" + std::string(kBoundary) + "--\r\n";
  return b;
}

// Bytes that do not decode give 0×0, so a missing blob fails a size expectation instead of ending
// the test.
std::pair<int, int> SizeOf(const std::string& bytes) {
  auto i = scan::decodeImageBytes(bytes);
  return i ? std::pair{i->Width(), i->Height()} : std::pair{0, 0};
}

bool IsJPEG(const std::string& b) { return b.size() > 3 && b.compare(0, 3, "\xFF\xD8\xFF") == 0; }

// One vehicle seen by four profiles: "default" owns it, anna may edit, bert may only view and
// nobody has no share. The access checks in the tests below rest on these roles.
class Assets : public testing::RouterFixture {
 protected:
  void SetUp() override {
    RouterFixture::SetUp();
    Car("c1");
    Profile("anna");
    Profile("bert");
    Profile("nobody");
    Share("s1", "c1", "anna", "editor");
    Share("s2", "c1", "bert", "viewer");
  }
  // Hands the request straight to the router, without a socket. With no cookies given, no Cookie
  // header is set and the upload counts as coming from the "default" profile.
  testing::Reply Upload(std::string body, std::string cookies = "") {
    http::Request req;
    req.method = "POST";
    req.target = req.path = "/api/cars/c1/photo";
    req.remote_addr = req.peer_addr = "127.0.0.1:50000";
    req.headers.Set("Host", "localhost:8080");
    req.headers.Set("Content-Type", "multipart/form-data; boundary=" + std::string(kBoundary));
    if (!cookies.empty()) req.headers.Set("Cookie", cookies);
    req.body = std::move(body);
    http::Response res;
    router->Serve(req, res);
    return {res.status, res.body, res.headers};
  }
  // A missing key reads as an empty string, which is how the tests state that nothing was kept.
  std::string Blob(const std::string& key) {
    auto r = DB().QueryRow("SELECT data FROM car_assets WHERE key = ?", {key});
    return r ? r->Blob(0) : "";
  }
  // Sorted by key, so that expectations can list the blobs in a fixed order: "c1-full" comes
  // before "c1-thumb".
  std::vector<std::string> Keys() {
    std::vector<std::string> out;
    auto rows = DB().Query("SELECT key || '|' || content_type FROM car_assets ORDER BY key");
    for (const auto& r : *rows) out.push_back(r.Text(0));
    return out;
  }
  // Reduces the time to "set" or "NULL", because its exact value differs from run to run.
  std::string PhotoStamp() {
    auto r = DB().QueryRow("SELECT photo_updated_at FROM cars WHERE id = 'c1'");
    return r->IsNull(0) ? "NULL" : "set";
  }
  // The page is staged for profile "default" and vehicle "c1", so a retain call must name the same
  // two to find it. The row id joins slot and batch, as in "st0b1", so each slot of a batch is to
  // be staged once.
  void Stage(std::string_view batch, int slot, const std::string& bytes, double angle = 0, std::string crop = "") {
    Exec("INSERT INTO upload_staging (id, profile_id, car_id, batch_id, slot, bytes, angle, crop) "
         "VALUES (?, 'default', 'c1', ?, ?, ?, ?, ?)",
         {"st" + std::to_string(slot) + std::string(batch), batch, slot, db::BlobView{bytes}, angle, crop});
  }
};

TEST_F(Assets, PhotoVariantsUnderTheOwnersKeys) {
  // The editor anna uploads, yet the keys below carry "default": the owner decides the key, not
  // the uploader.
  auto r = Upload(Form("photo", "big.png", img::PNG(4000, 3000)), "profile_id=anna");
  ASSERT_EQ(r.status, 204) << r.body;
  EXPECT_THAT(Keys(), ElementsAre("car-photo/default/c1-full.jpg|image/jpeg", "car-photo/default/c1-thumb.jpg|image/jpeg"));
  // The longer side is brought down to 2000 for the full variant and 400 for the thumbnail:
  // 4000×3000 is halved to 2000×1500 and divided by ten to 400×300.
  EXPECT_EQ(SizeOf(Blob("car-photo/default/c1-full.jpg")), std::pair(2000, 1500));
  EXPECT_EQ(SizeOf(Blob("car-photo/default/c1-thumb.jpg")), std::pair(400, 300));
  EXPECT_EQ(PhotoStamp(), "set");

  // Small photos stay as they are; a thin one keeps one pixel.
  ASSERT_EQ(Upload(Form("photo", "s.webp", img::WebP(300, 200))).status, 204);
  EXPECT_EQ(SizeOf(Blob("car-photo/default/c1-thumb.jpg")), std::pair(300, 200));
  // At 400 pixels wide the height would come to 0.08 pixels, so it has to be held at one. The
  // upload also replaces the blobs of the previous photo under the same keys.
  ASSERT_EQ(Upload(Form("photo", "thin.png", img::PNG(5000, 1))).status, 204);
  EXPECT_EQ(SizeOf(Blob("car-photo/default/c1-thumb.jpg")), std::pair(400, 1));
  EXPECT_TRUE(IsJPEG(Blob("car-photo/default/c1-full.jpg")));
}

TEST_F(Assets, PhotoTakesItsOrientationTag) {
  // The tag is set on a copy because libvips images can share their metadata, and a shared image
  // must not be modified.
  vips::VImage pic = img::Picture(4000, 3000).copy();
  pic.set("orientation", 6);  // the camera was turned: show it rotated by 90°
  ASSERT_EQ(Upload(Form("photo", "phone.jpg", img::Encoded(pic, ".jpg"))).status, 204);
  // Turned by 90°, 4000×3000 becomes 3000×4000, which is then halved to 1500×2000. Without the
  // turn it would be 2000×1500.
  EXPECT_EQ(SizeOf(Blob("car-photo/default/c1-full.jpg")), std::pair(1500, 2000));
}

TEST_F(Assets, PhotoRefusals) {
  struct Case {
    std::string body;
    int status;
    const char* reply;
  } cases[] = {
      {Form("photo", "a.txt", "just some text"), 400, "Invalid or unsupported image format\n"},
      {Form("other", "a.png", img::PNG(10, 10)), 400, "No photo provided\n"},
      {"not a form", 400, "Invalid form data\n"},
  };
  for (const Case& c : cases) {
    auto r = Upload(c.body);
    EXPECT_EQ(r.status, c.status) << c.reply;
    EXPECT_EQ(r.body, c.reply);
  }
  // The image is valid here, so only the profile decides: a viewer is told "Forbidden", while a
  // profile without a share gets "Not found".
  EXPECT_EQ(Upload(Form("photo", "a.png", img::PNG(10, 10)), "profile_id=bert").body, "Forbidden\n");
  EXPECT_EQ(Upload(Form("photo", "a.png", img::PNG(10, 10)), "profile_id=nobody").body, "Not found\n");
  // None of the five refused uploads may leave a blob or a photo time behind.
  EXPECT_TRUE(Keys().empty());
  EXPECT_EQ(PhotoStamp(), "NULL");
}

// A PNG that declares 20000×20000 pixels in its header and holds none.
std::string HugePNGHeader() {
  // PNG stores its integers with the most significant byte first, whatever the byte order of the
  // machine.
  auto be32 = [](uint32_t v) {
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  };
  // The explicit length keeps the zero bytes, at which a plain literal would end. Type and data
  // are joined because the checksum of a PNG chunk covers both, but not the chunk's length field.
  std::string ihdr = "IHDR" + be32(20000) + be32(20000) + std::string("\x08\x02\x00\x00\x00", 5);
  const uint32_t crc = crc32(0, reinterpret_cast<const Bytef*>(ihdr.data()), ihdr.size());
  const std::string idat_body = std::string("IDAT") + std::string("\x78\x9c\x03\x00", 4);
  const std::string idat = be32(4) + idat_body + be32(crc32(0, reinterpret_cast<const Bytef*>(idat_body.data()), idat_body.size()));
  // The header length of 13 is two sizes of 4 bytes plus the 5 bytes after them. The closing chunk
  // has no data, so its checksum is a constant.
  return std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + ihdr + be32(crc) + idat + be32(0) + "IEND" + be32(0xAE426082);
}

TEST_F(Assets, PhotoAboveTheMegapixelLimitIsTooLarge) {
  auto r = Upload(Form("photo", "huge.png", HugePNGHeader()));
  // The header claims 400 million pixels. It must be answered as too large and not as an
  // unreadable image, which would be a 400.
  EXPECT_EQ(r.status, 413);
  EXPECT_EQ(r.body, "Photo too large\n");
}

// Photos whose decode would hold more than the budget (a whole interlaced or progressive image,
// a GIF frame, a lossless WebP) are too large, told from their headers.
TEST_F(Assets, PhotosThatCannotBeDecodedWithinTheMemoryBudgetAreTooLarge) {
  // Each file claims 100 million pixels, so the refusal has to come from what the header says
  // about size and format.
  const std::string files[] = {img::PNGHeaderOnly(10000, 10000, 16, 6, true),
                               img::ProgressiveJPEGHeaderOnly(10000, 10000, 0x11),
                               img::LosslessWebPHeaderOnly(10000, 10000), img::GIFHeaderOnly(10000, 10000)};
  for (const std::string& file : files) {
    auto r = Upload(Form("photo", "big", file));
    EXPECT_EQ(r.status, 413) << r.body;
    EXPECT_EQ(r.body, "Photo too large\n");
  }
  EXPECT_TRUE(Keys().empty());
}

// The stop ends a decode (or keeps it from starting): the photo is not refused as unreadable.
TEST_F(Assets, APhotoCutByTheStopIsUnavailableNotUnreadable) {
  work::RequestStop();
  auto r = Upload(Form("photo", "big.png", img::PNG(4000, 3000)));
  // The stop applies to the whole process, so it is lifted before anything is checked. The last
  // upload then shows that the same photo is accepted once the stop is gone.
  work::testing::Reset();
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.body, "The server is stopping; try again shortly\n");
  EXPECT_TRUE(Keys().empty());
  EXPECT_EQ(Upload(Form("photo", "big.png", img::PNG(4000, 3000))).status, 204);
}

TEST_F(Assets, PhotoDeletion) {
  ASSERT_EQ(Upload(Form("photo", "p.png", img::PNG(40, 30))).status, 204);
  ASSERT_EQ(Do("DELETE", "/api/cars/c1/photo").status, 204);
  EXPECT_TRUE(Keys().empty());
  EXPECT_EQ(PhotoStamp(), "NULL");
  // Deleting a photo that is already gone succeeds too, so a repeated request does no harm. The
  // viewer is still refused, although there is nothing left to delete.
  EXPECT_EQ(Do("DELETE", "/api/cars/c1/photo").status, 204);
  EXPECT_EQ(Do("DELETE", "/api/cars/c1/photo", "", "profile_id=bert").status, 403);
}

// The router behind a real server, whose offloaded routes run on the process's work threads.
class AssetsServer : public Assets {
 protected:
  void SetUp() override {
    Assets::SetUp();
    // The server is given the fixture's router, so the base set-up has to run first.
    served_ = std::make_unique<kamvoral::testing::ServedRouter>(router, 2);
  }
  void TearDown() override {
    // The server goes down before the fixture it serves from, so that no request is still running
    // against a fixture being torn down.
    served_.reset();
    Assets::TearDown();
  }
  // Sends one request on a connection of its own, without waiting for the answer.
  std::unique_ptr<kamvoral::testing::LoopbackClient> Send(std::string_view head, const std::string& body) {
    auto c = std::make_unique<kamvoral::testing::LoopbackClient>(served_->Port(), 10);
    // The Host line follows head directly, so head must end with a line break of its own.
    EXPECT_TRUE(c->Send(std::string(head) + "Host: localhost:8080\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\n\r\n" + body));
    return c;
  }
  std::unique_ptr<kamvoral::testing::ServedRouter> served_;
};

// While large decodes hold the whole decode budget, photos queue for their shares. Past the
// bound of waiting decodes they are refused as busy at once; the waiting ones hold no work
// thread, so that another client's journal entry (a route of the same work threads) and settings
// save are answered meanwhile; the waiting photos are stored once the budget comes free.
TEST_F(AssetsServer, PhotosQueuedForTheDecodeBudgetHoldUpNoOtherWrite) {
  using namespace std::chrono_literals;
  // With the whole budget taken, no photo can start decoding, so the queue below fills up and
  // stays full until decodes is reset.
  auto decodes = scan::testing::TakeDecodeBudget(scan::kDecodeMemoryBudget);
  ASSERT_TRUE(decodes);
  const std::string photo = Form("photo", "p.png", img::PNG(400, 300));
  const std::string head = "POST /api/cars/c1/photo HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=" +
                           std::string(kBoundary) + "\r\n";
  std::vector<std::unique_ptr<kamvoral::testing::LoopbackClient>> photos;
  for (int i = 0; i < 32; i++) photos.push_back(Send(head, photo));

  // The test needs more photos than may wait: with a bound of 32 or above, none would be refused.
  const int refused = 32 - scan::kDecodeMaxWaiting;
  auto answered = [&] {
    int n = 0;
    for (auto& c : photos) n += c->Answered();
    return n;
  };
  const auto until = std::chrono::steady_clock::now() + 20s;  // far below the decode wait
  // Refusals and waiting decodes arrive in no fixed order, so both counts are polled until they
  // are reached. If time runs out the loop just ends, and the assertions after it report which
  // count fell short.
  while ((answered() < refused || scan::testing::DecodesWaiting() < scan::kDecodeMaxWaiting) &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(answered(), refused) << "the photos past the bound were not refused at once";
  ASSERT_EQ(scan::testing::DecodesWaiting(), scan::kDecodeMaxWaiting);
  // Which photos are refused depends on the order they arrive in, so the outcome is noted for each
  // connection. The count after the release uses it to skip those whose answer has already been
  // read.
  std::vector<bool> waiting;
  for (auto& c : photos) {
    waiting.push_back(!c->Answered());
    if (waiting.back()) continue;
    std::string got = c->ReadUntil("shortly\n");
    EXPECT_THAT(got, HasSubstr("HTTP/1.1 503 ")) << got;
    EXPECT_THAT(got, HasSubstr("Too many large images at once; try again shortly\n"));
  }

  // Sent while the queue is full. If waiting photos occupied the work threads, this entry would
  // get no answer until the budget was released.
  auto entry = Send("POST /api/cars/c1/entries HTTP/1.1\r\nContent-Type: application/json\r\n",
                    R"({"date":"2024-03-01","description":"Waschanlage","art":"werkstatt","amount":12})");
  EXPECT_THAT(entry->ReadUntil("\r\n\r\n"), HasSubstr("HTTP/1.1 204 "));
  auto settings = Send("POST /api/settings HTTP/1.1\r\nContent-Type: application/json\r\n", R"({"locale":"fr"})");
  EXPECT_THAT(settings->ReadUntil("\r\n\r\n"), HasSubstr("HTTP/1.1 303 "));
  // The count has not dropped, so both writes were answered during the wait and not after some
  // photo had finished.
  EXPECT_EQ(scan::testing::DecodesWaiting(), scan::kDecodeMaxWaiting) << "the photos still wait";

  // Gives the budget back, which lets the waiting photos decode. Each of them must now end in a
  // 204.
  decodes.reset();
  int stored = 0;
  for (size_t i = 0; i < photos.size(); i++) {
    if (waiting[i]) stored += photos[i]->ReadUntil("\r\n\r\n").find("HTTP/1.1 204 ") != std::string::npos;
  }
  EXPECT_EQ(stored, scan::kDecodeMaxWaiting);
  EXPECT_EQ(PhotoStamp(), "set");
}

TEST_F(Assets, KeptDocumentsForOwnerAndEditors) {
  Entry({.id = "e1", .car = "c1", .date = "2024-01-01", .category = "werkstatt", .amount = 10});
  Entry({.id = "e2", .car = "c1", .date = "2024-01-02", .category = "werkstatt", .amount = 10});
  const std::string doc = img::JPEG(20, 10);
  // The row names no content type, yet the reply below must still be served as image/jpeg.
  Exec("INSERT INTO car_assets (key, data) VALUES ('invoice/c1/e2.jpg', ?)", {db::BlobView{doc}});
  Exec("UPDATE entries SET invoice_asset_key = 'invoice/c1/e2.jpg' WHERE id = 'e2'");

  // Entry e1 has no document, and the owner and a stranger get the same plain 404 for it. For e2,
  // which has one, the stranger gets "Not found" instead, so the missing key is noticed before
  // access is checked.
  for (const char* who : {"default", "nobody"}) {
    auto none = Do("GET", "/api/entries/e1/invoice", "", std::string("profile_id=") + who);
    EXPECT_EQ(none.status, 404);
    EXPECT_EQ(none.body, "404 page not found\n");
  }
  EXPECT_EQ(Do("GET", "/api/entries/missing/invoice").body, "404 page not found\n");
  auto ok = Do("GET", "/api/entries/e2/invoice", "", "profile_id=anna");
  ASSERT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, doc);
  EXPECT_EQ(ok.headers.Get("Content-Type"), "image/jpeg");
  EXPECT_EQ(ok.headers.Get("Content-Disposition"), "inline");
  EXPECT_EQ(ok.headers.Get("Cache-Control"), "private, max-age=3600, must-revalidate");
  EXPECT_FALSE(ok.headers.Has("ETag"));
  EXPECT_EQ(Do("GET", "/api/entries/e2/invoice", "", "profile_id=bert").body, "Forbidden\n");
  EXPECT_EQ(Do("GET", "/api/entries/e2/invoice", "", "profile_id=nobody").body, "Not found\n");

  // The key is recorded ahead of its blob, so the first request finds a key that leads nowhere and
  // the second, after the insert, finds the document.
  Exec("UPDATE cars SET scan_asset_key = 'vehicle-doc/default/c1.jpg' WHERE id = 'c1'");
  EXPECT_EQ(Do("GET", "/api/cars/c1/ausweis").body, "404 page not found\n") << "a key without its blob";
  Exec("INSERT INTO car_assets (key, data) VALUES ('vehicle-doc/default/c1.jpg', 'doc')");
  EXPECT_EQ(Do("GET", "/api/cars/c1/ausweis").body, "doc");
  EXPECT_EQ(Do("GET", "/api/service-records/none/scan").status, 404);
}

TEST_F(Assets, RetentionKeepsJPEGsOnly) {
  Entry({.id = "e1", .car = "c1", .date = "2024-01-01", .category = "werkstatt", .amount = 10});
  Entry({.id = "e2", .car = "c1", .date = "2024-01-01", .category = "werkstatt", .amount = 10});
  Entry({.id = "e3", .car = "c1", .date = "2024-01-01", .category = "werkstatt", .amount = 10});
  Entry({.id = "e4", .car = "c1", .date = "2024-01-01", .category = "werkstatt", .amount = 10});
  const std::string jpeg = img::JPEG(60, 40);
  Stage("b1", 0, jpeg, 90);
  Stage("b1", 1, jpeg);
  Stage("b1", 2, img::PNG(30, 20));
  Stage("b1", 3, "%PDF-1.4 not really");
  assets::BlobStore store(Handle());
  log::LogCapture logs;
  // Slot 9 was never staged. Targets are worked through by slot, so this second target for e1
  // comes last, finds no page and leaves the key written from slot 0 in place.
  retainInvoiceSources(DB(), store, "default", "c1", "b1", {{"e1", 0}, {"e2", 1}, {"e3", 2}, {"e4", 3}, {"e1", 9}});

  // The staged page is 60×40, so a quarter turn gives 40×60.
  EXPECT_EQ(SizeOf(Blob("invoice/c1/e1.jpg")), std::pair(40, 60)) << "turned by 90°";
  EXPECT_EQ(Blob("invoice/c1/e2.jpg"), jpeg) << "untouched JPEG kept byte for byte";
  EXPECT_TRUE(IsJPEG(Blob("invoice/c1/e3.jpg"))) << "a PNG is kept as JPEG";
  EXPECT_EQ(SizeOf(Blob("invoice/c1/e3.jpg")), std::pair(30, 20));
  EXPECT_EQ(Blob("invoice/c1/e4.jpg"), "") << "a PDF is never kept";
  auto rows = DB().Query("SELECT id, COALESCE(invoice_asset_key, 'NULL') FROM entries ORDER BY id");
  std::vector<std::string> got;
  for (const auto& r : *rows) got.push_back(r.Text(0) + "=" + r.Text(1));
  EXPECT_THAT(got, ElementsAre("e1=invoice/c1/e1.jpg", "e2=invoice/c1/e2.jpg", "e3=invoice/c1/e3.jpg", "e4=NULL"));
  // Leaving out a PDF or an empty slot is an ordinary outcome and logs nothing.
  EXPECT_EQ(logs.Text(), "");

  // Slot 0 does hold a usable page in batch "b1", so only the empty batch id keeps it from being
  // stored for e4.
  retainInvoiceSources(DB(), store, "default", "c1", "", {{"e4", 0}});
  EXPECT_EQ(Blob("invoice/c1/e4.jpg"), "") << "no batch, nothing kept";
}

// A turn that fails is logged whatever the page's format, once per page; a JPEG is kept as staged,
// a page that is no readable image at all is not kept.
TEST_F(Assets, RetentionLogsEveryFailedTransform) {
  // This file has the opening bytes of a JPEG but no picture data. The fallback recognises it by
  // those bytes and returns it without decoding, so it is kept although its transform fails.
  const std::string broken_jpeg = img::JPEGHeaderOnly(64, 48);
  // The PNG signature and header chunk end at byte 33, so 60 bytes still look like a PNG but break
  // off afterwards. Being no JPEG, it would have to be decoded to be kept, and that fails.
  const std::string broken_png = img::PNG(30, 20).substr(0, 60);
  struct {
    const char* entry;
    std::string bytes;
    std::string kept;
  } cases[] = {
      {"e1", broken_jpeg, broken_jpeg},
      {"e2", broken_png, ""},
      {"e3", HugePNGHeader(), ""},
  };
  int slot = 0;
  for (const auto& c : cases) {
    Entry({.id = c.entry, .car = "c1", .date = "2024-01-01", .category = "werkstatt", .amount = 10});
    // The angle of 90° gives every page a turn that can fail. Slots count up with the cases, so
    // slot i belongs to cases[i] in the checks below.
    Stage("b1", slot++, c.bytes, 90);
  }
  assets::BlobStore store(Handle());
  log::LogCapture logs;
  retainInvoiceSources(DB(), store, "default", "c1", "b1", {{"e1", 0}, {"e2", 1}, {"e3", 2}});
  EXPECT_EQ(logs.Count("level=WARN msg=\"§21 retain: transform failed, storing original\" error=\"transform"), 3);
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(logs.Count("car=c1 slot=" + std::to_string(i)), 1) << i;
    EXPECT_EQ(Blob(std::string("invoice/c1/") + cases[i].entry + ".jpg"), cases[i].kept) << cases[i].entry;
  }

  // Rows from one page share it: the page is turned, and its failure logged, once.
  log::LogCapture again;
  // All three entries now point at slot 0, so e2 and e3, which kept nothing before, end up with
  // the broken JPEG as well.
  retainInvoiceSources(DB(), store, "default", "c1", "b1", {{"e2", 0}, {"e3", 0}, {"e1", 0}});
  EXPECT_EQ(again.Count("transform failed"), 1);
  for (const char* e : {"e1", "e2", "e3"}) EXPECT_EQ(Blob(std::string("invoice/c1/") + e + ".jpg"), broken_jpeg) << e;
}

TEST_F(Assets, CollectedKeysOfAVehicle) {
  Car("c2", std::string("anna"));
  Entry({.id = "e1", .car = "c2", .date = "2024-01-01", .category = "werkstatt", .amount = 10});
  Exec("UPDATE entries SET invoice_asset_key = 'invoice/c2/e1.jpg' WHERE id = 'e1'");
  Exec("UPDATE cars SET scan_asset_key = 'vehicle-doc/anna/c2.jpg' WHERE id = 'c2'");
  // The order follows the queries: registration document, invoices, service records, of which
  // there are none here, then the photo. The photo keys use the owner anna and appear although no
  // photo was uploaded.
  EXPECT_THAT(collectAssetKeys(DB(), "c2"),
              ElementsAre("vehicle-doc/anna/c2.jpg", "invoice/c2/e1.jpg", "car-photo/anna/c2-thumb.jpg",
                          "car-photo/anna/c2-full.jpg"));
  EXPECT_FALSE(ocrStoreSourceEnabled(Handle(), ""));
  Setting("default", "ocr_store_source", "true");
  // The profile anna has no value of her own yet, so the one of "default" applies.
  EXPECT_TRUE(ocrStoreSourceEnabled(Handle(), "anna"));
  Setting("anna", "ocr_store_source", "TRUE");
  // Her own value now takes precedence over the "true" of "default", and in capitals it does not
  // count as enabled.
  EXPECT_FALSE(ocrStoreSourceEnabled(Handle(), "anna"));
}

}  // namespace
}  // namespace kamvoral::tco
