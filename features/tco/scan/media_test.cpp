/*
 * Tests image decoding, downscaling and PDF page rendering, together with the two limits on work
 * done at once: a memory budget for decodes and a pool of PDF instances. Inputs are built in
 * memory by the helpers behind fx, and the checks cover error kinds and message texts as well as
 * sizes. Several tests change a shared bound or wait through the testing hooks and set it back to
 * its constant, because a changed value would carry over into later tests. The gate tests use up a
 * limit first, start more work against it, then release what they hold and expect the usage
 * counter to be back at zero.
 */
#include "features/tco/scan/media.h"

#include <atomic>
#include <functional>
#include <future>
#include <sstream>
#include <thread>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "features/tco/scan/testing.h"
#include "internal/base/strings.h"
#include "internal/base/work.h"
#include "internal/settings/secrets.h"

namespace kamvoral::tco::scan {
namespace {

using namespace std::chrono_literals;
namespace fx = testing;

// Undecodable base64 gives {-1, -1}, so the caller's size comparison fails with a readable
// difference instead of dereferencing an empty result.
std::pair<int, int> SizeOfBase64(const std::string& b64) {
  auto bytes = settings::DecodeBase64(b64);
  if (!bytes) return {-1, -1};
  // EXPECT rather than ASSERT: the ASSERT macros return without a value and do not compile in a
  // function that returns a pair.
  EXPECT_TRUE(str::StartsWith(*bytes, "\xFF\xD8\xFF")) << "not a JPEG";
  return fx::SizeOf(*bytes);
}

// Only bytes are passed in, no file name or declared type, so the format has to come from the
// content. The HEIC and HEIF helpers take no size; their pictures must measure 64 by 48 like the
// rest.
TEST(DecodeImageBytes, EveryFormatByItsLeadingBytes) {
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"jpeg", fx::JPEG(64, 48)}, {"png", fx::PNG(64, 48)},   {"gif", fx::GIF(64, 48)},
      {"webp", fx::WebP(64, 48)}, {"bmp", fx::BMP(64, 48)},   {"tiff", fx::TIFF(64, 48)},
      {"heic", fx::HEIC()},       {"heif mif1", fx::HEIF()},
  };
  for (const Case& c : cases) {
    auto img = decodeImageBytes(c.bytes);
    // The streamed message is evaluated only when the check fails, so error() is not called on a
    // decoded image. ASSERT leaves the test before img is dereferenced below.
    ASSERT_TRUE(img) << c.name << ": " << img.error().message;
    EXPECT_EQ(img->Width(), 64) << c.name;
    EXPECT_EQ(img->Height(), 48) << c.name;
  }
}

TEST(DecodeImageBytes, RefusesWhatIsNoImage) {
  // Three ways to be no image: plain text, nothing at all, and a JPEG signature with garbage
  // behind it, which looks right by its first bytes and has to fail later.
  for (std::string_view bytes : {std::string_view("just some text"), std::string_view(""),
                                 std::string_view("\xFF\xD8\xFF garbage")}) {
    EXPECT_FALSE(decodeImageBytes(bytes)) << bytes;
  }
  EXPECT_EQ(decodeImageBytes("just some text").error().message, "unknown image format");
  // A PDF is never decoded as an image.
  EXPECT_FALSE(decodeImageBytes(fx::PDF(1)));
}

// 20000 × 10000 is 200 megapixels, twice the limit. The input is a header without picture data, so
// getting this message shows that the size was judged before decoding.
TEST(DecodeImageBytes, RefusesAboveOneHundredMegapixelsFromTheHeader) {
  auto img = decodeImageBytes(fx::JPEGHeaderOnly(20000, 10000));
  ASSERT_FALSE(img);
  EXPECT_EQ(img.error().message, "image of 20000×10000 pixels is above the limit of 100 megapixels");
}

