/*
 * Turns the events queued for a live stream into patches of the open page. processTick drains the
 * channel; an event in the dialog table runs its handler, which loads what the dialog needs,
 * checks the profile's role where it shows a vehicle's record, and writes a fragment to the stream
 * at once. Other events only mark the page dirty, and one MainContent::Ask at the end requests a
 * render. That request carries a stamp of database epoch, second and view key; the render may
 * finish after the stream is gone and reaches it through a callback.
 */
#include "features/tco/live/tick.h"

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "features/tco/components/battery.h"
#include "features/tco/components/car_form_modal.h"
#include "features/tco/components/charges.h"
#include "features/tco/components/dialog.h"
#include "features/tco/components/energy_dialogs.h"
#include "features/tco/components/entry_dialogs.h"
#include "features/tco/components/intake.h"
#include "features/tco/components/journal_import.h"
#include "features/tco/components/maintenance.h"
#include "features/tco/components/odometer.h"
#include "features/tco/components/share_modal.h"
#include "features/tco/components/tyre_swap.h"
#include "features/tco/components/wizard_modal.h"
#include "features/tco/pages/main_content.h"
#include "features/tco/pages/view_opts.h"
#include "features/tco/roles.h"
#include "features/tco/scan/intake.h"
#include "features/tco/scan/staging.h"
#include "internal/base/log.h"
#include "internal/base/memory.h"
#include "internal/base/strings.h"
#include "internal/http/datastar.h"
#include "internal/i18n/localizer.h"
#include "internal/model/catalog.h"
#include "internal/model/date.h"
#include "internal/model/tyres.h"

