// Test server for the browser tests of the scan review dialogs, until the scans that open them
// are built:
//
//   tco_review_fixture -port 0
//
// It serves the static files and GET /review, a page in the shell with a button that posts the
// signal `review` ({dialog: "preview" | "batch" | "error", data: {...}}) to POST /api/review,
// which answers with an event stream that prepends that dialog, rendered from the data, to body
// (as a scan request answers). The save routes of the dialogs, POST /api/cars/{id}/entries and
// /entries/batch, record each body and answer with what POST /api/review/answer ({status, text})
// last set (204 at first); GET /api/review/saved lists the recorded {path, body}. Logs "server
// listening" with the bound address; SIGINT or SIGTERM end it.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "features/tco/components/ocr_batch_preview.h"
#include "features/tco/components/ocr_preview.h"
#include "internal/assets/static.h"
#include "internal/base/log.h"
#include "internal/base/ulid.h"
#include "internal/http/datastar.h"
#include "internal/http/server.h"
#include "internal/i18n/localizer.h"
#include "internal/i18n/locale.h"
#include "internal/json/writer.h"
#include "internal/ui/layout.h"

namespace kamvoral {
namespace {

using tco::components::OCRBatchInvoice;
using tco::components::OCRBatchPreviewData;
using tco::components::OCRLineItem;
using tco::components::OCRPreviewData;

// Returns fallback when the key is missing or null, so a test sends just the fields it cares
// about; a value of the wrong JSON type still throws in get. Callers name T because a bare "" or 0
// would deduce a character pointer or an int.
template <class T>
T Get(const nlohmann::json& j, const char* key, T fallback) {
  auto it = j.find(key);
  return it == j.end() || it->is_null() ? fallback : it->get<T>();
}

// Serves both the single preview and each invoice of a batch. A missing or null line_items gives
// an empty list, since iterating a JSON null yields nothing. The braces fill OCRLineItem by
// position, so the order here must follow the order there.
std::vector<OCRLineItem> Lines(const nlohmann::json& j) {
  std::vector<OCRLineItem> out;
  for (const auto& l : j.value("line_items", nlohmann::json::array())) {
    out.push_back({Get<std::string>(l, "description", ""), Get<double>(l, "amount", 0), Get<std::string>(l, "kind", ""),
                   Get<std::vector<std::string>>(l, "catalog_items", {}), Get<std::string>(l, "reason", "")});
  }
  return out;
}

// Fills OCRPreviewData by position; two neighbours of the same type, such as usage_count and
// monthly_cap, can be swapped without a compile error.
OCRPreviewData Preview(const nlohmann::json& j) {
  return {Get<std::string>(j, "car_id", ""), Get<std::string>(j, "date", ""), Get<double>(j, "amount", 0),
          Get<int64_t>(j, "mileage", 0), Get<std::string>(j, "description", ""), Get<std::string>(j, "type", ""),
          Get<std::string>(j, "vendor", ""), Get<double>(j, "confidence", 0), Lines(j),
          Get<int64_t>(j, "usage_count", 0), Get<int64_t>(j, "monthly_cap", 0), Get<std::string>(j, "image_b64", ""),
          Get<std::string>(j, "batch_id", ""), Get<int64_t>(j, "source_slot", 0), Get<bool>(j, "store_default", false)};
}

OCRBatchPreviewData Batch(const nlohmann::json& j) {
  OCRBatchPreviewData d{Get<std::string>(j, "car_id", ""), {}, Get<int64_t>(j, "usage_count", 0),
                        Get<int64_t>(j, "monthly_cap", 0), Get<std::string>(j, "batch_id", ""),
                        Get<bool>(j, "store_default", false)};
  const auto invoices = j.value("invoices", nlohmann::json::array());
  for (size_t i = 0; i < invoices.size(); i++) {
    const auto& v = invoices[i];
    // The first three values come from the position in the array, not from the JSON: the second of
    // three invoices gets 1, 2 and 3, that is a zero-based index, a one-based number and the
    // total.
    OCRBatchInvoice inv{static_cast<int>(i), static_cast<int>(i) + 1, static_cast<int>(invoices.size()),
                        Get<std::string>(v, "pages_label", ""), Get<std::string>(v, "date", ""),
                        Get<double>(v, "amount", 0), Get<int64_t>(v, "mileage", 0),
                        Get<std::string>(v, "description", ""), Get<std::string>(v, "type", ""),
                        Get<std::string>(v, "vendor", ""), Get<double>(v, "confidence", 0), Lines(v),
                        Get<std::string>(v, "thumb_b64", ""), Get<int64_t>(v, "source_slot", 0)};
    d.Invoices.push_back(std::move(inv));
  }
  return d;
}

// State shared by the answer, saved and save routes, which lock mu before they touch the other
// fields. Each of those handlers holds a shared_ptr to it, so it lives as long as one of them
// does.
struct SaveLog {
  std::mutex mu;
  int status = 204;
  std::string text;
  nlohmann::json saved = nlohmann::json::array();
};

// The payload option makes the value of $review the request body itself, which is why POST
// /api/review finds dialog and data at the top level.
Status PageContent(html::Writer& w, const http::Context&) {
  w << "<main id=\"app\"><div class=\"empty-state\"><button type=\"button\" id=\"show-review\" class=\"btn btn--primary\" "
       "data-on:click=\"@post('/api/review', {payload: $review})\">Review</button></div></main>";
  return Ok();
}

// Fills the layout's other content slot with nothing, as the page has no actions of its own.
Status NoActions(html::Writer&, const http::Context&) { return Ok(); }

std::shared_ptr<http::Router> BuildRouter(std::shared_ptr<SaveLog> saves) {
  auto r = std::make_shared<http::Router>();
  // The lambda answers "default" for every request, the same ID that the page below sets as
  // ActiveProfileID.
  r->Use(i18n::Middleware(nullptr, [](const http::Request&) { return std::string("default"); }));
  auto files = assets::StaticAssets();
  // Ends the process with status 1 before a port is opened, because the dialogs can't be tested
  // without their static files.
  if (!files) {
    std::fprintf(stderr, "static files: %s\n", files.error().message.c_str());
    std::exit(1);
  }
  r->Any("/static/*", files->files);
  r->Get("/sw.js", files->service_worker);

  r->Get("/review", [](http::Request& req, http::Response& res) {
    ui::LayoutOpts o;
    o.Title = "Review";
    o.Active = std::string(ui::nav::kUebersicht);
    o.ActiveProfileID = "default";
    json::Writer sig;
    // Builds {"tabId": "<new id>", "review": {}}. Each page load gets its own tabId, and review
    // starts as an empty object so that the button's expression has a signal to read until a test
    // fills it.
    sig.BeginObject().Field("tabId", NewULID()).Key("review").BeginObject().EndObject().EndObject();
    o.Signals = sig.Str();
    html::Writer w;
    // Layout returns a renderer, which is called at once with the writer. On failure the partly
    // filled w is dropped and only the error text goes out.
    if (auto st = ui::Layout(std::move(o), NoActions, PageContent)(w, req.ctx); !st) {
      res.Text(500, st.error().message);
      return;
    }
    res.Html(200, w.Take());
  });

  r->Post("/api/review", [](http::Request& req, http::Response& res) {
    // With false as the last argument, parse returns a discarded value on bad JSON instead of
    // throwing. That value is no object, so it ends in the 400 below.
    const auto j = nlohmann::json::parse(req.body, nullptr, false);
    if (!j.is_object()) return res.Text(400, "bad review");
    // A missing dialog becomes "", which matches no branch and is answered with 400.
    const std::string dialog = j.value("dialog", "");
    const nlohmann::json data = j.value("data", nlohmann::json::object());
    html::Writer w;
    Status st = Ok();
    if (dialog == "preview") {
      st = tco::components::OCRPreviewModal(w, req.ctx, Preview(data));
    } else if (dialog == "batch") {
      st = tco::components::OCRBatchPreviewModal(w, req.ctx, Batch(data));
    } else if (dialog == "error") {
      st = tco::components::OCRErrorModal(w, req.ctx, data.value("message", ""));
    } else {
      return res.Text(400, "unknown dialog");
    }
    // Checked before anything is sent, so a dialog that failed halfway never reaches the page.
    if (!st) return res.Text(500, st.error().message);
    http::AnswerWithEvents(res, {http::PatchElementsEvent(w.Str(), {"body", http::PatchMode::kPrepend})});
  });

  // The values set here hold for every later save until the next call. A field left out falls back
  // to its starting value, so posting {} restores 204 with an empty text.
  r->Post("/api/review/answer", [saves](http::Request& req, http::Response& res) {
    const auto j = nlohmann::json::parse(req.body, nullptr, false);
    std::lock_guard lock(saves->mu);
    saves->status = j.value("status", 204);
    saves->text = j.value("text", "");
    res.NoContent();
  });
  // Reading doesn't clear the list: a second test on the same server also sees the saves of the
  // first, in the order they arrived.
  r->Get("/api/review/saved", [saves](http::Request&, http::Response& res) {
    std::lock_guard lock(saves->mu);
    res.Json(200, saves->saved.dump());
  });
  // One handler for both save routes, told apart in the list by path. The body is recorded before
  // the answer is chosen, so saves that are refused on purpose appear in the list too.
  auto save = [saves](http::Request& req, http::Response& res) {
    std::lock_guard lock(saves->mu);
    saves->saved.push_back({{"path", req.path}, {"body", nlohmann::json::parse(req.body, nullptr, false)}});
    // A 204 answer carries no body, so the text is sent only with other statuses.
    if (saves->status == 204) return res.NoContent();
    res.Text(saves->status, saves->text);
  };
  r->Post("/api/cars/{id}/entries", save);
  r->Post("/api/cars/{id}/entries/batch", save);
  return r;
}

int Main(int argc, char** argv) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // Must come before any thread starts: new threads inherit the mask, so SIGINT and SIGTERM stay
  // pending for sigwait below instead of ending the process by their default action.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // Writing to a connection the browser has closed then fails with an error instead of killing the
  // process.
  signal(SIGPIPE, SIG_IGN);