// The longer side is brought to max and the other follows, rounded down: 3000 × 1000 at 1400 gives
// 1000 * 1400 / 3000 = 466.67, so 466. In the portrait case the height is the longer side, and 900
// * 240 / 1200 gives a width of 180.
TEST(DecodeImageMax, ScalesWhileReadingToTheSizeResizeImageMaxGives) {
  struct Case {
    std::string bytes;
    int max, w, h;
  } cases[] = {
      {fx::JPEG(4000, 3000), 1600, 1600, 1200},  // shrinks on load, then resamples
      {fx::PNG(3000, 1000), 1400, 1400, 466},
      {fx::WebP(900, 1200), 240, 180, 240},
      {fx::PNG(300, 200), 400, 300, 200},  // within the size: decoded as it is
  };
  for (const Case& c : cases) {
    auto img = decodeImageMax(c.bytes, c.max);
    ASSERT_TRUE(img) << img.error().message;
    EXPECT_EQ(img->Width(), c.w);
    EXPECT_EQ(img->Height(), c.h);
    // Decoding in full and resizing afterwards must end at the same size as scaling while reading,
    // so the two routes can stand in for each other.
    auto whole = decodeImageBytes(c.bytes);
    ASSERT_TRUE(whole);
    Image resized = resizeImageMax(*whole, c.max);
    EXPECT_EQ(std::make_pair(resized.Width(), resized.Height()), std::make_pair(c.w, c.h));
  }
  // 20000 × 6000 is 120 megapixels. The limit applies to the source picture, however small the
  // requested result is.
  EXPECT_FALSE(decodeImageMax(fx::JPEGHeaderOnly(20000, 6000), 1600)) << "the pixel limit holds";
}

TEST(DecodeImageMax, ADecodeOverItsBoundFails) {
  // At 24 megapixels this picture is under the pixel limit, which leaves the time bound as the
  // cause of the failure.
  const std::string big = fx::PNG(6000, 4000);
  testing::SetDecodeBound(std::chrono::milliseconds(0));
  auto img = decodeImageMax(big, 1600);
  // Restored before the first ASSERT, which may leave the test: a bound of zero would otherwise
  // stay in force for later decodes.
  testing::SetDecodeBound(kDecodeBound);
  ASSERT_FALSE(img);
  EXPECT_NE(img.error().message.find("decoding takes more than"), std::string::npos) << img.error().message;
  EXPECT_TRUE(decodeImageMax(big, 1600)) << "the next decode runs as ever";
}

// What a decoder keeps of the whole image counts against the budget, read from the header
// before anything is decoded: files that cannot be read within it are refused at once.
TEST(DecodeImageMax, RefusesFromTheHeaderWhatItsDecodeCannotHoldWithinTheBudget) {
  // 10000 × 10000 is exactly 100 megapixels and passes the pixel limit, as the row-by-row PNG of
  // that size further down shows. These cases are therefore refused for the memory they need, not
  // for their pixel count.
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"interlaced 16-bit RGBA PNG", fx::PNGHeaderOnly(10000, 10000, 16, 6, true)},
      {"interlaced 8-bit RGBA PNG", fx::PNGHeaderOnly(10000, 10000, 8, 6, true)},
      {"progressive 4:4:4 JPEG", fx::ProgressiveJPEGHeaderOnly(10000, 10000, 0x11)},
      {"lossless WebP", fx::LosslessWebPHeaderOnly(10000, 10000)},
      {"GIF", fx::GIFHeaderOnly(10000, 10000)},
  };
  for (const Case& c : cases) {
    // A thumbnail is refused just like a large result: a smaller target does not reduce what these
    // decoders must keep.
    for (int max : {2000, 240}) {
      auto img = decodeImageMax(c.bytes, max);
      ASSERT_FALSE(img) << c.name;
      EXPECT_EQ(img.error().kind, kTooLargeKind) << c.name << ": " << img.error().message;
      // The pixel limit reports the same kind, so the text is needed to tell the memory refusal
      // apart from it.
      EXPECT_NE(img.error().message.find("pixels needs"), std::string::npos) << img.error().message;
    }
  }
  // The same sizes read row by row fit: they get as far as their missing data.
  for (const std::string& fits : {fx::PNGHeaderOnly(10000, 10000, 16, 6, false),
                                  fx::ProgressiveJPEGHeaderOnly(6000, 6000, 0x22)}) {
    // These still fail, having no picture data after the header, but with another kind: they were
    // admitted and broke off while being read.
    auto img = decodeImageMax(fits, 2000);
    ASSERT_FALSE(img);
    EXPECT_NE(img.error().kind, kTooLargeKind) << img.error().message;
  }
  EXPECT_EQ(decodeImageBytes(fx::JPEGHeaderOnly(20000, 10000)).error().kind, kTooLargeKind);
  // A refused decode must leave nothing reserved, or the budget would shrink with every refusal.
  EXPECT_EQ(testing::DecodeBudgetInUse(), 0);
}

