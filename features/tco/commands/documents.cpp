// The kept source documents, served inline to the owner and editors of their vehicle.
#include <string>

#include "features/tco/commands/commands.h"

namespace kamvoral::tco {

void Commands::serveAsset(http::Request& req, http::Response& res, std::string_view sql) {
  constexpr std::string_view kNoDocument = "404 page not found";
  auto row = lookupRow(*db_, res, sql, req.Param("id"), kNoDocument, "failed to find document", "id");
  if (!row) return;
  const std::string car_id = row->Text(0);
  const std::string key = row->IsNull(1) ? std::string() : row->Text(1);
  // Whether a record has a document is told before the access check, as for any route.
  if (key.empty()) return refuse(res, 404, kNoDocument);
  if (!requireCarAccess(res, req, car_id, accessEdit).second) return;
  auto bytes = store_.Get({}, key);
  if (!bytes || bytes->empty()) return refuse(res, 404, kNoDocument);
  res.Send(200, "image/jpeg", std::move(*bytes));
  res.headers.Set("Content-Disposition", "inline");
  res.headers.Set("Cache-Control", "private, max-age=3600, must-revalidate");
}

void Commands::GetInvoiceAsset(http::Request& req, http::Response& res) {
  serveAsset(req, res, "SELECT car_id, invoice_asset_key FROM entries WHERE id = ?");
}

void Commands::GetServiceRecordScan(http::Request& req, http::Response& res) {
  serveAsset(req, res, "SELECT car_id, scan_asset_key FROM service_records WHERE id = ?");
}

void Commands::GetCarScan(http::Request& req, http::Response& res) {
  serveAsset(req, res, "SELECT id, scan_asset_key FROM cars WHERE id = ?");
}

}  // namespace kamvoral::tco
