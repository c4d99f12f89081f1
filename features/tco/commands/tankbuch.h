// The fuel-log import behind its four routes (the methods of Commands), and the helpers the
// journal import shares with it: which AI key a request may use, the journal column mapping, and
// the storing of all rows in one transaction.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "features/tco/components/tankbuch.h"
#include "features/tco/import/csv.h"
#include "features/tco/import/journal.h"
#include "features/tco/import/tankbuch.h"
#include "internal/db/db.h"
#include "internal/http/message.h"
#include "internal/json/decode.h"

namespace kamvoral::tco {

// The JSON body of the analyse and import routes. A missing skip_header reads as false; an
// absent or null mapping means that the mapping is detected. The text is read where the parsed
// body holds it.
struct tankbuchRequest {
  json::Doc Body;  // what CSVData points into
  std::string_view CSVData;
  bool SkipHeader = false;
  std::optional<import::TankbuchColumnMapping> Mapping;
};

// The file of an upload is read up to this size; a longer one is refused in the dialog.
inline constexpr size_t kTankbuchMaxFileBytes = 5 * 1024 * 1024;
// The body limit of the upload route: the largest file taken and room for the form around it,
// so that a file which is refused anyway is never read whole.
inline constexpr uint64_t kTankbuchUploadBodyLimit = kTankbuchMaxFileBytes + 64 * 1024;
// The route's answer (413) to a body that grows past its limit without declaring its length.
inline constexpr std::string_view kTankbuchTooLarge = "Datei überschreitet 5 MB";

// The AI key of the request's profile when ai_enabled and ai_tankbuch allow it, else "".
std::string apiKeyForRequest(const std::shared_ptr<db::DB>& db, const http::Request& req);

struct ResolvedTankbuchMapping {
  import::TankbuchColumnMapping Mapping;
  bool UsedLLM = false;
};

// The mapping sent back by the browser as it stands; else detection (the AI service with a key,
// the header words otherwise); with no rows a positional default.
ResolvedTankbuchMapping resolveTankbuchMapping(const std::shared_ptr<db::DB>& db, const http::Request& req,
                                               const import::Records& rows,
                                               const std::optional<import::TankbuchColumnMapping>& mapping);

// The preview of rows under the resolved mapping, its header flag set to has_header.
components::TankbuchPreviewData analyzeTankbuch(const std::shared_ptr<db::DB>& db, const http::Request& req,
                                                std::string_view car_id, const import::Records& rows,
                                                bool has_header,
                                                const std::optional<import::TankbuchColumnMapping>& mapping);

// The journal mapping: the AI's when it is sure enough (confidence 0.5, a date column), else the
// header words with a header, else by position over the first row's cells.
import::ColumnMapping detectGenericMapping(const std::shared_ptr<db::DB>& db, const http::Request& req,
                                           const import::Records& rows, bool has_header, int first_row_cells);

// Where an import in one transaction stopped: before its first row, at a row (0-based), or at
// the commit. Nothing of it is stored then.
struct ImportTxFailure {
  enum class Stage { Begin, Insert, Commit };
  Stage stage = Stage::Begin;
  size_t row = 0;
  Error error;
};

// Runs insert for the rows 0 … n-1 in order inside one transaction, which is not tied to a
// request: all rows are stored, or none and the failure says where it stopped.
std::optional<ImportTxFailure> insertRowsInTx(db::DB& db, size_t n,
                                              const std::function<Status(db::Conn&, size_t)>& insert);

}  // namespace kamvoral::tco
