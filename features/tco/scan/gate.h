// Whether a document scan may start, and the counting of a finished one against the month.
//
// Every scan runs on the user's own key of the AI service within a monthly allowance. The gate
// checks, in this order, the AI switches (ai_enabled and the scan's own switch, both exactly
// "true"), the key, and that this month's count lies below the cap; the first check that fails
// names the refusal. The cap and the count live in the usage store: the account's settings when
// the profile belongs to an account, else the profile's own (which fall back to "default").
//
//   scan::ScanGate gate = scan::checkScanGate(db, req.ctx, tco::kAIOCRKey);
//   if (!gate.Allowed()) return sendError(scan::gateRefusalText(req.ctx, gate));
//   ... the OCR and extraction calls with gate.APIKey ...
//   scan::consumeOCR(*gate.Usage, gate.Cap, pages);
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "internal/base/result.h"
#include "internal/db/db.h"
#include "internal/http/context.h"
#include "internal/settings/settings.h"

namespace kamvoral::tco::scan {

inline constexpr std::string_view kOCRCapKey = "ocr_monthly_cap";
inline constexpr long long kDefaultOCRCap = 10;

// The refusals, as catalogue ids.
inline constexpr std::string_view kErrAIDisabled = "ocr.err.ai_disabled";
inline constexpr std::string_view kErrNoKey = "ocr.err.no_key";
inline constexpr std::string_view kErrCapReached = "ocr.err.cap_reached";

// The settings of the request's profile (the authenticated one, "default" without one).
settings::Store settingsForRequest(std::shared_ptr<db::DB> db, const http::Context& ctx);

// The store that holds the cap and the monthly counter: the account's when the request's
// profile has an account id, else the profile's settings.
std::shared_ptr<const settings::UsageStore> usageStoreForRequest(std::shared_ptr<db::DB> db,
                                                                 const http::Context& ctx);

// The user's key (ocr_api_key), or "" when missing or unreadable.
std::string ocrKey(const settings::Store& store);

// The monthly cap: ocr_monthly_cap as a whole number, 10 when missing or not a whole number.
long long effectiveOCRCap(const settings::UsageStore& usage);

// This month's count; any read or parse failure counts as 0.
long long getMonthlyUsage(const settings::UsageStore& usage,
                          std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// Adds n (at least 1) to this month's count in one statement.
Status incrementMonthlyUsage(const settings::UsageStore& usage, long long n,
                             std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// Counts a finished scan: one per page (at least 1), but the counter never rises above the cap
// the gate used. Counting, the room left and the clamp are one SQL statement, so scans finishing
// together neither lose a count nor push the counter past the cap.
Status consumeOCR(const settings::UsageStore& usage, long long cap, long long pages,
                  std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// "ocr.err.cap_reached" in the request's language with Used and Cap.
std::string ocrQuotaMsg(const http::Context& ctx, long long used, long long cap);

// The outcome of the gate.
struct ScanGate {
  std::string Refusal;  // "" when the scan may start, else kErrAIDisabled, kErrNoKey or kErrCapReached
  std::string APIKey;
  std::shared_ptr<const settings::UsageStore> Usage;
  long long Used = 0;  // this month's count as the gate read it
  long long Cap = 0;   // the cap the scan is counted against

  bool Allowed() const { return Refusal.empty(); }
};

// The gate of one scan with the feature switch ai_ocr (invoices, registration documents, batch
// scans) or ai_booklet (the single booklet scan). The usage store, key and figures are filled as
// far as the checks got.
ScanGate checkScanGate(std::shared_ptr<db::DB> db, const http::Context& ctx, std::string_view feature_key,
                       std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// The refusal in the request's language (the cap message with the gate's figures).
std::string gateRefusalText(const http::Context& ctx, const ScanGate& gate);

}  // namespace kamvoral::tco::scan
