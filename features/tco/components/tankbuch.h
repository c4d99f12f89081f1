// The fuel-log import dialogs: the paste dialog, the same dialog opened after a file upload with
// the file's text and its preview, and the preview of one analysis with the import button.
//
// The import lives in three browser signals: csv (the text), skip_header (the header flag) and
// tbmap (the mapping of the latest preview, null before the first). Analysing posts csv_data and
// skip_header; the import posts those two and the mapping, so it stores what was previewed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/html/writer.h"
#include "internal/http/context.h"

namespace kamvoral::tco::components {

// One valid row as it would be stored.
struct TankbuchPreviewRow {
  std::string Date;  // YYYY-MM-DD
  std::int64_t OdometerKm = 0;
  double Quantity = 0;
  std::string Unit;
  double Amount = 0;
  std::string Description;
  std::string Distance;  // decimal km, or empty
  std::string Category;
};

// Everything one analysis shows.
struct TankbuchPreviewData {
  std::string CarID;
  std::vector<TankbuchPreviewRow> Rows;  // every valid row
  std::vector<std::string> Errors;       // every row message
  std::int64_t TotalRows = 0;            // parsed rows, less the header
  std::int64_t ValidRows = 0;
  std::int64_t ErrorCount = 0;
  std::string Unit;
  std::string Category;
  bool UsedLLM = false;
  double Confidence = 0;
  std::string MappingJSON;  // the mapping as used; empty when there is none
};

inline constexpr size_t kTankbuchPreviewRows = 10;
inline constexpr size_t kTankbuchPreviewErrors = 5;

// "⛽ Treibstoff (L)" or "⚡ Strom (kWh)".
std::string tankbuchEnergyBadge(const http::Context& ctx, std::string_view unit, std::string_view category);
// "ocr-confidence--high" for electricity, "ocr-confidence--medium" otherwise.
std::string_view tankbuchEnergyClass(std::string_view category);

// The preview region (#tankbuch-preview) with the signal tbmap.
Status TankbuchPreview(html::Writer& w, const http::Context& ctx, const TankbuchPreviewData& d);
// The empty paste dialog (#tankbuch-modal) of a vehicle: csv "", skip_header true, tbmap null.
Status TankbuchModal(html::Writer& w, const http::Context& ctx, std::string_view car_id);
// The dialog after an upload: signals is the ready JSON object of the three signals.
Status TankbuchFileModal(html::Writer& w, const http::Context& ctx, std::string_view signals,
                         std::string_view car_id, const TankbuchPreviewData& d);

}  // namespace kamvoral::tco::components
