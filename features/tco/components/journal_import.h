// The journal import dialog and its preview. The live channel renders ImportModal for a vehicle
// and prepends it to body; the preview route replaces the dialog's #import-preview block with
// ImportPreview.
//
// The import lives in three browser signals: csv (the pasted text), skip_header (the header
// flag) and mapping (the columns of the latest preview, null before the first). Analysing posts
// csv_data and skip_header, so the server chooses the columns; re-analysing and importing post
// the mapping too, so the import stores what the preview showed. The preview's column selects
// edit the mapping in the browser.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "features/tco/import/journal.h"
#include "internal/base/result.h"
#include "internal/html/writer.h"
#include "internal/http/context.h"

namespace kamvoral::tco::components {

// One valid row and the five columns, as the import reads them.
using ImportPreviewRow = import::ImportRow;
using ColumnMappingData = import::ColumnMapping;

// Everything one preview shows.
struct ImportPreviewData {
  std::vector<ImportPreviewRow> Rows;       // every valid row
  std::vector<std::string> Errors;          // every row message ("Zeile N: …")
  std::int64_t TotalRows = 0;               // records, less the header with the header flag
  std::int64_t ValidRows = 0;
  std::int64_t ErrorCount = 0;
  std::string CarID;
  // Up to 3 records after the header, pointing into the parsed table, which outlives the preview.
  std::vector<std::vector<std::string_view>> SampleRows;
  std::int64_t NumCols = 0;  // the widest of the first record and the sample rows
  ColumnMappingData Mapping;
};

inline constexpr size_t kImportPreviewRows = 10;
inline constexpr size_t kImportPreviewErrors = 5;
inline constexpr size_t kImportSampleRows = 3;
inline constexpr size_t kImportSampleCellBytes = 30;

// {"date_col":0,"description_col":1,"type_col":-1,"amount_col":2,"km_col":3}.
std::string ToJSON(const ColumnMappingData& m);
// Whether any of the five fields sits on the column.
bool isColAssigned(int col, const ColumnMappingData& m);
// The text when it is at most n bytes long; else as many whole characters as fit in n - 3 bytes,
// then "...".
std::string truncate(std::string_view text, size_t n);
// The journal category's label in the request's language.
std::string formatType(const http::Context& ctx, std::string_view key);

// The dialog (#import-modal) of a vehicle: csv "", skip_header true, mapping null.
Status ImportModal(html::Writer& w, const http::Context& ctx, std::string_view car_id);
// The preview (#import-preview), which resets the mapping signal to the one it used.
Status ImportPreview(html::Writer& w, const http::Context& ctx, const ImportPreviewData& d);

}  // namespace kamvoral::tco::components
