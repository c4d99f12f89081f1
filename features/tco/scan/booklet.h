// Reading service booklet pages: the extraction prompt and call on the OCR text of a page, the
// lenient reading of the booklet's numbers, and the plausibility check that sorts the visits and
// warns of readings that look misread.
//
//   auto records = scan::callBookletWithDoc(key, scan::kDocImage, uri, "");
//   records = scan::validateBooklet(*records);   // sorted by date, warnings set
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "features/tco/scan/doc_client.h"
#include "internal/base/result.h"
#include "internal/json/decode.h"

namespace kamvoral::tco::scan {

inline constexpr int kBookletMaxTokens = 4096;

// An integer read leniently from an AI answer: null is 0; a text keeps only its ASCII digits
// ("78'520" is 78520, "12.5" is 125, "-5" is 5, none is 0); a number is cut toward zero (12.9 is
// 12). A boolean, array or object, and a value beyond 64 bits, fail the whole answer.
struct flexInt {
  std::int64_t Value = 0;
  bool operator==(const flexInt&) const = default;
};
Status DecodeValue(const json::Doc& v, const json::Path& at, flexInt& out);

// One visit of a booklet page as extracted.
struct ServiceRecord {
  std::string Date;  // expected YYYY-MM-DD
  flexInt PerformedKm;    // the odometer at the visit, 0 when unknown
  flexInt ScheduledKm;    // the printed milestone, 0 when none
  flexInt NextServiceKm;  // the printed next-due odometer, 0 when none
  std::string NextServiceDate;
  std::string ServiceType;
  std::vector<std::string> CatalogItems;  // service catalogue keys
  std::string Vendor;
  std::string OilSpec;
  double Confidence = 0;
  std::vector<std::string> Warnings;  // set by validateBooklet only; never read from the answer
  int SourceSlot = 0;                 // the staged upload slot (batch scans)
};
void DecodeFields(json::Object& o, ServiceRecord& x);

// The texts of the booklet extraction call's errors.
extern const DocChatTexts kBookletChatTexts;

// The extraction prompt: the 5,016-byte instruction, ending with "Use ONLY these exact §15
// catalog keys in catalog_items:" and a line feed, then the 51 catalogue keys joined by ", ".
std::string buildBookletPrompt();
// buildBookletPrompt() made once and read-only afterwards.
const std::string& bookletPrompt();

// The content of the answer: one code fence removed, then {"records":[…]}, or one bare record
// with a date or a performed odometer. Errors "parse booklet JSON: %w (raw: %.200s)" and
// "booklet extraction returned no records (raw: %.200s)" (200 bytes).
Result<std::vector<ServiceRecord>> parseBookletResult(std::string_view content);

// The extraction of a page's OCR text. Errors: "call booklet extract: %w", "read booklet extract
// response: %w", "decode booklet extract (HTTP %d): %w (body: %.200s)", "mistral booklet extract
// error: %s" (an error object, or another status: its message, else "HTTP %d"), "mistral booklet
// extract returned no choices", and those of parseBookletResult.
Result<std::vector<ServiceRecord>> callBookletExtract(std::string_view api_key, std::string_view ocr_text,
                                                      int max_tokens = kBookletMaxTokens,
                                                      const DocCallOptions& opts = {});

// OCR, then the extraction with 4,096 tokens; an OCR failure is wrapped as "OCR step: %w". The
// records come in the model's order, without warnings.
Result<std::vector<ServiceRecord>> callBookletWithDoc(std::string_view api_key, std::string_view doc_type,
                                                      std::string_view image_uri, const DocURI& document_uri,
                                                      const DocCallOptions& opts = {});

// A copy sorted stably by date text, each record's warnings replaced by its findings: a date that
// is not YYYY-MM-DD or lies after today; an odometer below the last accepted reading or more than
// 150,000 km above it (a warned reading is not accepted); an odometer above ten times a milestone
// of at most 50,000 km; a milestone below the previous positive one. `today` is YYYY-MM-DD; empty
// means the local date now.
std::vector<ServiceRecord> validateBooklet(const std::vector<ServiceRecord>& records, std::string today = "");

}  // namespace kamvoral::tco::scan