namespace kamvoral::tco {

// Tells a vanished client from a real failure, first by the error's kind and then by its text, so
// that an error that carries the cause just in its message is recognised too.
bool isClientGone(const Error& err) {
  if (err.kind == "client_gone" || err.kind == "context_canceled" || err.kind == "deadline_exceeded") return true;
  return str::Contains(err.message, "context canceled") || str::Contains(err.message, "broken pipe") ||
         str::Contains(err.message, "connection reset");
}

// A client that leaves is routine, so it is logged at debug level and without the error text;
// other errors keep theirs.
void logRenderFailure(std::string_view msg, const Error& err) {
  if (isClientGone(err)) {
    log::Debug(std::string(msg) + ": client gone");
  } else {
    log::Error(std::string(msg), {{"error", err.message}});
  }
}

namespace {

// Everything of a tab and its stream that the main content's bytes depend on; absent when a
// context value cannot name itself.
std::optional<std::string> MainKey(const http::Context& ctx, const TabView& tab) {
  // Without a context key the result is empty, not a partial key: two contexts that render
  // differently could otherwise share one page.
  auto ctx_key = ctx.Key();
  if (!ctx_key) return std::nullopt;
  http::KeyWriter w;
  w.Add(std::string_view(*ctx_key)).Add(std::string_view(tab.profileID)).Add(std::string_view(tab.view));
  w.Add(std::string_view(tab.carID)).Add(std::string_view(tab.chart)).Add(std::string_view(tab.detailTab));
  w.Add(static_cast<std::int64_t>(tab.year)).Add(std::string_view(tab.sortField)).Add(tab.sortDesc);
  w.Add(std::string_view(tab.listSortField)).Add(tab.listSortDesc);
  // The map iterates in key order, so equal toggles give equal keys whatever order they were
  // switched in. A new field of TabView that affects the page must be added to this key, or tabs
  // that differ in it could get each other's render.
  for (const auto& [seg, on] : tab.toggles) w.Add(std::string_view(seg)).Add(on);
  const char* tz = std::getenv("TZ");
  // An unset TZ and an empty one are told apart by the flag, as local time can differ between the
  // two.
  w.Add(tz != nullptr).Add(std::string_view(tz ? tz : ""));
  return w.Str();
}

}  // namespace

PageCache::Stamp stampOfNow(db::DB& db) {
  PageCache::Stamp s;
  // The epoch is taken when the render is asked for, so renderMainContent can compare it with the
  // epoch at its end and notice a change of the database in between.
  s.epoch = db.Epoch();
  s.second = PageCache::SecondOf(model::Now()).UnixMicros() / 1'000'000;
  return s;
}

// Builds the main content patch for one tab as of the stamp: loads the vehicles, orders them for
// the list and the comparison, writes the page and wraps it as an event. Errors are returned, not
// logged; the flag in the result says whether the render may be shared.
Result<RenderShare::Rendered> renderMainContent(const TickDeps& d, const http::Context& ctx, const TabView& tab,
                                                const PageCache::Stamp& at) {
  // The render takes the stamped second as now, even if it starts later; otherwise a page kept for
  // one second could show the times of another.
  model::PinnedNow pin(model::Time::FromUnixSeconds(at.second));
  auto cars = d.queries.ListCarsWithAnalysis(tab.profileID);
  if (!cars) return Wrap("list cars", cars.error());
  pages::MainArgs a;
  a.Opts.SortField = tab.sortField;
  a.Opts.SortDesc = tab.sortDesc;
  a.Opts.Toggles = tab.toggles;
  a.Opts.ListSortField = tab.listSortField;
  a.Opts.ListSortDesc = tab.listSortDesc;
  pages::ViewOrders orders = pages::sortForView(*cars, a.Opts);
  a.View = tab.view;
  a.Cars = std::move(orders.List);
  a.CarID = tab.carID;
  a.DetailTab = tab.detailTab;
  // The insight lookup reads a.Cars, so it must come after the vehicles are moved in above.
  if (d.insights && a.View == pages::view::kFahrzeugDetail) {
    a.Insight = carInsightView(*d.insights, ctx, a.View, a.CarID, a.Cars);
  }
  a.Comparison = std::move(orders.Comparison);
  a.Chart = tab.chart;
  a.Year = tab.year;
  std::string patch;
  {
    // The writer lives in its own block so that it is gone before the size check below; until then
    // the page exists twice, as markup and as event.
    html::Writer w(64 << 10);
    if (auto st = pages::MainContent(w, ctx, a); !st) return tl::unexpected(st.error());
    patch = http::PatchElementsEvent(w.Str());
  }
  // A narrative being made anew changes when it is done, and a render during which the
  // database changed may show either state: neither is shared.
  const bool keep = !(a.Insight && a.Insight->Updating) && d.db.KnownEpoch() == at.epoch;
  // A long journal's render is tens of megabytes, gone once it is sent.
  if (patch.size() >= memory::kWorthReturning) memory::LetGo(patch.size());
  return RenderShare::Rendered{std::move(patch), keep};
}

void MainContent::Ask(const TabView& tab) {
  // Numbers the asks from 1. The number goes with the result to WriteLatest and marks the first
  // render, whose failure is treated differently.
  const std::uint64_t version = ++asked_;
  PageCache::Stamp asked = stampOfNow(d_.db);
  asked.key = MainKey(ctx_, tab);
  // The render may outlive the stream that asked: it holds copies of what it reads.
  auto render = [d = d_, ctx = ctx_, tab](const PageCache::Stamp& at) { return renderMainContent(d, ctx, tab, at); };
  // The callback holds the stream weakly and does not capture this, so a render that ends late
  // neither keeps a closed stream alive nor touches a MainContent that is gone.
  d_.renders.Ask(asked, render, [stream = stream_, version](const Result<RenderShare::Patch>& got) {
    auto s = stream.lock();
    if (!s || s->Gone()) return;
    if (!got) {
      logRenderFailure(version == 1 ? "sse: failed initial render" : "failed to render main content", got.error());
      // A stream whose first render fails has no content to show and is closed; a later failure
      // leaves the page as it was.
      if (version == 1) s->Close();
    } else {
      s->WriteLatest(version, *got);
    }
    s->Wake();
  });
}

// Returns drivetrain and category for the entry forms, both empty when the vehicle cannot be read.
// A stored drivetrain wins; an empty one is inferred from the energy totals where they are clear.
std::pair<std::string, std::string> carVehicleInfo(const Queries& q, std::string_view car_id) {
  auto a = q.GetCarWithAnalysis(car_id);
  if (!a) return {};
  std::string drivetrain = a->Car.Drivetrain;
  if (drivetrain.empty()) {
    auto elec = a->EnergyByCategory.find("electricity");
    auto fuel = a->EnergyByCategory.find("fuel");
    // Electricity 120 with fuel absent or 0 gives elektro. With fuel at 30, or without
    // electricity, the drivetrain stays empty.
    if (elec != a->EnergyByCategory.end() && elec->second > 0 &&
        (fuel == a->EnergyByCategory.end() || fuel->second == 0)) {
      drivetrain = "elektro";
    }
  }
  return {drivetrain, a->Car.Category};
}

namespace {

using model::Event;
using Render = std::function<Status(html::Writer&, const http::Context&)>;

// Bundles what the dialog handlers need during one processTick call. The members are references,
// so a Tick must not be kept past that call.
struct Tick {
  const TickDeps& d;
  const http::Context& ctx;
  http::EventStream& stream;
  const TabView& tab;

