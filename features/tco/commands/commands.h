// The record commands: every write route of the vehicle feature is one method of Commands. Each
// ends in exactly one of three ways: a plain-text refusal (400, 403, 404), a 500 after a logged
// failure, or 204 without a body after exactly one data event on the bus. The visible change
// reaches the tabs through their live channels, never through the reply.
//
//   auto [viewer, ok] = c.requireCarAccess(res, req, car_id, accessEdit);
//   if (!ok) return;                              // the refusal is written
//   auto s = readSignals(req, res);  if (!s) return;   // 400 "Invalid request"
//   ... validate, write; on a failed statement: failed(res, "failed to ...", err, "carID", id);
//   publishNoContent(res, {.Type = "car.updated", .CarID = id});
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <span>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "internal/assets/blobstore.h"
#include "internal/base/log.h"
#include "internal/base/result.h"
#include "internal/db/db.h"
#include "internal/eventbus/eventbus.h"
#include "internal/http/datastar.h"
#include "internal/http/message.h"
#include "internal/model/date.h"

namespace kamvoral::tco {

// The upload limit of the vehicle photo and its answer above it.
inline constexpr std::uint64_t kPhotoBodyLimit = 200ull << 20;
inline constexpr std::string_view kPhotoTooLarge = "Photo too large";
// The photo's file data held in memory at most; a larger upload is read into a temporary file.
inline constexpr std::uint64_t kPhotoMemoryBudget = 20ull << 20;

// Access levels of requireCarAccess.
inline constexpr int accessEdit = 0;   // owner or editor
inline constexpr int accessOwner = 1;  // owner only

// Refusal texts shared by the commands.
inline constexpr std::string_view kInvalidRequest = "Invalid request";
inline constexpr std::string_view kInvalidRequestBody = "Invalid request body";
inline constexpr std::string_view kInternalError = "Internal server error";

// The signals of a dialog's save: the whole body as one JSON object. An empty body, malformed
// JSON or anything but an object answers 400 "Invalid request" and gives nothing. Keys are
// found regardless of letter case; the typed readers of http::Signals refuse a value of the
// wrong JSON type, which the caller answers with invalidRequest.
// form_numbers names the optional number fields whose signals travel as text (see
// readFormNumbers).
std::optional<http::Signals> readSignals(const http::Request& req, http::Response& res,
                                         std::span<const std::string_view> form_numbers = {});

// A dialog keeps an optional number field's signal as text, so that a field left empty is sent
// as "" and not as 0. For the keys named (regardless of letter case) of the object v: "" (or
// blanks) makes the key absent, and the text of a number becomes that number. Any other text
// stays text, which a typed reader then refuses.
void readFormNumbers(json::Doc& v, std::span<const std::string_view> keys);
// The first JSON value of the body, for the commands with a plain JSON body (the vehicle,
// sharing and batch commands); failure answers 400 "Invalid request body".
std::optional<json::Doc> decodeBody(const http::Request& req, http::Response& res);

// 400 "Invalid request" (a signal of the wrong type).
void invalidRequest(http::Response& res);
// A refusal: the status and its text followed by a line feed; not logged.
void refuse(http::Response& res, int status, std::string_view text);
// A failed statement: ERROR msg with "error" and the ids concerned ("carID", "entryID", ...),
// then 500 "Internal server error".
void failed(http::Response& res, std::string_view msg, const Error& err, std::string_view key, std::string_view id,
            std::string_view key2 = {}, std::string_view id2 = {});

// The row that the route's id names, by a query of one parameter (the id). Absent when the answer
// has been written: 404 `not_found` when no row has that id; when the query fails, ERROR `msg`
// with "error" and the id under `key`, then 500 "Internal server error". With `log_missing` a
// missing row is logged the same way before its 404.
std::optional<db::Row> lookupRow(db::DB& db, http::Response& res, std::string_view sql, std::string_view id,
                                 std::string_view not_found, std::string_view msg, std::string_view key,
                                 bool log_missing = false);

class Commands {
 public:
  Commands(std::shared_ptr<db::DB> db, std::shared_ptr<eventbus::EventBus> bus);

  // The viewer (the request's profile, "default" without one) and whether it may act on the
  // vehicle at the level. Refused: 404 "Not found" without any role, 403 "Forbidden" with a
  // lesser one, a logged 500 when the role cannot be read, already written.
  std::pair<std::string, bool> requireCarAccess(http::Response& res, const http::Request& req,
                                                std::string_view car_id, int level) const;
  // Publishes the command's one data event and answers 204.
  void publishNoContent(http::Response& res, model::Event e) const;

  // POST /api/cars: a new vehicle owned by the caller, with its default charges and its purchase
  // entry, written in one transaction.
  void CreateCar(http::Request& req, http::Response& res);
  // PUT /api/cars/{id}: every column of the vehicle form replaced.
  void UpdateCar(http::Request& req, http::Response& res);
  // POST and DELETE /api/cars/{id}/primary: the owner's one primary vehicle.
  void SetPrimaryCar(http::Request& req, http::Response& res);
  void UnsetPrimaryCar(http::Request& req, http::Response& res);
  // DELETE /api/cars/{id} (owner only): the vehicle, its rows and every blob kept for it.
  void DeleteCar(http::Request& req, http::Response& res);
  // POST /api/cars/{id}/shares (owner only): grant, change or revoke one profile's role.
  void ShareCar(http::Request& req, http::Response& res);

