// The vehicle feature's read-facing handler group: the section pages, the live channel of each
// browser tab, the dialog openers, the database download and restore, and the car photo. One
// instance serves every request; it owns the in-memory state of the open tabs.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "features/tco/insight.h"
#include "features/tco/live/page_cache.h"
#include "features/tco/live/tabs.h"
#include "features/tco/pages/view_opts.h"
#include "features/tco/queries.h"
#include "internal/assets/blobstore.h"
#include "internal/auth/auth.h"
#include "internal/db/db.h"
#include "internal/eventbus/eventbus.h"
#include "internal/http/message.h"

namespace kamvoral::tco {

// The validated cockpit year of the query: 1900..2200, else the current local year.
int parseYear(const http::Request& req);

// The page signals: tabId, view, chart, detailTab, year, carId, sort_field, sort_desc, the six
// segment toggles in table order, list_sort_field, list_sort_desc, page_locale and page_profile,
// the language the page is drawn in and the profile it shows (its stream compares both with the
// session's); as one JSON object.
std::string sectionSignals(std::string_view tab_id, std::string_view view, std::string_view chart,
                           std::string_view detail_tab, int year, std::string_view car_id,
                           const pages::ViewOpts& opts, std::string_view locale, std::string_view profile_id);

// The signals of the page's language and of the profile it shows.
inline constexpr std::string_view kPageLocaleSignal = "page_locale";
inline constexpr std::string_view kPageProfileSignal = "page_profile";

// The translated page title of a view (the cockpit's for any view it does not know).
std::string titleForView(const http::Context& ctx, std::string_view view);

// The tab of a vehicle page: one of the seven names, else "overview".
std::string validDetailTab(std::string_view tab);

// The largest database upload a restore takes.
inline constexpr uint64_t kRestoreBodyLimit = 200ull << 20;

struct HandlersDeps {
  std::shared_ptr<db::DB> db;
  std::shared_ptr<eventbus::EventBus> bus;
  std::shared_ptr<auth::Auth> auth;  // lists profiles for the shell; may be null
  std::string db_path;
  std::string version;
  bool demo_mode = false;
};

class Handlers {
 public:
  explicit Handlers(HandlersDeps deps);
  // Gives running narrative regenerations a few seconds to end.
  ~Handlers();
  Handlers(const Handlers&) = delete;
  Handlers& operator=(const Handlers&) = delete;

  // GET / and /uebersicht, /vergleich, /fahrzeuge, /fahrzeug/{id}, /termine, /dokumente.
  void Uebersicht(http::Request& req, http::Response& res);
  void Vergleich(http::Request& req, http::Response& res);
  void Fahrzeuge(http::Request& req, http::Response& res);
  void CarDetail(http::Request& req, http::Response& res);
  void Termine(http::Request& req, http::Response& res);
  void Dokumente(http::Request& req, http::Response& res);

  // The section page of the request as last built, with a new tab id, when nothing it shows has
  // changed since (see PageCache); no answer otherwise. Reads nothing of the database: it runs
  // where the request arrives, and only a page that must be built goes to the work threads.
  void KeptSection(http::Request& req, http::Response& res);

  // The whole page of a view in the shell, with fresh page signals and a new tab id.
  void renderSection(http::Request& req, http::Response& res, std::string_view view, std::string_view chart,
                     int year, std::string_view detail_tab, std::string_view car_id);

  // GET /api/backup: a consistent copy of the whole database as a download, for "default" only.
  void DownloadBackup(http::Request& req, http::Response& res);
  // POST /api/restore: a multipart form whose file `backup` replaces the database's contents,
  // after the current ones were copied beside the file; for "default" only.
  void RestoreBackup(http::Request& req, http::Response& res);
  // Before the body of a restore arrives: answers its refusals of the sender (the same answers
  // as RestoreBackup), so that no upload is taken from a sender that may not restore.
  void AdmitRestore(http::Request& req, http::Response& res);
  // GET /api/cars/{id}/photo/{variant}: the stored JPEG, thumb or full, for any role.
  void GetCarPhoto(http::Request& req, http::Response& res);

  // GET /api/sse: the tab's live event stream.
  void CarsSSE(http::Request& req, http::Response& res);

  // The dialog openers: each checks the caller's role on the vehicle (any role), publishes a
  // dialog event for the calling tab and answers 204.
  void ShowCarFormNew(http::Request& req, http::Response& res);
  void ShowCarFormEdit(http::Request& req, http::Response& res);
  void ShowShareModal(http::Request& req, http::Response& res);
  void ShowImportModal(http::Request& req, http::Response& res);
  void ShowChargeFormNew(http::Request& req, http::Response& res);
  void ShowChargeFormEdit(http::Request& req, http::Response& res);
  void ShowServiceIntervalNew(http::Request& req, http::Response& res);
  void ShowServiceIntervalEdit(http::Request& req, http::Response& res);
  void ShowBatteryReadingNew(http::Request& req, http::Response& res);
  void ShowTyreSwap(http::Request& req, http::Response& res);
  void ShowOdometer(http::Request& req, http::Response& res);
  void ShowServiceDone(http::Request& req, http::Response& res);
  void ShowTCOWizard(http::Request& req, http::Response& res);
  void ShowEntryRow(http::Request& req, http::Response& res);
  void ShowEntryRowEdit(http::Request& req, http::Response& res);
  void ShowEntryDetail(http::Request& req, http::Response& res);
  void ShowEntryFormNew(http::Request& req, http::Response& res);
  void ShowEnergyFillNew(http::Request& req, http::Response& res);

  const Queries& queries() const { return queries_; }
  TabStore& tabs() { return tabs_; }
  Insights& insights() { return *insights_; }
  const std::shared_ptr<eventbus::EventBus>& bus() const { return bus_; }

 private:
  // Puts the request's tabId signal into the event and publishes it.
  void publishUI(const http::Request& req, model::Event e);
  // The opener frame: the vehicle of the path (or of the record), any role, then publish.
  void OpenForCar(http::Request& req, http::Response& res, std::string type);
  void OpenForRecord(http::Request& req, http::Response& res, std::string type, std::string_view kind);

  std::shared_ptr<db::DB> db_;
  std::shared_ptr<eventbus::EventBus> bus_;
  Queries queries_;
  assets::BlobStore store_;
  std::shared_ptr<auth::Auth> auth_;
  std::string db_path_;
  std::string version_;
  bool demo_mode_ = false;
  TabStore tabs_;
  std::shared_ptr<Insights> insights_;  // the vehicle page's cost narratives
  // Answers from the page kept under stamp; false when there is none.
  bool answerKept(const PageCache::Stamp& stamp, http::Response& res) const;

  PageCache pages_;                     // the section pages as last built
  RenderShare renders_;                 // the live channel's main content, shared by tabs of one view
};

}  // namespace kamvoral::tco
