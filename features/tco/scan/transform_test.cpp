#include "features/tco/scan/transform.h"

#include <gtest/gtest.h>

#include "features/tco/scan/media.h"
#include "features/tco/scan/testing.h"
#include "internal/base/strings.h"

namespace kamvoral::tco::scan {
namespace {

namespace fx = testing;

// The mean of the first band around (x, y): the marker is black, the page grey, the corners white.
double Level(const Image& img, int x, int y) {
  return img.V().extract_area(x, y, 3, 3).extract_band(0).avg();
}

TEST(ClampAngle, IntoTheHalfOpenCircle) {
  struct Case {
    double in, want;
  } cases[] = {{180, 180}, {-180, 180}, {270, -90}, {-270, 90}, {540, 180}, {-450, -90}, {0, 0},
               {359.5, -0.5}, {-179.9, -179.9}, {720, 0}};
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(clampAngle(c.in), c.want) << c.in;
}

TEST(Crop, SanitizedToTheStoredForm) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {R"({"x":0.5,"y":0,"w":0.8,"h":1})", R"({"x":0.5,"y":0,"w":0.5,"h":1})"},
      {R"({"x":0.75,"y":-0.25,"w":0.5,"h":0.5})", R"({"x":0.75,"y":0,"w":0.25,"h":0.5})"},
      {R"({"h":0.5,"w":0.25,"y":0.1,"x":0.2})", R"({"x":0.2,"y":0.1,"w":0.25,"h":0.5})"},
      {R"({"X":0.1,"Y":0.1,"W":0.5,"H":0.5})", R"({"x":0.1,"y":0.1,"w":0.5,"h":0.5})"},
      {R"({"x":1.2,"y":0,"w":0.5,"h":1})", ""},  // x clamped to 1 leaves no width
      {R"({"x":0,"y":0,"w":0,"h":1})", ""},
      {R"({"x":0,"y":0,"w":1,"h":-1})", ""},
      {R"({"x":"0","y":0,"w":1,"h":1})", ""},
      {"nope", ""},
      {"[1,2,3,4]", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(sanitizeCrop(c.in), c.want) << c.in;

  cropRect r;
  ASSERT_TRUE(parseCrop(R"({"x":-1,"y":2,"w":3,"h":0.5})", &r));  // parsing does not clamp
  EXPECT_EQ(r.X, -1);
  EXPECT_EQ(r.W, 3);
}

TEST(ApplyTransform, UnturnedAndUncroppedBytesComeBackAsTheyAre) {
  const std::string png = fx::PNG(40, 30);
  auto out = applyTransform(png, "", 0.005);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, png);
  // Even bytes that would not decode: nothing is decoded.
  EXPECT_EQ(*applyTransform("not an image", "", -0.009), "not an image");
}

TEST(ApplyTransform, TurnsClockwiseOntoWhite) {
  auto out = applyTransform(fx::PNG(400, 300), "", 90);
  ASSERT_TRUE(out) << out.error().message;
  ASSERT_TRUE(str::StartsWith(*out, "\xFF\xD8\xFF"));
  auto img = decodeImageBytes(*out);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->Width(), 300);
  EXPECT_EQ(img->Height(), 400);
  // The black marker of the top-left corner is now at the top right.
  EXPECT_LT(Level(*img, 300 - 10, 5), 40);
  EXPECT_GT(Level(*img, 5, 5), 100);

  auto turned = decodeImageBytes(*applyTransform(fx::PNG(100, 100), "", 45));
  ASSERT_TRUE(turned);
  EXPECT_NEAR(turned->Width(), 142, 2);
  EXPECT_GT(Level(*turned, 0, 0), 245) << "uncovered corners are white";
}

// A turned page wanted for a thumbnail or a preview is decoded no larger than the result needs,
// and the turned copy of a whole page counts in the decode's share of the budget.
TEST(ApplyTransform, ASmallResultNeedsNoWholePageAndAWholeTurnIsBudgeted) {
  const std::string page = fx::JPEG(8000, 6000);
  // With all but 64 MB of the budget taken the whole page (144 MB of pixels) cannot be decoded,
  // the small turns can.
  auto taken = testing::TakeDecodeBudget(kDecodeMemoryBudget - (64 << 20));
  ASSERT_TRUE(taken);
  testing::SetDecodeWait(std::chrono::milliseconds(100));
  EXPECT_EQ(applyTransform(page, "", 90).error().kind, kBusyKind);
  struct Case {
    std::string crop;
    double angle;
    int max;
  } cases[] = {{"", 90, 240}, {"", 45, 1400}, {R"({"x":0.5,"y":0.5,"w":0.25,"h":0.25})", 30, 240}};
  for (const Case& c : cases) {
    auto out = applyTransform(page, c.crop, c.angle, c.max);
    ASSERT_TRUE(out) << c.angle << ": " << out.error().message;
    auto img = decodeImageBytes(*out);
    ASSERT_TRUE(img);
    EXPECT_LE(std::max(img->Width(), img->Height()), c.max);
    EXPECT_GE(std::max(img->Width(), img->Height()), c.max - 4) << "decoded too small for the result";
  }
  auto portrait = decodeImageBytes(*applyTransform(page, "", 90, 240));
  EXPECT_EQ(std::make_pair(portrait->Width(), portrait->Height()), std::make_pair(180, 240));
  taken.reset();
  testing::SetDecodeWait(kDecodeWait);

  // 100 MP turned by 45° holds the page and a canvas of twice its area: more than the budget.
  auto whole = applyTransform(fx::JPEGHeaderOnly(10000, 10000), "", 45);
  ASSERT_FALSE(whole);
  EXPECT_EQ(whole.error().kind, kTooLargeKind) << whole.error().message;
  EXPECT_TRUE(str::StartsWith(whole.error().message, "transform decode: ")) << whole.error().message;
}

TEST(ApplyTransform, CropsTheTurnedPage) {
  // 400×300 turned to 300×400, then its right half.
  auto out = applyTransform(fx::PNG(400, 300), R"({"x":0.5,"y":0,"w":0.5,"h":1})", 90);
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(fx::SizeOf(*out), std::make_pair(150, 400));

  // A crop without a turn still decodes and re-encodes.
  auto cropped = applyTransform(fx::PNG(400, 300), R"({"x":0.25,"y":0.25,"w":0.5,"h":0.5})", 0.005);
  ASSERT_TRUE(cropped);
  EXPECT_TRUE(str::StartsWith(*cropped, "\xFF\xD8\xFF"));
  EXPECT_EQ(fx::SizeOf(*cropped), std::make_pair(200, 150));

  // Less than a pixel wide: left uncropped, but re-encoded.
  auto thin = applyTransform(fx::PNG(300, 200), R"({"x":0.5,"y":0,"w":0.001,"h":1})", 0);
  ASSERT_TRUE(thin);
  EXPECT_TRUE(str::StartsWith(*thin, "\xFF\xD8\xFF"));
  EXPECT_EQ(fx::SizeOf(*thin), std::make_pair(300, 200));
}

TEST(ApplyTransform, PDFBytesAreNoImage) {
  auto out = applyTransform(fx::PDF(1), "", 90);
  ASSERT_FALSE(out);
  EXPECT_TRUE(str::StartsWith(out.error().message, "transform decode: ")) << out.error().message;
}

}  // namespace
}  // namespace kamvoral::tco::scan
