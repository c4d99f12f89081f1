/*
 * Checks that a failed creation of the PDF pool is kept: later operations return the first cause.
 */
#include <gtest/gtest.h>

#include "features/tco/scan/media.h"
#include "features/tco/scan/testing.h"

namespace kamvoral::tco::scan {
namespace {

TEST(PDFGate, AFailedCreationStaysForTheLifeOfTheProcess) {
  // Must come before the first PDF operation, because the outcome of that first creation is what
  // stays.
  testing::FailPDFPoolCreation("no engine");
  const std::string pdf = testing::PDF(1);
  auto first = pdfPageCount(pdf);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().message, "init pdfium: no engine");

  // No new attempt: a later cause is never seen.
  testing::FailPDFPoolCreation("another cause");
  auto again = renderPDFPageJPEG(pdf, 0);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "init pdfium: no engine");
  EXPECT_FALSE(pdfiumPool());
}

}  // namespace
}  // namespace kamvoral::tco::scan
