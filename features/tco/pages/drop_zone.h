// Dropping files onto a tab of the vehicle page. While files are dragged over a panel one
// boolean browser signal of that panel is true and an overlay covers it; the overlay's targets
// hand the dropped files to the intake script (window.__intakeStart), which stages and scans
// them. Everything here is written only for viewers who may edit the vehicle.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "internal/ai/provider.h"
#include "internal/html/writer.h"
#include "internal/http/context.h"

namespace kamvoral::tco::pages {

// The car id as it stands in the name of a browser signal: letters, digits and "_" are kept, any
// other byte becomes "_", so that an id such as "9-5" still gives one plain name ($ocr_9_5) and
// not an expression ($ocr_9 - 5).
std::string signalCarId(std::string_view car_id);

// The drag signal of the journal and service booklet tabs: journalDrag_<car id>.
std::string journalDragSignals(std::string_view car_id);                         // {"journalDrag_<id>":false}
std::string journalDragSet(std::string_view car_id, std::string_view value);      // $journalDrag_<id> = value
std::string journalDragLeave(std::string_view car_id);  // if (!el.contains(evt.relatedTarget)) $journalDrag_<id> = false

// The drag signal of the energy tab: energyDrag_<car id>.
std::string energyDragSignals(std::string_view car_id);
std::string energyDragSet(std::string_view car_id, std::string_view value);
std::string energyDragLeave(std::string_view car_id);

enum class DragFamily { Journal, Energy };

// The five attributes of a panel's <section> that keep its drag signal true while files are
// dragged over it, each with a leading blank: data-signals, data-on:dragenter__prevent,
// data-on:dragover__prevent, data-on:dragleave, data-on:drop__prevent.
void dropZoneHostAttrs(html::Writer& w, DragFamily family, std::string_view car_id);

using DropTargets = std::function<void(html::Writer&)>;

// The document overlay, shown while the journal drag signal is true: the scans left this month
// and the targets when the AI is on and a key is stored; otherwise why scanning is unavailable,
// without targets.
void dropOverlay(html::Writer& w, const http::Context& ctx, std::string_view car_id, const ai::State& ai,
                 const DropTargets& targets);

// The drop targets that open the intake of invoices and of service booklet pages.
void dzTargetInvoice(html::Writer& w, const http::Context& ctx, std::string_view car_id);
void dzTargetBooklet(html::Writer& w, const http::Context& ctx, std::string_view car_id);
// The drop expression of a target: hide the overlay, then start the intake of the kind.
std::string intakeDrop(std::string_view car_id, std::string_view kind);

// <span id="intake-i18n" hidden data-empty=… data-too-many=…>: the intake script's alerts.
void journalIntakeI18n(html::Writer& w, const http::Context& ctx);

}  // namespace kamvoral::tco::pages
