#include "features/tco/routes.h"

#include "features/tco/commands/commands.h"
#include "features/tco/commands/export.h"
#include "features/tco/commands/tankbuch.h"
#include "features/tco/components/dialog.h"
#include "features/tco/live/handlers.h"
#include "features/tco/scan/intake.h"
#include "features/tco/scan/registration_scan.h"
#include "features/tco/wizard.h"
#include "internal/http/datastar.h"

namespace kamvoral::tco {

void NotImplemented(http::Request&, http::Response& res) { res.Text(501, "not implemented yet"); }

// A page cannot read the body of a refused Datastar action, so a refused write also tells the
// tab that sent it why: its live channel shows the refusal in the open dialog, in the page's
// language, with the lines the command gave below it. The answer itself stays as the command
// wrote it.
void TellRefusal(eventbus::EventBus& bus, const http::Request& req, const http::Response& res) {
  if (res.status < 400 || res.stream || req.Header("Datastar-Request") != "true") return;
  auto signals = http::ReadSignals(req);
  if (!signals) return;
  model::Event e;
  e.Type = std::string(components::kSaveRefusedEvent);
  e.SourceTabID = signals->StringOr("tabId");
  if (e.SourceTabID.empty()) return;
  e.Item = std::string(components::RefusalMessageID(res.status, res.body));
  if (const auto* details = req.ctx.Get<components::RefusalDetails>()) e.Details = details->lines;
  bus.Publish(e);
}

void SetupRoutes(http::Router& r, std::shared_ptr<db::DB> db, std::shared_ptr<eventbus::EventBus> bus,
                 std::string db_path, std::string version, bool demo_mode, std::shared_ptr<auth::Auth> auth) {
  auto h = std::make_shared<Handlers>(HandlersDeps{db, bus, auth, std::move(db_path), std::move(version), demo_mode});
  auto H = [h](void (Handlers::*m)(http::Request&, http::Response&)) {
    return [h, m](http::Request& req, http::Response& res) { ((*h).*m)(req, res); };
  };
  auto queries = std::make_shared<Queries>(db);
  auto c = std::make_shared<Commands>(db, bus);
  auto ex = std::make_shared<ExportHandlers>(db, queries);
  auto C = [c, bus](void (Commands::*m)(http::Request&, http::Response&)) {
    return [c, bus, m](http::Request& req, http::Response& res) {
      ((*c).*m)(req, res);
      TellRefusal(*bus, req, res);
    };
  };
  auto ocr = std::make_shared<scan::OCRHandler>(db, bus);
  auto O = [ocr](void (scan::OCRHandler::*m)(http::Request&, http::Response&)) {
    return [ocr, m](http::Request& req, http::Response& res) { ((*ocr).*m)(req, res); };
  };

  // A page reads and sums up every record of the vehicles it shows, which for a journal of
  // tens of thousands of entries takes a second: off the I/O threads, so that it holds up no
  // other connection of its thread (a /health, a small save). A page kept from before, while
  // nothing it shows changed, is answered where the request arrives.
  const http::RouteOptions kPage{.offload = true, .from_kept = H(&Handlers::KeptSection)};
  r.Get("/", H(&Handlers::Uebersicht), kPage);
  r.Get("/uebersicht", H(&Handlers::Uebersicht), kPage);
  r.Get("/vergleich", H(&Handlers::Vergleich), kPage);
  r.Get("/fahrzeuge", H(&Handlers::Fahrzeuge), kPage);
  r.Get("/fahrzeug/{id}", H(&Handlers::CarDetail), kPage);
  r.Get("/termine", H(&Handlers::Termine), kPage);
  r.Get("/dokumente", H(&Handlers::Dokumente), {.offload = true});

  // One line per route; a route whose handler is still to come answers 501. Routes that decode
  // images or read PDF pages (the saves keep scanned pages as JPEG) run off the I/O threads.
  const http::RouteOptions kDecodes{.offload = true};
  r.Group("/api", [&](http::Router& api) {
    api.Get("/sse", H(&Handlers::CarsSSE));
    // The download copies the whole database and the restore checks and migrates a whole one:
    // both off the I/O threads. A sender that may not restore is refused from the head.
    api.Get("/backup", H(&Handlers::DownloadBackup), {.offload = true});
    api.Post("/restore", H(&Handlers::RestoreBackup),
             {.max_body = kRestoreBodyLimit, .memory_budget = scan::kScanMemoryBudget,
              .before_body = H(&Handlers::AdmitRestore), .offload = true});
    api.Get("/cars/{id}/export/csv", [ex](http::Request& req, http::Response& res) { ex->ExportCarCSV(req, res); });
    api.Post("/cars", C(&Commands::CreateCar));
    api.Post("/cars/scan", O(&scan::OCRHandler::ScanRegistration),
             {.max_body = scan::kScanBodyLimit, .memory_budget = scan::kScanMemoryBudget,
              .before_body = O(&scan::OCRHandler::AdmitScanRegistration)});
    api.Put("/cars/{id}", C(&Commands::UpdateCar));
    api.Delete("/cars/{id}", C(&Commands::DeleteCar));
    api.Post("/cars/{id}/photo", C(&Commands::UploadCarPhoto),
             {.max_body = kPhotoBodyLimit, .too_large = kPhotoTooLarge, .memory_budget = kPhotoMemoryBudget,
              .before_body = C(&Commands::AdmitCarPhoto), .offload = true});
    api.Delete("/cars/{id}/photo", C(&Commands::DeleteCarPhoto));
    api.Post("/cars/{id}/primary", C(&Commands::SetPrimaryCar));
    api.Delete("/cars/{id}/primary", C(&Commands::UnsetPrimaryCar));
    api.Post("/cars/{id}/shares", C(&Commands::ShareCar));
    api.Post("/cars/{id}/charges", C(&Commands::AddCharge));
    api.Put("/charges/{id}", C(&Commands::UpdateCharge));
    api.Delete("/charges/{id}", C(&Commands::DeleteCharge));
    api.Post("/cars/{id}/intervals", C(&Commands::AddServiceInterval));
    api.Post("/cars/{id}/intervals/seed", C(&Commands::SeedServiceIntervals));
    api.Put("/intervals/{id}", C(&Commands::UpdateServiceInterval));
    api.Delete("/intervals/{id}", C(&Commands::DeleteServiceInterval));
    api.Post("/cars/{id}/battery", C(&Commands::AddBatteryReading));
    api.Delete("/battery/{id}", C(&Commands::DeleteBatteryReading));
    api.Post("/cars/{id}/swap", C(&Commands::AddSwap));
    api.Post("/cars/{id}/odometer", C(&Commands::UpdateOdometer));
    api.Post("/cars/{id}/service/{item}/done", C(&Commands::CompleteService));
    api.Get("/cars/{id}/photo/{variant}", H(&Handlers::GetCarPhoto));
    api.Post("/cars/new", H(&Handlers::ShowCarFormNew));
    api.Post("/cars/{id}/edit", H(&Handlers::ShowCarFormEdit));
    api.Post("/cars/{id}/share", H(&Handlers::ShowShareModal));
    api.Post("/cars/{id}/import", H(&Handlers::ShowImportModal));
    api.Post("/cars/{id}/charges/new", H(&Handlers::ShowChargeFormNew));
    api.Post("/charges/{id}/edit", H(&Handlers::ShowChargeFormEdit));
    api.Post("/cars/{id}/intervals/new", H(&Handlers::ShowServiceIntervalNew));
    api.Post("/intervals/{id}/edit", H(&Handlers::ShowServiceIntervalEdit));
    api.Post("/cars/{id}/battery/new", H(&Handlers::ShowBatteryReadingNew));
    api.Post("/cars/{id}/swap/new", H(&Handlers::ShowTyreSwap));
    api.Post("/cars/{id}/odometer/new", H(&Handlers::ShowOdometer));
    api.Post("/cars/{id}/service/{item}/done/new", H(&Handlers::ShowServiceDone));
    api.Post("/tco-wizard", H(&Handlers::ShowTCOWizard));
    api.Post("/tco-wizard/estimate", [queries](http::Request& req, http::Response& res) {
      WizardEstimate(*queries, req, res);
    });
    api.Post("/cars/{id}/entries", C(&Commands::AddEntry), kDecodes);
    api.Post("/cars/{id}/entries/batch", C(&Commands::AddEntries), kDecodes);
    api.Post("/cars/{id}/entries/preview", C(&Commands::PreviewImport));
    api.Post("/cars/{id}/entries/import", C(&Commands::ImportEntries));
    api.Post("/cars/{id}/entries/import/tankbuch/modal", C(&Commands::ShowTankbuchModal));
    api.Post("/cars/{id}/entries/import/tankbuch", C(&Commands::PreviewTankbuch));
    api.Post("/cars/{id}/entries/import/tankbuch/file", C(&Commands::ImportTankbuchFile),
             {.max_body = kTankbuchUploadBodyLimit, .too_large = kTankbuchTooLarge,
              .memory_budget = kTankbuchMaxFileBytes, .before_body = C(&Commands::AdmitTankbuchFile)});
    api.Post("/cars/{id}/entries/import/tankbuch/confirm", C(&Commands::ImportTankbuch));
    api.Post("/cars/{id}/entries/scan", O(&scan::OCRHandler::ScanInvoice),
             {.max_body = scan::kScanBodyLimit, .memory_budget = scan::kScanMemoryBudget,
              .before_body = O(&scan::OCRHandler::AdmitScanInvoice)});
    api.Post("/cars/{id}/intake", O(&scan::OCRHandler::OpenIntake));
    api.Post("/cars/{id}/uploads", O(&scan::OCRHandler::UploadStage),
             {.max_body = scan::kUploadBodyLimit, .memory_budget = scan::kMaxUploadFileBytes,
              .before_body = O(&scan::OCRHandler::AdmitUploadStage), .offload = true});
    api.Post("/cars/{id}/uploads/transform", O(&scan::OCRHandler::SetTransform), kDecodes);
    api.Get("/cars/{id}/uploads/preview", O(&scan::OCRHandler::PreviewStaged), kDecodes);
    api.Delete("/cars/{id}/uploads", O(&scan::OCRHandler::CancelIntake));
    api.Post("/cars/{id}/entries/scan/batch", O(&scan::OCRHandler::ScanBatch));
    api.Post("/cars/{id}/booklet/scan", O(&scan::OCRHandler::ScanBooklet),
             {.max_body = scan::kScanBodyLimit, .memory_budget = scan::kScanMemoryBudget,
              .before_body = O(&scan::OCRHandler::AdmitScanBooklet)});
    api.Post("/cars/{id}/booklet/scan/batch", O(&scan::OCRHandler::ScanBookletBatch));
    api.Post("/cars/{id}/booklet", C(&Commands::AddServiceRecords), kDecodes);
    api.Get("/entries/{id}/invoice", C(&Commands::GetInvoiceAsset));
    api.Get("/service-records/{id}/scan", C(&Commands::GetServiceRecordScan));
    api.Get("/cars/{id}/ausweis", C(&Commands::GetCarScan));
    api.Put("/entries/{id}", C(&Commands::UpdateEntry));
    api.Delete("/entries/{id}", C(&Commands::DeleteEntry));
    api.Post("/entries/{id}", H(&Handlers::ShowEntryRow));
    api.Post("/entries/{id}/edit", H(&Handlers::ShowEntryRowEdit));
    api.Post("/entries/{id}/detail", H(&Handlers::ShowEntryDetail));
    api.Post("/cars/{id}/entries/new", H(&Handlers::ShowEntryFormNew));
    api.Post("/cars/{id}/energy/new", H(&Handlers::ShowEnergyFillNew));
  });
}

}  // namespace kamvoral::tco
