/*
 * Turns fuel-log text into journal entries in two steps: a preview that stores nothing, and an
 * import that writes the valid rows in one transaction. Both parse the text, resolve a column
 * mapping (sent by the browser, detected, or by position) and validate the rows under it. The
 * preview hands its mapping back as JSON, so that a confirming request can send it and get the
 * same reading without a second detection. The upload route feeds a file through the same analysis
 * and shows the outcome, failures included, in a dialog. Handlers check access before they read
 * the body.
 */
#include "features/tco/commands/tankbuch.h"

#include <chrono>

#include <fmt/format.h>

#include "features/tco/ai_client.h"
#include "features/tco/commands/commands.h"
#include "features/tco/components/dialog.h"
#include "features/tco/import/detect.h"
#include "features/tco/roles.h"
#include "internal/auth/auth.h"
#include "internal/base/log.h"
#include "internal/base/strings.h"
#include "internal/base/ulid.h"
#include "internal/http/multipart.h"
#include "internal/i18n/localizer.h"
#include "internal/json/decode.h"
#include "internal/json/writer.h"
#include "internal/model/date.h"
#include "internal/settings/settings.h"

namespace kamvoral::tco {

void DecodeFields(json::Object& o, tankbuchRequest& r) {
  o.Field("csv_data", r.CSVData).Field("skip_header", r.SkipHeader).Field("mapping", r.Mapping);
}

namespace {

// An empty result means that the refusal has already been written, so callers just return.
std::optional<tankbuchRequest> readTankbuchRequest(const http::Request& req, http::Response& res) {
  // Built in place and only ever moved: the text points into the parsed body.
  std::optional<tankbuchRequest> out(std::in_place);
  tankbuchRequest& r = *out;
  // Decoding fills r.Body first and then points CSVData into it, so the view is good only as long
  // as the returned request lives.
  if (Status s = json::DecodeTextInto(req.Body(), r.Body, r); !s) {
    refuse(res, 400, kInvalidRequestBody);
    return std::nullopt;
  }
  // Catches an absent csv_data as well, which leaves the view at its empty default.
  if (r.CSVData.empty()) {
    refuse(res, 400, "No data provided");
    return std::nullopt;
  }
  return out;
}

// The dialog and the preview may be opened by anyone with a role on the vehicle, a viewer too.
bool requireCarRole(db::DB& db, const http::Request& req, http::Response& res, std::string_view car_id) {
  const std::string profile = auth::ActiveProfileID(req.ctx);
  auto role = lookupCarRole(db, profile, car_id);
  if (!role) {
    failed(res, "failed to check car access", role.error(), "carID", car_id, "profileID", profile);
    return false;
  }
  // A successful lookup with an empty role means that the profile has none on this vehicle. That
  // is answered 404, while a failed lookup goes through failed above.
  if (!role->empty()) return true;
  refuse(res, 404, "Not found");
  return false;
}

import::TankbuchColumnMapping positionalTankbuchMapping() {
  import::TankbuchColumnMapping m = import::TankbuchColumnMapping::Unassigned();
  // The last resort when detection gives nothing: date, odometer, quantity and amount in the first
  // four columns. The other columns stay unassigned, and confidence 0 marks the mapping as a
  // guess.
  m.DateCol = 0;
  m.OdometerCol = 1;
  m.QuantityCol = 2;
  m.AmountCol = 3;
  m.Unit = std::string(import::kUnitLitre);
  m.Category = std::string(import::kCategoryFuel);
  m.HasHeader = false;
  m.Confidence = 0;
  return m;
}

// A table that does not read, or one past the bounds of a table, which is refused in its own words.
void refuseUnreadTable(http::Response& res, const Error& e) {
  // The size refusal goes out without the prefix because components::RefusalMessageID recognises
  // its exact words and finds the translated message by them.
  refuse(res, 400, import::IsTableTooLarge(e) ? e.message : "Failed to parse: " + e.message);
}

void answerPatch(http::Response& res, std::string_view html, const http::PatchOptions& opts) {
  http::AnswerWithEvents(res, {http::PatchElementsEvent(html, opts)});
}

}  // namespace

std::string apiKeyForRequest(const std::shared_ptr<db::DB>& db, const http::Request& req) {
  const settings::Store store = settings::New(db, auth::ActiveProfileID(req.ctx));
  // Both the switches and the key are read from the settings of the active profile. A switched-off
  // feature and a key that cannot be read both give "", which callers take as no AI.
  if (!aiFeatureOn(store, kAITankbuchKey)) return "";
  auto key = store.Get(kAIKeySetting);
  return key ? *key : std::string();
}

ResolvedTankbuchMapping resolveTankbuchMapping(const std::shared_ptr<db::DB>& db, const http::Request& req,
                                               const import::Records& rows,
                                               const std::optional<import::TankbuchColumnMapping>& mapping) {
  // A sent mapping ends the search here, so no AI call is made and UsedLLM is false even if the AI
  // had produced that mapping for the preview.
  if (mapping) return {*mapping, false};
  if (auto d = import::AutoDetectTankbuch(apiKeyForRequest(db, req), rows)) return {d->Mapping, d->UsedLLM};
  return {positionalTankbuchMapping(), false};
}

components::TankbuchPreviewData analyzeTankbuch(const std::shared_ptr<db::DB>& db, const http::Request& req,
                                                std::string_view car_id, const import::Records& rows,
                                                bool has_header,
                                                const std::optional<import::TankbuchColumnMapping>& mapping) {
  auto [m, used_llm] = resolveTankbuchMapping(db, req, rows, mapping);
  // The request's header flag overrides the one inside the mapping. It has to be set before the
  // rows are validated, which decides whether row one is data, and before MappingJSON is built,
  // which carries it back to the browser.
  m.HasHeader = has_header;
  const import::TankbuchMapResult mapped = import::MapAndValidateTankbuch(rows, m);

  components::TankbuchPreviewData d;
  d.CarID = std::string(car_id);
  for (const auto& r : mapped.Rows) {
    d.Rows.push_back({r.Date, r.OdometerKm, r.Quantity, r.Unit, r.Amount, r.Description,
                      r.Distance ? fmt::format("{}", *r.Distance) : std::string(), r.Category});
  }
  d.Errors = mapped.Messages;
  // Three parsed lines with a header give 3 - 1 = 2 rows. An empty table with the header flag
  // would give -1, hence the clamp to 0.
  d.TotalRows = static_cast<std::int64_t>(rows.size()) - (has_header ? 1 : 0);
  if (d.TotalRows < 0) d.TotalRows = 0;
  d.ValidRows = static_cast<std::int64_t>(d.Rows.size());
  // Counts messages, whereas ValidRows counts the rows that came through validation.
  d.ErrorCount = static_cast<std::int64_t>(d.Errors.size());
  d.Unit = m.Unit;
  d.Category = m.Category;
  d.UsedLLM = used_llm;
  d.Confidence = m.Confidence;
  d.MappingJSON = import::TankbuchMappingJSON(m);
  return d;
}

import::ColumnMapping detectGenericMapping(const std::shared_ptr<db::DB>& db, const http::Request& req,
                                           const import::Records& rows, bool has_header, int first_row_cells) {
  if (const std::string key = apiKeyForRequest(db, req); !key.empty()) {
    auto d = import::AutoDetectColumnsLLM(key, rows);
    // An answer at confidence 0.5 is still taken, one at 0.49 is not. Without a date column even a
    // confident answer is dropped, and the header words or positions below decide.
    if (d && d->Confidence >= 0.5 && d->Mapping.DateCol >= 0) return d->Mapping;
  }
  if (has_header && !rows.empty()) return import::AutoDetectColumns(rows.front());
  return import::positionalMapping(first_row_cells);
}

// The transaction reports just one error, so two variables set inside the callback record how far
// it got, and the stage is worked out from them afterwards.
std::optional<ImportTxFailure> insertRowsInTx(db::DB& db, size_t n,
                                              const std::function<Status(db::Conn&, size_t)>& insert) {
  bool began = false;
  std::optional<size_t> failed_row;
  auto st = db.Tx([&](db::Conn& c) -> Status {
    began = true;
    for (size_t i = 0; i < n; i++) {
      if (auto ins = insert(c, i); !ins) {
        // Remembers the row before handing the error back. Returning it ends the loop and makes
        // the transaction fail, so later rows are not tried.
        failed_row = i;
        return ins;
      }
    }
    return Ok();
  });
  if (st) return std::nullopt;
  // The order of these checks matters: a callback that never ran means the begin failed, a
  // recorded row means its insert failed, and an error with neither leaves only the commit.
  if (!began) return ImportTxFailure{ImportTxFailure::Stage::Begin, 0, st.error()};
  if (failed_row) return ImportTxFailure{ImportTxFailure::Stage::Insert, *failed_row, st.error()};
  return ImportTxFailure{ImportTxFailure::Stage::Commit, 0, st.error()};
}

void Commands::ShowTankbuchModal(http::Request& req, http::Response& res) {
  const std::string car_id = req.Param("id");
  if (!requireCarRole(*db_, req, res, car_id)) return;
  html::Writer w;
  // The dialog is rendered into a buffer before anything is sent, so a failed render answers with
  // an empty event stream instead of half a dialog.
  if (auto st = components::TankbuchModal(w, req.ctx, car_id); !st) {
    log::Error("tankbuch: failed to render modal", {{"error", st.error().message}, {"carID", car_id}});
    return http::AnswerWithEvents(res, {});
  }
  answerPatch(res, w.Str(), {"body", http::PatchMode::kPrepend});
}

void Commands::PreviewTankbuch(http::Request& req, http::Response& res) {
  const std::string car_id = req.Param("id");
  if (!requireCarRole(*db_, req, res, car_id)) return;
  auto body = readTankbuchRequest(req, res);
  if (!body) return;
  auto rows = import::ParseCSV(body->CSVData);
  if (!rows) return refuseUnreadTable(res, rows.error());
  if (rows->empty()) return refuse(res, 400, "No rows found");
  // The mapping sent with the request, if there is one, is used again here, so ticking or
  // unticking the header box need not start a new detection.
  const auto data = analyzeTankbuch(db_, req, car_id, *rows, body->SkipHeader, body->Mapping);
  html::Writer w;
  if (auto st = components::TankbuchPreview(w, req.ctx, data); !st) {
    log::Error("tankbuch: failed to render preview", {{"error", st.error().message}, {"carID", car_id}});
    return http::AnswerWithEvents(res, {});
  }
  answerPatch(res, w.Str(), {});
}

namespace {

// The file dialog with the file's text in its text area and the preview of that text.
void answerFileModal(http::Request& req, http::Response& res, const std::string& car_id,
                     const components::TankbuchPreviewData& data, const std::string& text) {
  // The doubled braces are literal ones for fmt. The file's text is quoted as a JSON string
  // because it may hold quotes and line breaks. skip_header is true to match the analysis of an
  // upload, which always assumes a header.
  const std::string signals = fmt::format("{{\"csv\": {}, \"skip_header\": true, \"tbmap\": null}}", json::Quote(text));
  html::Writer w;
  if (auto st = components::TankbuchFileModal(w, req.ctx, signals, car_id, data); !st) {
    log::Error("tankbuch: failed to render file modal", {{"error", st.error().message}, {"carID", car_id}});
    return http::AnswerWithEvents(res, {});
  }
  answerPatch(res, w.Str(), {"body", http::PatchMode::kPrepend});
}

// The dialog's refusal of a file over the size that is read.
components::TankbuchPreviewData fileTooLarge(const std::string& car_id) {
  components::TankbuchPreviewData data;
  data.CarID = car_id;
  data.Errors = {"Datei konnte nicht gelesen werden: " + std::string(kTankbuchTooLarge)};
  return data;
}

}  // namespace

// Judges an upload by its headers alone. It writes an answer when access is refused or the
// declared length is over the limit, and otherwise leaves the response untouched.
void Commands::AdmitTankbuchFile(http::Request& req, http::Response& res) {
  const std::string car_id = req.Param("id");
  if (!requireCarAccess(res, req, car_id, accessEdit).second) return;
  const auto declared = str::ParseInt(req.Header("Content-Length"));
  // The limit is 5242880 + 65536 = 5308416 bytes. A missing, unreadable or zero length passes. The
  // test for > 0 must come before the cast, which would turn a negative length into a huge one.
  if (declared && *declared > 0 && static_cast<uint64_t>(*declared) > kTankbuchUploadBodyLimit) {
    answerFileModal(req, res, car_id, fileTooLarge(car_id), "");
  }
}

void Commands::ImportTankbuchFile(http::Request& req, http::Response& res) {
  const std::string car_id = req.Param("id");
  if (!requireCarAccess(res, req, car_id, accessEdit).second) return;
  auto form = http::ParseMultipart(req);
  if (!form) return refuse(res, 400, "Invalid form data");
  const http::FormPart* file = form->File("file");
  if (!file) return refuse(res, 400, "No file provided");

  components::TankbuchPreviewData data;
  data.CarID = car_id;
  // Stays empty for a file that is too large, so its content is not sent back. A file that fails
  // to parse keeps its text, which the dialog then shows beside the error.
  std::string text;
  // A longer file is refused whole rather than imported up to a cut, half-read last row.
  if (file->data.size() > kTankbuchMaxFileBytes) {
    data = fileTooLarge(car_id);
  } else {
    text = std::string(file->data);
    auto rows = import::ParseCSV(text);
    if (!rows && import::IsTableTooLarge(rows.error())) {
      // The words the other dialogs show for this refusal, in the page's language.
      data.Errors = {i18n::T(req.ctx, components::RefusalMessageID(400, rows.error().message))};
    } else if (!rows) {
      data.Errors = {"Datei konnte nicht gelesen werden: " + rows.error().message};
    } else if (rows->empty()) {
      data.Errors = {"Keine Zeilen gefunden."};
    } else {
      // An upload carries neither a mapping nor a header flag, so the mapping is detected and the
      // first row is taken as the header.
      data = analyzeTankbuch(db_, req, car_id, *rows, true, std::nullopt);
    }
  }
  answerFileModal(req, res, car_id, data, text);
}

void Commands::ImportTankbuch(http::Request& req, http::Response& res) {
  const std::string car_id = req.Param("id");
  if (!requireCarAccess(res, req, car_id, accessEdit).second) return;
  // A missing row arrives as an error too, so it is told apart from a failed query to answer 404
  // instead of 500.
  if (auto car = db_->QueryRow("SELECT 1 FROM cars WHERE id = ?", {car_id}); !car) {
    if (db::IsNoRows(car.error())) return refuse(res, 404, "Car not found");
    return failed(res, "tankbuch: find car", car.error(), "carID", car_id);
  }
  auto body = readTankbuchRequest(req, res);
  if (!body) return;
  auto rows = import::ParseCSV(body->CSVData);
  if (!rows) return refuseUnreadTable(res, rows.error());
  // Without a sent mapping the detection runs here, possibly through the AI, and may then differ
  // from what a preview showed.
  auto [m, used_llm] = resolveTankbuchMapping(db_, req, *rows, body->Mapping);
  m.HasHeader = body->SkipHeader;
  const import::TankbuchMapResult mapped = import::MapAndValidateTankbuch(*rows, m);
  // Rows that failed validation are simply not in mapped.Rows. One valid row is enough to import,
  // and only a table with none is refused.
  if (mapped.Rows.empty()) return refuse(res, 400, "No valid entries to import");

  // Taken once before the transaction, so all rows of an import share one creation time.
  const std::string created_at = model::FormatTime(model::Time::FromSysTime(std::chrono::system_clock::now()));
  auto failure = insertRowsInTx(*db_, mapped.Rows.size(), [&](db::Conn& c, size_t i) -> Status {
    const import::TankbuchImportRow& r = mapped.Rows[i];
    auto ins = c.Exec(
        "INSERT INTO entries (id, car_id, date, description, amount, km, category, quantity, unit, distance, "
        "created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {NewULID(), car_id, r.Date, r.Description, r.Amount, r.OdometerKm, r.Category, r.Quantity, r.Unit,
         r.Distance, created_at});
    if (!ins) return tl::unexpected(ins.error());
    return Ok();
  });
  if (failure) {
    switch (failure->stage) {
      case ImportTxFailure::Stage::Begin:
        log::Error("tankbuch: begin tx", {{"error", failure->error.message}});
        return refuse(res, 500, kInternalError);
      case ImportTxFailure::Stage::Insert:
        log::Error("tankbuch: insert entry",
                   {{"error", failure->error.message}, {"carID", car_id}, {"rowIndex", failure->row}});
        // Counts from 1 within the valid rows, not the lines of the file: if the first data line
        // was dropped as invalid, a failure on the second is reported as row 1.
        return refuse(res, 500, fmt::format("Failed to insert row {}: {}", failure->row + 1, failure->error.message));
      case ImportTxFailure::Stage::Commit:
        log::Error("tankbuch: commit", {{"error", failure->error.message}});
        return refuse(res, 500, kInternalError);
    }
  }
  log::Info("tankbuch imported", {{"carID", car_id}, {"count", mapped.Rows.size()}});
  // Reached only after the commit, so the single event for the whole import never announces rows
  // that were rolled back.
  publishNoContent(res, {.Type = "entries.imported", .CarID = car_id});
}

}  // namespace kamvoral::tco