  int port = 0;
  for (int i = 1; i < argc; i++) {
    const std::string a = argv[i];
    if (a == "-port" && i + 1 < argc) {
      // Takes the next argument as the value and skips it in the loop. A -port without a value
      // falls through to the usage text and exit code 2.
      port = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: tco_review_fixture -port N\n");
      return 2;
    }
  }
  http::Server server(BuildRouter(std::make_shared<SaveLog>()));
  if (auto st = server.Listen(port); !st) {
    std::fprintf(stderr, "listen: %s\n", st.error().message.c_str());
    return 1;
  }
  // Logged only once Listen has succeeded, with the port asked from the server: for -port 0 the
  // argument doesn't tell which port was bound.
  log::Info("server listening", {{"addr", "[::]:" + std::to_string(server.Port())}});

  // Declared after server, so it is destroyed and joined first and its reference to server stays
  // valid.
  std::jthread stopper([&server, set]() {
    int sig = 0;
    sigwait(&set, &sig);
    server.Shutdown(std::chrono::seconds(2));
  });
  auto served = server.Serve();
  // If Serve returned without a signal, the stopper still sits in sigwait and the join at the end
  // of Main would wait forever. This wakes it; the signal is blocked in that thread, so it doesn't
  // end the process.
  pthread_kill(stopper.native_handle(), SIGTERM);
  return served ? 0 : 1;
}

}  // namespace
}  // namespace kamvoral

int main(int argc, char** argv) { return kamvoral::Main(argc, argv); }