TEST(DecodeImageMax, WaitsForItsShareOfTheBudgetAndGivesItBack) {
  const std::string png = fx::PNG(640, 480);
  // A short wait lets the busy case below finish quickly, as it has to sit out the whole wait
  // before it fails.
  testing::SetDecodeWait(50ms);
  {
    // Held only within this block. Leaving it returns the full budget, which has to be free again
    // for the second take below.
    auto all = testing::TakeDecodeBudget(kDecodeMemoryBudget);
    ASSERT_TRUE(all);
    auto busy = decodeImageMax(png, 240);
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().kind, kBusyKind);
  }
  // The next part needs the normal wait back: with 50 ms the decode would give up as busy before
  // held is released.
  testing::SetDecodeWait(kDecodeWait);
  auto held = testing::TakeDecodeBudget(kDecodeMemoryBudget);
  auto waiting = std::async(std::launch::async, [&] { return decodeImageMax(png, 240); });
  // Still not ready after 300 ms means that the decode is blocked on the budget; a picture this
  // small would otherwise be done.
  EXPECT_EQ(waiting.wait_for(300ms), std::future_status::timeout) << "decoded beside a full budget";
  held.reset();
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(waiting.get());
  // A whole image holds its share as long as it lives; a scaled one gives it back at once.
  auto whole = decodeImageBytes(png);
  ASSERT_TRUE(whole);
  // 640 * 480 * 3 = 921600 bytes, three for each pixel. This is a lower bound, since the share may
  // cover more than the bare pixels.
  EXPECT_GE(testing::DecodeBudgetInUse(), 640 * 480 * 3);
  // Assigning an empty Image drops the old pixels, and their share of the budget goes back with
  // them.
  whole = Image();
  EXPECT_EQ(testing::DecodeBudgetInUse(), 0);
}

// Past the bound of waiting decodes, and of waiting PDF operations, one more is refused as busy
// at once rather than after its wait.
TEST(Gates, PastTheirBoundOfWaitersOneMoreIsBusyAtOnce) {
  // Polls about once a millisecond for at least ten seconds before giving up. The waiters run on
  // threads of their own, so the moment when the last one has queued can only be observed, not
  // known. The final call counts a condition that came true during the last sleep.
  auto eventually = [](const std::function<bool()>& cond) {
    for (int i = 0; i < 10000 && !cond(); i++) std::this_thread::sleep_for(1ms);
    return cond();
  };
  testing::SetDecodeWait(kDecodeWait);
  auto all = testing::TakeDecodeBudget(kDecodeMemoryBudget);
  ASSERT_TRUE(all);
  std::vector<std::future<bool>> decodes;
  // A single unit is enough to block, as the whole budget is taken. The share is a temporary
  // inside the lambda and is given back as soon as it has been compared, so the futures carry only
  // a bool.
  for (int i = 0; i < kDecodeMaxWaiting; i++) {
    decodes.push_back(std::async(std::launch::async, [] { return testing::TakeDecodeBudget(1) != nullptr; }));
  }
  // The queue must be full before the next decode is tried. With one place free that decode would
  // join the queue and wait instead of being refused.
  ASSERT_TRUE(eventually([] { return testing::DecodesWaiting() == kDecodeMaxWaiting; }));
  const auto asked = std::chrono::steady_clock::now();
  auto busy = decodeImageMax(fx::PNG(64, 48), 240);
  // Half the wait leaves room for a slow machine and still proves that the refusal did not come
  // from a timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, kDecodeWait / 2) << "refused only after the wait";
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().kind, kBusyKind);
  EXPECT_EQ(busy.error().message, "too many large images are being decoded");
  // The budget must be free before the futures are read, or the waiters would run into their
  // timeout and report false.
  all.reset();
  for (auto& d : decodes) EXPECT_TRUE(d.get()) << "a waiting decode got its share";
  EXPECT_EQ(testing::DecodeBudgetInUse(), 0);

  auto pool = pdfiumPool();
  ASSERT_TRUE(pool) << pool.error().message;
  std::vector<PDFPool::Lease> held;
  // With every instance leased, the operations started below have to queue.
  for (int i = 0; i < kPDFMaxInstances; ++i) held.push_back(std::move(*pdfInstance()));
  std::vector<std::future<bool>> turns;
  for (int i = 0; i < kPDFMaxWaiting; i++) {
    // The lease lives only until has_value has been read and then frees its instance for the next
    // in line, so a few instances can serve the whole queue.
    turns.push_back(std::async(std::launch::async, [] { return pdfInstance().has_value(); }));
  }
  ASSERT_TRUE(eventually([&] { return (*pool)->Waiting() == kPDFMaxWaiting; }));
  auto refused = pdfPageCount(fx::PDF(1));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "get pdfium instance: too many PDF operations are waiting");
  // A full queue is reported to the user as busy, not as a bad document, though it reaches
  // pdfPageCount as an ordinary error.
  EXPECT_EQ(pdfFailureMessage(refused.error()), "ocr.err.busy");
  held.clear();
  for (auto& t : turns) EXPECT_TRUE(t.get()) << "a waiting operation got its turn";
  EXPECT_EQ((*pool)->InUse(), 0);
}

