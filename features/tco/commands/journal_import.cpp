// The journal import: the preview of a pasted table and the import of all its rows.
#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "features/tco/commands/commands.h"
#include "features/tco/commands/tankbuch.h"
#include "features/tco/components/dialog.h"
#include "features/tco/components/journal_import.h"
#include "features/tco/import/detect.h"
#include "internal/base/log.h"
#include "internal/base/ulid.h"
#include "internal/json/decode.h"
#include "internal/json/writer.h"
#include "internal/model/date.h"

namespace kamvoral::tco {
namespace {

// A mapping sent back by the browser; a key it lacks reads as column 0.
struct sentMapping {
  import::ColumnMapping Columns{0, 0, 0, 0, 0};
};

void DecodeFields(json::Object& o, sentMapping& m) { import::DecodeFields(o, m.Columns); }

// The body of both routes. A missing skip_header reads as false; an absent or null mapping
// means that the server chooses the columns. The pasted text is read where the parsed body holds
// it.
struct importRequest {
  std::string_view CSVData;
  bool SkipHeader = false;
  std::optional<sentMapping> Mapping;
};

void DecodeFields(json::Object& o, importRequest& r) {
  o.Field("csv_data", r.CSVData).Field("skip_header", r.SkipHeader).Field("mapping", r.Mapping);
}

struct parsedImport {
  std::string CarID;
  json::Doc Body;  // what Request's text points into
  importRequest Request;
  import::Records Records;
};

// The checks both routes make: the caller may edit the vehicle, it exists, the body decodes, the
// text is there, parses, and holds enough records. A refusal is written and gives nothing.
std::optional<parsedImport> readImport(const Commands& cmd, const http::Request& req, http::Response& res) {
  const std::string car_id = req.Param("id");
  if (!cmd.requireCarAccess(res, req, car_id, accessEdit).second) return std::nullopt;
  if (auto car = cmd.DB().QueryRow("SELECT 1 FROM cars WHERE id = ?", {car_id}); !car) {
    if (db::IsNoRows(car.error())) {
      refuse(res, 404, "Car not found");
    } else {
      failed(res, "failed to check car existence", car.error(), "carID", car_id);
    }
    return std::nullopt;
  }
  // Built in place and only ever moved: the text points into the parsed body.
  std::optional<parsedImport> out(std::in_place);
  parsedImport& p = *out;
  p.CarID = car_id;
  if (Status s = json::DecodeTextInto(req.Body(), p.Body, p.Request); !s) {
    refuse(res, 400, kInvalidRequestBody);
    return std::nullopt;
  }
  if (p.Request.CSVData.empty()) {
    refuse(res, 400, "No CSV data provided");
    return std::nullopt;
  }
  auto records = import::ParseCSV(p.Request.CSVData);
  if (!records) {
    const Error& e = records.error();
    refuse(res, 400, import::IsTableTooLarge(e) ? e.message : "Failed to parse CSV: " + e.message);
    return std::nullopt;
  }
  const size_t least = p.Request.SkipHeader ? 2 : 1;
  if (records->size() < least) {
    refuse(res, 400, fmt::format("CSV must have at least {} row(s)", least));
    return std::nullopt;
  }
  p.Records = std::move(*records);
  return out;
}

int firstRecordCells(const import::Records& records) {
  return records.empty() ? 0 : static_cast<int>(records.front().size());
}

// "[Zeile 4: km fehlt Zeile 6: Datum fehlt]": the lines in brackets, one blank between them.
std::string bracketed(const std::vector<std::string>& lines) {
  std::string out = "[";
  for (size_t i = 0; i < lines.size(); i++) out += (i ? " " : "") + lines[i];
  return out + "]";
}

std::string rowJSON(const import::ImportRow& r) {
  json::Writer w;
  w.BeginObject().Field("date", r.Date).Field("description", r.Description).Field("type", r.Type);
  w.Field("amount", r.Amount).Field("km", r.Km).EndObject();
  return w.Str();
}

}  // namespace

void Commands::PreviewImport(http::Request& req, http::Response& res) {
  auto in = readImport(*this, req, res);
  if (!in) return;
  const std::string& car_id = in->CarID;
  const import::Records& records = in->Records;
  const bool has_header = in->Request.SkipHeader;

  const import::ColumnMapping mapping =
      in->Request.Mapping ? in->Request.Mapping->Columns
                          : detectGenericMapping(db_, req, records, has_header, firstRecordCells(records));
  import::JournalMapResult mapped = import::MapAndValidate(records, mapping, has_header);

  components::ImportPreviewData d;
  d.Rows = std::move(mapped.Rows);
  d.Errors = std::move(mapped.Errors);
  d.TotalRows = static_cast<std::int64_t>(records.size()) - (has_header ? 1 : 0);
  d.ValidRows = static_cast<std::int64_t>(d.Rows.size());
  d.ErrorCount = static_cast<std::int64_t>(d.Errors.size());
  d.CarID = car_id;
  const size_t first = has_header ? 1 : 0;
  for (size_t i = first; i < records.size() && d.SampleRows.size() < components::kImportSampleRows; i++) {
    d.SampleRows.emplace_back(records[i].begin(), records[i].end());
  }
  d.NumCols = firstRecordCells(records);
  for (const auto& row : d.SampleRows) d.NumCols = std::max<std::int64_t>(d.NumCols, row.size());
  d.Mapping = mapping;

  html::Writer w(16 << 10);
  if (auto st = components::ImportPreview(w, req.ctx, d); !st) {
    log::Error("failed to render import preview", {{"error", st.error().message}});
    return http::AnswerWithEvents(res, {});
  }
  http::AnswerWithEvents(res, {http::PatchElementsEvent(w.Str(), {})});
}

void Commands::ImportEntries(http::Request& req, http::Response& res) {
  auto in = readImport(*this, req, res);
  if (!in) return;
  const std::string& car_id = in->CarID;
  const import::Records& records = in->Records;
  const bool has_header = in->Request.SkipHeader;

  // The import never asks the AI service: the dialog sends the mapping its preview showed.
  import::ColumnMapping mapping;
  if (in->Request.Mapping) {
    mapping = in->Request.Mapping->Columns;
  } else if (has_header) {
    mapping = import::AutoDetectColumns(records.front());
  } else {
    mapping = import::positionalMapping(firstRecordCells(records));
  }
  const import::JournalMapResult mapped = import::MapAndValidate(records, mapping, has_header);
  if (!mapped.Errors.empty()) {
    const std::string errors = bracketed(mapped.Errors);
    log::Warn("import validation errors", {{"carID", car_id}, {"errors", errors}});
    // The dialog names the failing rows below its refusal text.
    req.ctx.Set(components::RefusalDetails{mapped.Errors});
    return refuse(res, 400, "Validation errors: " + errors);
  }
  if (mapped.Rows.empty()) return refuse(res, 400, "No valid entries to import");

  auto failure = insertRowsInTx(*db_, mapped.Rows.size(), [&](db::Conn& c, size_t i) -> Status {
    const import::ImportRow& r = mapped.Rows[i];
    const std::string now = model::FormatTime(model::Time::FromSysTime(std::chrono::system_clock::now()));
    auto ins = c.Exec(
        "INSERT INTO entries (id, car_id, date, description, category, amount, km, created_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        {NewULID(), car_id, r.Date, r.Description, r.Type, r.Amount, r.Km, now});
    if (!ins) return tl::unexpected(ins.error());
    return Ok();
  });
  if (failure) {
    switch (failure->stage) {
      case ImportTxFailure::Stage::Begin:
        log::Error("failed to begin transaction", {{"error", failure->error.message}});
        return refuse(res, 500, kInternalError);
      case ImportTxFailure::Stage::Insert:
        log::Error("failed to insert entry", {{"error", failure->error.message},
                                              {"carID", car_id},
                                              {"rowIndex", failure->row},
                                              {"entry", rowJSON(mapped.Rows[failure->row])}});
        return refuse(res, 500,
                      fmt::format("Failed to insert entry at row {}: {}", failure->row + 1, failure->error.message));
      case ImportTxFailure::Stage::Commit:
        log::Error("failed to commit transaction", {{"error", failure->error.message}});
        return refuse(res, 500, kInternalError);
    }
  }
  log::Info("imported entries", {{"carID", car_id}, {"count", mapped.Rows.size()}});
  publishNoContent(res, {.Type = "entries.imported", .CarID = car_id});
}

}  // namespace kamvoral::tco