  // Renders a dialog and prepends it to body; a failure is logged under msg.
  void Send(std::string_view msg, const Render& render) {
    // The render runs before Send returns, so handlers can capture their locals by reference. A
    // failed render sends nothing, and the stream is checked after rendering because the client
    // may leave meanwhile.
    html::Writer w(16 << 10);
    if (auto st = render(w, ctx); !st) return logRenderFailure(msg, st.error());
    if (stream.Gone()) return logRenderFailure(msg, Error{"client gone", "client_gone"});
    http::PatchElements(stream, w.Str(), {"body", http::PatchMode::kPrepend});
  }

  // The tab's profile must have a role on the vehicle of every record it is shown.
  bool MayShow(std::string_view car_id) {
    if (!carRole(d.db, tab.profileID, car_id).empty()) return true;
    log::Warn("sse: no role on the record's vehicle, dialog not shown",
              {{"carID", std::string(car_id)}, {"profileID", tab.profileID}});
    return false;
  }

  // Zero when the vehicle cannot be read or has no reading, so the dialog can still open.
  std::int64_t CurrentKm(std::string_view car_id) {
    auto car = d.queries.getCar(car_id);
    return car && car->CurrentKm ? *car->CurrentKm : 0;
  }
};

void CarNew(Tick& t, const Event&) {
  t.Send("failed to render car form modal", [](html::Writer& w, const http::Context& ctx) {
    return components::CarFormModal(w, ctx, false, nullptr, nullptr);
  });
}

void CarEdit(Tick& t, const Event& e) {
  if (!t.MayShow(e.CarID)) return;
  auto car = t.d.queries.getCar(e.CarID);
  if (!car) {
    log::Error("failed to get car", {{"error", car.error().message}, {"carID", e.CarID}});
    return;
  }
  t.Send("failed to render car form modal", [&car](html::Writer& w, const http::Context& ctx) {
    return components::CarFormModal(w, ctx, false, &*car, nullptr);
  });
}

void SwapNew(Tick& t, const Event& e) {
  if (!t.MayShow(e.CarID)) return;
  std::int64_t end_km = 0;
  std::vector<model::TyreSet> sets;
  // If the analysis cannot be loaded, the dialog still opens, with 0 km and no tyre sets.
  if (auto a = t.d.queries.GetCarWithAnalysis(e.CarID)) {
    end_km = a->KmEnd;
    sets = model::DeriveTyreSets(a->Entries, end_km);
  }
  t.Send("failed to render tyre swap modal", [&](html::Writer& w, const http::Context& ctx) {
    return components::TyreSwapModal(w, ctx, e.CarID, end_km, sets);
  });
}

void EntryNew(Tick& t, const Event& e) {
  if (!t.MayShow(e.CarID)) return;
  auto [drivetrain, body] = carVehicleInfo(t.d.queries, e.CarID);
  t.Send("failed to render entry form", [&](html::Writer& w, const http::Context& ctx) {
    return components::EntryNewModal(w, ctx, drivetrain, body, e.CarID);
  });
}

// The energy fill dialog for a new fill (entry null) or the fill being edited.
void SendEnergyFill(Tick& t, const std::string& car_id, const model::Entry* entry) {
  // Loads that fail leave the lists empty and the preset at 0; the dialog opens regardless. The
  // component gets pointers to these locals, valid because Send renders before it returns.
  std::vector<model::Entry> entries;
  std::int64_t km = 0;
  if (auto a = t.d.queries.GetCarWithAnalysis(car_id)) {
    entries = std::move(a->Entries);
    km = a->KmEnd;
  }
  std::vector<model::ChargeSource> sources;
  if (auto s = t.d.queries.ListChargeSources(t.tab.profileID)) sources = std::move(*s);
  t.Send("failed to render energy fill modal", [&](html::Writer& w, const http::Context& ctx) {
    return components::EnergyFillModal(
        w, ctx, {.car_id = car_id, .entry = entry, .km_preset = km, .entries = &entries, .sources = &sources});
  });
}

void EnergyNew(Tick& t, const Event& e) {
  if (!t.MayShow(e.CarID)) return;
  SendEnergyFill(t, e.CarID, nullptr);
}

void EntryEdit(Tick& t, const Event& e) {
  auto entry = t.d.queries.GetEntry(e.EntryID);
  if (!entry) {
    log::Error("failed to get entry", {{"error", entry.error().message}, {"entryID", e.EntryID}});
    return;
  }
  // The vehicle to check comes from the stored entry, not from the event, so the check has to
  // follow the load and precede anything shown.
  if (!t.MayShow(entry->CarID)) return;
  // Fuel and electricity entries have their own dialog; passing the entry makes it an edit instead
  // of a new fill.
  if (entry->Category == "fuel" || entry->Category == "electricity") return SendEnergyFill(t, entry->CarID, &*entry);
  auto [drivetrain, body] = carVehicleInfo(t.d.queries, entry->CarID);
  t.Send("failed to render entry edit modal", [&](html::Writer& w, const http::Context& ctx) {
    return components::EntryDetailModal(w, ctx, *entry, drivetrain, body);
  });
}

void ChargeNew(Tick& t, const Event& e) {
  if (!t.MayShow(e.CarID)) return;
  t.Send("failed to render charge form modal", [&](html::Writer& w, const http::Context& ctx) {
    return components::ChargeFormModal(w, ctx, nullptr, e.CarID);
  });
}

void ChargeEdit(Tick& t, const Event& e) {
  auto charge = t.d.queries.GetRecurringCharge(e.ChargeID);
  if (!charge) {
    log::Error("failed to get recurring charge", {{"error", charge.error().message}, {"chargeID", e.ChargeID}});
    return;
  }
  if (!t.MayShow(charge->CarID)) return;
  t.Send("failed to render charge form modal", [&](html::Writer& w, const http::Context& ctx) {
    return components::ChargeFormModal(w, ctx, &*charge, charge->CarID);
  });
}

void ShareShow(Tick& t, const Event& e) {
  if (!t.MayShow(e.CarID)) return;
  auto car = t.d.queries.getCar(e.CarID);
  // An unreadable vehicle or one without an owner counts as owned by the profile default.
  const std::string owner = car && !car->OwnerProfileID.empty() ? car->OwnerProfileID : "default";
  std::vector<model::Profile> profiles;
  // Without auth, or when the listing fails, the profile list stays empty and the dialog still
  // opens.
  if (t.d.auth) {
    if (auto p = t.d.auth->ListProfiles()) profiles = std::move(*p);
  }
  auto listed = t.d.queries.ListSharesForCar(e.CarID);
  const std::vector<model::CarShare> shares = listed ? std::move(*listed) : std::vector<model::CarShare>{};
  t.Send("failed to render share modal", [&](html::Writer& w, const http::Context& ctx) {
    return components::ShareModal(w, ctx, profiles, owner, shares, e.CarID);
  });
}

void ImportShow(Tick& t, const Event& e) {
  if (!t.MayShow(e.CarID)) return;
  t.Send("failed to render import modal", [&e](html::Writer& w, const http::Context& ctx) {
    return components::ImportModal(w, ctx, e.CarID);
  });
}

void BatteryNew(Tick& t, const Event& e) {
  if (!t.MayShow(e.CarID)) return;
  t.Send("failed to render battery reading modal", [&](html::Writer& w, const http::Context& ctx) {
    return components::BatteryReadingModal(w, ctx, e.CarID);
  });
}

void WizardShow(Tick& t, const Event&) {
  // No vehicle is shown here, so there is no role check. The component already has the signature
  // of Render and is passed as it is.
  t.Send("failed to render TCO wizard modal", components::TCOWizardModal);
}

void OdometerNew(Tick& t, const Event& e) {
  if (!t.MayShow(e.CarID)) return;
  const std::int64_t km = t.CurrentKm(e.CarID);
  t.Send("failed to render odometer modal", [&](html::Writer& w, const http::Context& ctx) {
    return components::OdometerModal(w, ctx, e.CarID, km);
  });
}

void ServiceDone(Tick& t, const Event& e) {
  if (!t.MayShow(e.CarID)) return;
  const std::int64_t km = t.CurrentKm(e.CarID);
  t.Send("failed to render service-done modal", [&](html::Writer& w, const http::Context& ctx) {
    return components::ServiceDoneModal(w, ctx, e.CarID, e.Item, km);
  });
}

void IntervalNew(Tick& t, const Event& e) {
  if (!t.MayShow(e.CarID)) return;
  t.Send("failed to render service interval modal", [&](html::Writer& w, const http::Context& ctx) {
    return components::ServiceIntervalModal(w, ctx, nullptr, e.CarID);
  });
}

void IntervalEdit(Tick& t, const Event& e) {
  auto interval = t.d.queries.GetServiceInterval(e.IntervalID);
  if (!interval) {
    log::Error("failed to get service interval", {{"error", interval.error().message}, {"id", e.IntervalID}});
    return;
  }
  // As with entries and charges, the vehicle to check comes from the loaded record.
  if (!t.MayShow(interval->CarID)) return;
  t.Send("failed to render service interval modal", [&](html::Writer& w, const http::Context& ctx) {
    return components::ServiceIntervalModal(w, ctx, &*interval, interval->CarID);
  });
}

// The staged batch of an intake event as the dialog's cards; nullopt (logged under msg) when it
// cannot be loaded.
std::optional<scan::IntakeCards> IntakeBatch(Tick& t, const Event& e, std::string_view msg, std::string* kind) {
  // The lookup takes the tab's profile as well as the vehicle and the batch. kind is written just
  // on success, so callers must test the result before they use it.
  auto batch = scan::listStagedBatch(t.d.db, t.tab.profileID, e.CarID, e.BatchID);
  if (!batch) {
    logRenderFailure(msg, batch.error());
    return std::nullopt;
  }
  *kind = batch->Kind;
  return scan::buildIntakeCards(batch->Cards);
}

void IntakeOpen(Tick& t, const Event& e) {
  if (!t.MayShow(e.CarID)) return;
  std::string kind;
  auto cards = IntakeBatch(t, e, "sse: intake open load", &kind);
  if (!cards) return;
  // The scans left are read through the one connection the tick already holds.
  const std::shared_ptr<db::DB> db(std::shared_ptr<db::DB>(), &t.d.db);
  components::IntakeModalData m;
  m.CarID = e.CarID;
  m.BatchID = e.BatchID;
  m.Kind = kind;
  m.Remaining = scan::scansRemaining(t.ctx, db, t.tab.profileID);
  m.Uploaded = cards->Ready;
  // Counted before the cards are moved out on the next line, as the source's size cannot be relied
  // on afterwards.
  m.Total = static_cast<int64_t>(cards->Cards.size());
  m.Cards = std::move(cards->Cards);
  t.Send("sse: intake open patch failed",
         [&m](html::Writer& w, const http::Context& ctx) { return components::IntakeModal(w, ctx, m); });
}

// Re-renders the rail and the footer of the open intake dialog in place; its header, editor and
// signals stay as they are.
void IntakeCard(Tick& t, const Event& e) {
  if (!t.MayShow(e.CarID)) return;
  std::string kind;
  auto cards = IntakeBatch(t, e, "sse: intake card load", &kind);
  // An empty batch leaves the open dialog untouched.
  if (!cards || cards->Cards.empty()) return;
  const auto patch = [&t](std::string_view msg, std::string_view selector, const Render& render) {
    html::Writer w(16 << 10);
    if (auto st = render(w, t.ctx); !st) return logRenderFailure(msg, st.error());
    if (t.stream.Gone()) return logRenderFailure(msg, Error{"client gone", "client_gone"});
    http::PatchElements(t.stream, w.Str(), {std::string(selector), http::PatchMode::kOuter});
  };
  // Rail and footer go out as two patches; if the rail fails to render, the footer is still tried.
  patch("sse: intake rail patch failed", "#intake-rail", [&cards](html::Writer& w, const http::Context& ctx) {
    return components::IntakeRail(w, ctx, cards->Cards);
  });
  const components::IntakeFooterData f{e.CarID, e.BatchID, kind, cards->Ready,
                                       static_cast<int64_t>(cards->Cards.size())};
  patch("sse: intake footer patch failed", "#intake-footer",
        [&f](html::Writer& w, const http::Context& ctx) { return components::IntakeFooter(w, ctx, f); });
}

// A refused save of this tab: its text goes into the error line of the open dialog.
void SaveRefused(Tick& t, const Event& e) {
  html::Writer w(1 << 10);
  if (auto st = components::SaveRefusal(w, t.ctx, e.Item, e.Details); !st) return logRenderFailure("sse: refusal patch failed", st.error());
  if (t.stream.Gone()) return logRenderFailure("sse: refusal patch failed", Error{"client gone", "client_gone"});
  http::PatchElements(t.stream, w.Str(), {std::string(components::kSaveRefusalSelector), http::PatchMode::kOuter});
}

// The dialog events and what each opens; every other event marks the main content dirty.
using DialogFn = void (*)(Tick&, const Event&);
// Built once, on the first call. To add a dialog, write a handler and enter its event type here; a
// type missing from the table causes a page render instead.
const std::vector<std::pair<std::string_view, DialogFn>>& DialogTable() {
  static const std::vector<std::pair<std::string_view, DialogFn>> table{
      {"ui.car.new", CarNew},
      {"ui.car.edit", CarEdit},
      {"ui.swap.new", SwapNew},
      {"ui.entry.new", EntryNew},
      {"ui.energy.new", EnergyNew},
      {"ui.entry.edit", EntryEdit},
      {"ui.entry.detail", EntryEdit},
      {"ui.charge.new", ChargeNew},
      {"ui.charge.edit", ChargeEdit},
      {"ui.share.show", ShareShow},
      {"ui.import.show", ImportShow},
      {"ui.battery.new", BatteryNew},
      {"ui.wizard.show", WizardShow},
      {"ui.odometer.new", OdometerNew},
      {"ui.service.done", ServiceDone},
      {"ui.interval.new", IntervalNew},
      {"ui.interval.edit", IntervalEdit},
      {"ui.intake.open", IntakeOpen},
      {"ui.intake.card", IntakeCard},
      {components::kSaveRefusedEvent, SaveRefused},
  };
  return table;
}

}  // namespace

// Handles what has queued up for one stream. Returns false as soon as the channel is found closed,
// and true otherwise, whether or not there was anything to do.
bool processTick(const TickDeps& d, const http::Context& ctx, http::EventStream& stream, const TabView& tab,
                 eventbus::Channel& ch, MainContent& main) {
  std::vector<Event> events;
  for (;;) {
    Event e;
    auto r = ch.TryReceive(e);
    if (r == eventbus::Channel::Recv::Closed) return false;
    if (r == eventbus::Channel::Recv::Empty) break;
    events.push_back(std::move(e));
  }
  if (events.empty()) return true;
  Tick t{d, ctx, stream, tab};
  bool dirty = false;
  for (const Event& e : events) {
    log::Debug("sse: processing event", {{"type", e.Type}});
    DialogFn fn = nullptr;
    for (const auto& [type, f] : DialogTable()) {
      if (type == e.Type) fn = f;
    }
    if (fn) {
      fn(t, e);
    } else {
      dirty = true;
    }
  }
  // Asked once, after the loop: two data events and one ui.car.new in the queue give one dialog
  // and one render request. A tick with dialog events alone asks for no render.
  if (dirty) main.Ask(tab);
  return true;
}

}  // namespace kamvoral::tco