// In the 1000 × 3 case the short side comes to 3 * 240 / 1000 = 0.72, which would round down to
// zero; it is kept at 1 so that the result remains a picture.
TEST(ResizeImageMax, ScalesDownOnlyAndKeepsTheProportions) {
  struct Case {
    int w, h, max, want_w, want_h;
  } cases[] = {
      {1600, 900, 1600, 1600, 900},   // within the limit: unchanged
      {4000, 3000, 1600, 1600, 1200},
      {3000, 4000, 240, 180, 240},
      {1000, 3, 240, 240, 1},         // a side never drops below one pixel
      {10, 10, 240, 10, 10},          // never enlarged
  };
  for (const Case& c : cases) {
    Image img(fx::Picture(c.w, c.h));
    Image out = resizeImageMax(img, c.max);
    EXPECT_EQ(out.Width(), c.want_w) << c.w << "x" << c.h;
    EXPECT_EQ(out.Height(), c.want_h) << c.w << "x" << c.h;
  }
}

TEST(PrepareImage, JPEGWithinSixteenHundredPixels) {
  std::istringstream big(fx::JPEG(4000, 3000));
  auto b64 = prepareImage(big);
  ASSERT_TRUE(b64) << b64.error().message;
  EXPECT_EQ(SizeOfBase64(*b64), std::make_pair(1600, 1200));
  // The result is bare base64. Code that needs a data URI has to put the prefix in front itself.
  EXPECT_FALSE(str::StartsWith(*b64, "data:"));

  // At exactly 1600 pixels the size stays, but the PNG still comes out as a JPEG, which
  // SizeOfBase64 checks.
  std::istringstream png(fx::PNG(1600, 900));
  auto same = prepareImage(png);
  ASSERT_TRUE(same) << same.error().message;
  EXPECT_EQ(SizeOfBase64(*same), std::make_pair(1600, 900));

  std::istringstream text("hello, not an image");
  auto bad = prepareImage(text);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(str::StartsWith(bad.error().message, "decode image: ")) << bad.error().message;
}

TEST(IsPDFFile, DeclaredTypeFirstThenTheFirstFourBytes) {
  // The bytes are a PNG, so a yes can only come from the declared type, which is compared without
  // regard to case.
  std::istringstream pdf_unread(fx::PNG(8, 8));
  EXPECT_TRUE(isPDFFile(pdf_unread, "APPLICATION/PDF"));
  EXPECT_EQ(pdf_unread.tellg(), 0) << "a declared PDF is not read";

  std::istringstream png(fx::PNG(8, 8));
  EXPECT_FALSE(isPDFFile(png, "image/png"));

  std::istringstream undeclared(fx::PDF(1));
  EXPECT_TRUE(isPDFFile(undeclared, ""));
  // Three bytes are one short of the signature. A file that ends early is simply no PDF.
  std::istringstream short_file("%PD");
  EXPECT_FALSE(isPDFFile(short_file, "application/octet-stream"));

  EXPECT_TRUE(IsPDFBytes("%PDF-1.4"));
  EXPECT_FALSE(IsPDFBytes("%PD"));
}

