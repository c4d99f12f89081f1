// The checks of the upload and scan routes that run before a body is read (see the handlers for
// the same checks after it).
#include "features/tco/ai_client.h"
#include "features/tco/scan/gate.h"
#include "features/tco/scan/intake.h"
#include "features/tco/scan/scan_stream.h"
#include "internal/settings/settings.h"

namespace kamvoral::tco::scan {

void OCRHandler::AdmitUploadStage(http::Request& req, http::Response& res) {
  auto profile = requireCarEdit(req, res, req.Param("id"));
  if (!profile) return;
  if (!aiFeatureOn(settings::New(db_, *profile), kAIOCRKey)) res.Text(403, "KI deaktiviert");
}

void OCRHandler::AdmitScanInvoice(http::Request& req, http::Response& res) {
  if (!requireCarEdit(req, res, req.Param("id"))) return;
  const ScanGate gate = checkScanGate(db_, req.ctx, kAIOCRKey);
  if (!gate.Allowed()) sseError(res, req, gateRefusalText(req.ctx, gate));
}

void OCRHandler::AdmitScanBooklet(http::Request& req, http::Response& res) {
  if (!requireCarEdit(req, res, req.Param("id"))) return;
  const ScanGate gate = checkScanGate(db_, req.ctx, kAIBookletKey);
  if (!gate.Allowed()) sseError(res, req, gateRefusalText(req.ctx, gate));
}

void OCRHandler::AdmitScanRegistration(http::Request& req, http::Response& res) {
  const ScanGate gate = checkScanGate(db_, req.ctx, kAIOCRKey);
  if (!gate.Allowed()) sseError(res, req, gateRefusalText(req.ctx, gate));
}

}  // namespace kamvoral::tco::scan