  // POST and DELETE /api/cars/{id}/photo: the two JPEG variants of the vehicle's photo.
  void UploadCarPhoto(http::Request& req, http::Response& res);
  void DeleteCarPhoto(http::Request& req, http::Response& res);
  // Before the body of the photo upload is read: the edit access to the vehicle, refused as the
  // upload refuses it; nothing answered lets the upload go on.
  void AdmitCarPhoto(http::Request& req, http::Response& res);

  // GET /api/entries/{id}/invoice, /api/service-records/{id}/scan, /api/cars/{id}/ausweis: a kept
  // source document as an inline JPEG, for owner and editors.
  void GetInvoiceAsset(http::Request& req, http::Response& res);
  void GetServiceRecordScan(http::Request& req, http::Response& res);
  void GetCarScan(http::Request& req, http::Response& res);

  // POST /api/cars/{id}/odometer {km}: sets current_km; "car.updated".
  void UpdateOdometer(http::Request& req, http::Response& res);
  // POST /api/cars/{id}/battery {date, km, soh_pct, source, note}: "battery.added".
  void AddBatteryReading(http::Request& req, http::Response& res);
  // DELETE /api/battery/{id}: "battery.deleted".
  void DeleteBatteryReading(http::Request& req, http::Response& res);

  // POST /api/cars/{id}/entries, PUT and DELETE /api/entries/{id}: one journal entry.
  void AddEntry(http::Request& req, http::Response& res);
  void UpdateEntry(http::Request& req, http::Response& res);
  void DeleteEntry(http::Request& req, http::Response& res);

  // POST /api/cars/{id}/entries/batch and /api/cars/{id}/booklet: a reviewed scan batch, saved
  // in one transaction; the booklet also seeds the intervals with its last-done points.
  void AddEntries(http::Request& req, http::Response& res);
  void AddServiceRecords(http::Request& req, http::Response& res);

  // POST /api/cars/{id}/charges, PUT and DELETE /api/charges/{id}: one recurring charge.
  void AddCharge(http::Request& req, http::Response& res);
  void UpdateCharge(http::Request& req, http::Response& res);
  void DeleteCharge(http::Request& req, http::Response& res);

  // The maintenance plan: POST /api/cars/{id}/intervals and /intervals/seed, PUT and DELETE
  // /api/intervals/{id}, and POST /api/cars/{id}/service/{item}/done.
  void AddServiceInterval(http::Request& req, http::Response& res);
  void SeedServiceIntervals(http::Request& req, http::Response& res);
  void UpdateServiceInterval(http::Request& req, http::Response& res);
  void DeleteServiceInterval(http::Request& req, http::Response& res);
  void CompleteService(http::Request& req, http::Response& res);

  // POST /api/cars/{id}/swap: a change of wheel sets as a workshop entry.
  void AddSwap(http::Request& req, http::Response& res);

  // The fuel-log import (tankbuch.cpp), under /api/cars/{id}/entries/import/tankbuch:
  // POST …/modal: the paste dialog prepended to body; any role on the vehicle.
  void ShowTankbuchModal(http::Request& req, http::Response& res);
  // POST … {csv_data, skip_header, mapping}: the preview patched by its id; any role.
  void PreviewTankbuch(http::Request& req, http::Response& res);
  // POST …/file (multipart, field "file"): the dialog with the file's text and its preview.
  void ImportTankbuchFile(http::Request& req, http::Response& res);
  // Before the body of that upload is read: the edit access, then a declared size above what the
  // route takes refused in the dialog as a file over 5 MB is, so such a file is never read.
  void AdmitTankbuchFile(http::Request& req, http::Response& res);
  // POST …/confirm {csv_data, skip_header, mapping}: every valid row in one transaction;
  // "entries.imported".
  void ImportTankbuch(http::Request& req, http::Response& res);

  // The journal import (journal_import.cpp), for the owner and editors, with the body
  // {csv_data, skip_header, mapping}:
  // POST /api/cars/{id}/entries/preview: the preview patched over #import-preview; the columns
  // are the sent mapping's, else detected (the AI service when allowed, then header words or
  // position).
  void PreviewImport(http::Request& req, http::Response& res);
  // POST /api/cars/{id}/entries/import: every row in one transaction, or nothing while any row
  // fails; "entries.imported".
  void ImportEntries(http::Request& req, http::Response& res);

  db::DB& DB() const { return *db_; }
  eventbus::EventBus& Bus() const { return *bus_; }
  assets::BlobStore& Store() { return store_; }

 private:
  // The vehicle's owner profile, "default" when it has none; absent when the query failed and
  // its 500 has been written.
  std::optional<std::string> ownerOf(http::Response& res, std::string_view car_id);
  // Serves the document whose (car_id, key) the query reads for the route's id.
  void serveAsset(http::Request& req, http::Response& res, std::string_view sql);
  // The latest visit at which a catalogue item was done, by a booklet batch.
  struct LastDone {
    model::Date date;
    std::int64_t km = 0;
  };
  // Fills the last-done values of the vehicle's intervals that have none (creating the starter
  // set when it has no interval); failures only reach the log.
  void seedIntervalsFromBooklet(const std::string& car_id, const std::map<std::string, LastDone>& points);

  std::shared_ptr<db::DB> db_;
  std::shared_ptr<eventbus::EventBus> bus_;
  assets::BlobStore store_;
};

}  // namespace kamvoral::tco