TEST(PDF, CountsAndRendersPages) {
  const std::string pdf = fx::PDF(3);
  auto n = pdfPageCount(pdf);
  ASSERT_TRUE(n) << n.error().message;
  EXPECT_EQ(*n, 3);

  auto page = renderPDFPageJPEG(pdf, 0);
  ASSERT_TRUE(page) << page.error().message;
  auto [w, h] = SizeOfBase64(*page);
  // The page is 595 × 842 points. At 150 DPI it would be about 1754 pixels high, so the height is
  // held to 1600 and the width becomes 595 * 1600 / 842 = 1130.6; the tolerance allows for
  // rounding.
  EXPECT_NEAR(w, 1131, 2);
  EXPECT_EQ(h, 1600);

  // Page indexes start at zero, so 2 is the last of three pages.
  auto last = renderPDFPageJPEG(pdf, 2);
  EXPECT_TRUE(last) << last.error().message;
}

TEST(PDF, Failures) {
  const std::string pdf = fx::PDF(3);
  auto beyond = renderPDFPageJPEG(pdf, 5);
  ASSERT_FALSE(beyond);
  EXPECT_TRUE(str::StartsWith(beyond.error().message, "render page 5: ")) << beyond.error().message;

  // An encrypted and a damaged document both fail on opening, so counting and rendering report the
  // same prefix and no page number.
  for (const std::string& bad : {fx::PDF(1, /*encrypted=*/true), fx::CorruptPDF()}) {
    auto n = pdfPageCount(bad);
    ASSERT_FALSE(n);
    EXPECT_TRUE(str::StartsWith(n.error().message, "open pdf: ")) << n.error().message;
    auto page = renderPDFPageJPEG(bad, 0);
    ASSERT_FALSE(page);
    EXPECT_TRUE(str::StartsWith(page.error().message, "open pdf: ")) << page.error().message;
  }
}

TEST(PDF, HugeMediaBoxRendersStraightWithinSixteenHundredPixels) {
  std::string pdf = fx::PDF(1);
  // 200 × 100 inches: 30000 × 15000 pixels at 150 DPI.
  pdf.replace(pdf.find("[0 0 595 842]"), 13, "[0 0 14400 7200]");
  auto page = renderPDFPageJPEG(pdf, 0);
  ASSERT_TRUE(page) << page.error().message;
  // The box is twice as wide as high, so a width of 1600 gives a height of 800.
  auto [w, h] = SizeOfBase64(*page);
  EXPECT_EQ(w, 1600);
  EXPECT_EQ(h, 800);
}

// A document kept in a file is read by the worker from the file itself, not from the bytes.
TEST(PDF, ADocumentInAFileIsReadFromThatFile) {
  const std::string pdf = fx::PDF(3);
  // Filler in front and a boundary line behind place the document in the middle of the file, as in
  // an upload body. A reader that started at byte 0 would meet 5000 x characters instead of a PDF.
  const std::string before(5000, 'x');
  int fd = memfd_create("pdf-test", MFD_CLOEXEC);
  ASSERT_GE(fd, 0);
  const std::string file = before + pdf + "\r\n--boundary--\r\n";
  // Writing leaves the file position at the end, so the worker has to go by the offset handed to
  // Document.
  ASSERT_EQ(::write(fd, file.data(), file.size()), static_cast<ssize_t>(file.size()));
  const std::string elsewhere(pdf.size(), '\0');  // what the worker would see of a copy
  const Document doc(elsewhere, fd, before.size());
  auto n = pdfPageCount(doc);
  ASSERT_TRUE(n) << n.error().message;
  EXPECT_EQ(*n, 3);
  auto page = renderPDFPageJPEG(doc, 2);
  EXPECT_TRUE(page) << page.error().message;
  // The descriptor belongs to the test and must stay open until the last operation on doc has
  // finished.
  close(fd);
}

TEST(PDFGate, FourAtOnceAndTheFifthWaitsForAFreeTurn) {
  auto pool = pdfiumPool();
  ASSERT_TRUE(pool) << pool.error().message;
  std::vector<PDFPool::Lease> held;
  for (int i = 0; i < kPDFMaxInstances; ++i) {
    auto lease = pdfInstance();
    ASSERT_TRUE(lease) << lease.error().message;
    held.push_back(std::move(*lease));
  }
  // The number is written out on purpose of the check: changing kPDFMaxInstances alone makes this
  // line fail.
  EXPECT_EQ((*pool)->InUse(), 4);

  auto timed_out = pdfInstance(50ms);
  ASSERT_FALSE(timed_out);
  EXPECT_TRUE(str::StartsWith(timed_out.error().message, "get pdfium instance: ")) << timed_out.error().message;

  const std::string pdf = fx::PDF(2);
  auto fifth = std::async(std::launch::async, [&] { return pdfPageCount(pdf); });
  EXPECT_EQ(fifth.wait_for(300ms), std::future_status::timeout) << "the fifth ran beside four";
  // Dropping one lease frees one instance while three stay held, which is just enough for the
  // waiting call.
  held.pop_back();
  ASSERT_EQ(fifth.wait_for(10s), std::future_status::ready);
  auto n = fifth.get();
  ASSERT_TRUE(n) << n.error().message;
  EXPECT_EQ(*n, 2);
  held.clear();
  EXPECT_EQ((*pool)->InUse(), 0);
}

