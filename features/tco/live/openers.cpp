// The dialog openers: a button posts its tab's signals here; the route checks that the caller
// may see the vehicle, publishes a dialog event for that tab and answers 204. The tab's live
// stream renders the dialog on its next tick.
#include "features/tco/live/handlers.h"
#include "features/tco/roles.h"
#include "features/tco/wizard.h"
#include "internal/auth/auth.h"
#include "internal/http/datastar.h"
#include "internal/model/catalog.h"

namespace kamvoral::tco {

// Stamps the event with the tab that asked before it goes on the bus. Callers do their access
// check first, since nothing here looks at roles.
void Handlers::publishUI(const http::Request& req, model::Event e) {
  auto signals = http::ReadSignals(req);
  // Signals that can't be read, or that lack a tabId, leave the tab id empty. The event is still
  // published and the caller still answers 204.
  e.SourceTabID = signals ? signals->StringOr("tabId") : "";
  e.Broadcast = false;
  bus_->Publish(e);
}

void Handlers::OpenForCar(http::Request& req, http::Response& res, std::string type) {
  const std::string car_id = req.Param("id");
  // An empty role is answered with 404 before anything is published. Which role it is makes no
  // difference here.
  if (carRole(*db_, auth::ActiveProfileID(req.ctx), car_id).empty()) {
    res.Text(404, "Not found");
    return;
  }
  model::Event e;
  e.Type = std::move(type);
  e.CarID = car_id;
  publishUI(req, std::move(e));
  res.NoContent();
}

// The route carries only the record's id, so the record is loaded to learn which car decides
// access. The kind picks both the query and the id field set on the event; CarID is not set.
void Handlers::OpenForRecord(http::Request& req, http::Response& res, std::string type, std::string_view kind) {
  const std::string id = req.Param("id");
  model::Event e;
  e.Type = std::move(type);
  std::string car_id;
  bool found = false;
  if (kind == "entry") {
    if (auto r = queries_.GetEntry(id)) car_id = r->CarID, found = true;
    e.EntryID = id;
  } else if (kind == "charge") {
    if (auto r = queries_.GetRecurringCharge(id)) car_id = r->CarID, found = true;
    e.ChargeID = id;
  } else {
    // Every kind other than "entry" and "charge" lands here, so a new kind needs its own branch
    // above.
    if (auto r = queries_.GetServiceInterval(id)) car_id = r->CarID, found = true;
    e.IntervalID = id;
  }
  // A missing record and one on a car the caller has no role for get the same 404. The found test
  // comes first, so no role is looked up for an empty car id.
  if (!found || carRole(*db_, auth::ActiveProfileID(req.ctx), car_id).empty()) {
    res.Text(404, "Not found");
    return;
  }
  publishUI(req, std::move(e));
  res.NoContent();
}

// No car exists yet, so there is no role to check.
void Handlers::ShowCarFormNew(http::Request& req, http::Response& res) {
  publishUI(req, model::Event{.Type = "ui.car.new"});
  res.NoContent();
}
// The tco:: prefix is needed: without it the name would resolve to this member, not the free
// function.
void Handlers::ShowTCOWizard(http::Request& req, http::Response& res) { tco::ShowTCOWizard(*bus_, req, res); }
void Handlers::ShowCarFormEdit(http::Request& req, http::Response& res) { OpenForCar(req, res, "ui.car.edit"); }
void Handlers::ShowShareModal(http::Request& req, http::Response& res) { OpenForCar(req, res, "ui.share.show"); }
void Handlers::ShowImportModal(http::Request& req, http::Response& res) { OpenForCar(req, res, "ui.import.show"); }
void Handlers::ShowChargeFormNew(http::Request& req, http::Response& res) { OpenForCar(req, res, "ui.charge.new"); }
void Handlers::ShowServiceIntervalNew(http::Request& req, http::Response& res) {
  OpenForCar(req, res, "ui.interval.new");
}
void Handlers::ShowBatteryReadingNew(http::Request& req, http::Response& res) {
  OpenForCar(req, res, "ui.battery.new");
}
void Handlers::ShowTyreSwap(http::Request& req, http::Response& res) { OpenForCar(req, res, "ui.swap.new"); }
void Handlers::ShowOdometer(http::Request& req, http::Response& res) { OpenForCar(req, res, "ui.odometer.new"); }
void Handlers::ShowEntryFormNew(http::Request& req, http::Response& res) { OpenForCar(req, res, "ui.entry.new"); }
void Handlers::ShowEnergyFillNew(http::Request& req, http::Response& res) { OpenForCar(req, res, "ui.energy.new"); }

// Doesn't go through OpenForCar because the event also carries an item, which has to be checked.
void Handlers::ShowServiceDone(http::Request& req, http::Response& res) {
  const std::string car_id = req.Param("id");
  // The role comes before the item, so a caller without one gets 404 even for an unknown item.
  if (carRole(*db_, auth::ActiveProfileID(req.ctx), car_id).empty()) {
    res.Text(404, "Not found");
    return;
  }
  const std::string item = req.Param("item");
  if (!model::LookupCatalogItem(item)) {
    res.Text(400, "unknown service item");
    return;
  }
  publishUI(req, model::Event{.Type = "ui.service.done", .CarID = car_id, .Item = item});
  res.NoContent();
}

void Handlers::ShowChargeFormEdit(http::Request& req, http::Response& res) {
  OpenForRecord(req, res, "ui.charge.edit", "charge");
}
// "interval" is matched by the final else in OpenForRecord, not by name.
void Handlers::ShowServiceIntervalEdit(http::Request& req, http::Response& res) {
  OpenForRecord(req, res, "ui.interval.edit", "interval");
}
void Handlers::ShowEntryRow(http::Request& req, http::Response& res) { OpenForRecord(req, res, "ui.entry.view", "entry"); }
void Handlers::ShowEntryRowEdit(http::Request& req, http::Response& res) {
  OpenForRecord(req, res, "ui.entry.edit", "entry");
}
void Handlers::ShowEntryDetail(http::Request& req, http::Response& res) {
  OpenForRecord(req, res, "ui.entry.detail", "entry");
}

}  // namespace kamvoral::tco