TEST(PDFGate, OperationsStartedTogetherNeverExceedFour) {
  const std::string pdf = fx::PDF(1);
  std::vector<std::future<Result<std::string>>> running;
  for (int i = 0; i < 8; ++i) {
    running.push_back(std::async(std::launch::async, [&] { return renderPDFPageJPEG(pdf, 0); }));
  }
  // Highest usage seen while polling the futures about once a millisecond. Eight renderings
  // compete for four instances, so some of them must queue.
  int most = 0;
  auto pool = pdfiumPool();
  ASSERT_TRUE(pool);
  for (auto& f : running) {
    while (f.wait_for(1ms) != std::future_status::ready) most = std::max(most, (*pool)->InUse());
    EXPECT_TRUE(f.get());
  }
  EXPECT_LE(most, 4);
}

TEST(PDF, APageOverTheBoundIsRefusedLikeAnUnreadableDocument) {
  // Some 100 MB of line drawing behind a deflated stream: far more than a short bound allows.
  const std::string bomb = fx::BombPDF(100);
  auto pages = pdfPageCount(bomb);  // opening reads no content stream
  testing::SetPDFWorkBound(1500ms);  // room for the reader to start, none for the page
  auto page = renderPDFPageJPEG(bomb, 0);
  // Set back before the checks, since a failing ASSERT would leave the short bound in place for
  // later tests.
  testing::SetPDFWorkBound(kPDFWorkBound);
  ASSERT_TRUE(pages) << pages.error().message;
  EXPECT_EQ(*pages, 1);
  ASSERT_FALSE(page);
  EXPECT_TRUE(str::StartsWith(page.error().message, "render page 0: ")) << page.error().message;
  EXPECT_EQ(page.error().kind, kOverBoundKind);
  // Running over the bound is blamed on the document, unlike a full gate, which maps to the busy
  // message: trying again would not help here.
  EXPECT_EQ(pdfFailureMessage(page.error()), "ocr.err.bad_pdf");
  auto pool = pdfiumPool();
  ASSERT_TRUE(pool);
  EXPECT_EQ((*pool)->InUse(), 0) << "the turn is given back";
  // The next document is read as ever.
  auto fine = renderPDFPageJPEG(fx::PDF(1), 0);
  EXPECT_TRUE(fine) << fine.error().message;
}

TEST(PDF, AFullGateIsACapacityErrorAndTheStopEndsRunningReaders) {
  std::vector<PDFPool::Lease> held;
  for (int i = 0; i < kPDFMaxInstances; ++i) held.push_back(std::move(*pdfInstance()));
  testing::SetPDFInstanceWait(50ms);
  auto busy = pdfPageCount(fx::PDF(1));
  testing::SetPDFInstanceWait(kPDFInstanceWait);
  // Releases the instances before the first ASSERT and for the second half, whose rendering needs
  // a free one.
  held.clear();
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().kind, kBusyKind);
  EXPECT_EQ(pdfFailureMessage(busy.error()), "ocr.err.busy");

  // A reader deep in a page gives up as soon as the program stops.
  const std::string bomb = fx::BombPDF(100);
  auto running = std::async(std::launch::async, [&] { return renderPDFPageJPEG(bomb, 0); });
  // Gives the reader time to get into the page, so that the stop meets running work.
  std::this_thread::sleep_for(200ms);
  work::RequestStop();
  ASSERT_EQ(running.wait_for(5s), std::future_status::ready) << "the reader outlived the stop";
  auto page = running.get();
  // Clears the stop request before the remaining checks can leave the test; later tests would
  // otherwise find the program stopping.
  work::testing::Reset();
  ASSERT_FALSE(page);
  EXPECT_NE(page.error().message.find("the program is stopping"), std::string::npos) << page.error().message;
}

}  // namespace
}  // namespace kamvoral::tco::scan
