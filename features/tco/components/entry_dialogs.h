// The manual journal-entry dialogs: the core fields with the kind options, the service tag
// block, the positions editor, and the new-entry and entry-detail dialogs built from them.
// Entries of the energy kinds are edited in the energy fill dialog instead.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/html/writer.h"
#include "internal/http/context.h"
#include "internal/model/catalog.h"
#include "internal/model/records.h"

namespace kamvoral::tco::components {

// Date, odometer, description, kind, amount and the proceeds flag, bound to the dialog's
// signals.
void entryCoreFields(html::Writer& w, const http::Context& ctx);
// The nine entry kinds as options, none marked selected.
void artOptions(html::Writer& w, const http::Context& ctx);

// One group of catalogue items offered in the tag block.
struct catalogGroup {
  std::string Group;
  std::vector<model::CatalogItem> Items;
};

// The catalogue items offered for a vehicle, grouped: the class is moto for the body style
// "motorcycle" and car otherwise; groups in the order of their first items.
std::vector<catalogGroup> catalogGroupsFor(std::string_view drivetrain, std::string_view body_style);

// The checkboxes of the catalogue items by group, the reason, the tyre fields and the mounted
// set; shown for the kinds werkstatt and tires only.
void serviceTagBlock(html::Writer& w, const http::Context& ctx, std::string_view drivetrain,
                     std::string_view body_style);

// The suggestion list "tyre-set-presets": Sommer, Winter, Ganzjahr, Spike (translated), Offroad,
// Track.
void tyreSetPresetsDatalist(html::Writer& w, const http::Context& ctx);

// {"descPlaceholder":…,"kinds":[{"v":…,"l":…},…],"removeTitle":…} in the context's language.
std::string positionEditorI18nJSON(const http::Context& ctx);
// The line-item table with its hidden stores and the script that keeps positions_json in step.
void positionsEditor(html::Writer& w, const http::Context& ctx);

// The signals of a new entry, and those of a stored entry: the thirteen values the dialog shows
// plus, as null, the other keys the entry commands read, so nothing left in the page by another
// dialog (a scan review, an energy fill) travels with the save.
std::string newEntrySignals();
std::string entryStoreData(const model::Entry& entry);

// <dialog id="entry-new-modal">: a new entry of the vehicle, saved with POST.
Status EntryNewModal(html::Writer& w, const http::Context& ctx, std::string_view drivetrain,
                     std::string_view body_style, std::string_view car_id);
// <dialog id="entry-detail-modal">: the stored entry, saved with PUT or deleted.
Status EntryDetailModal(html::Writer& w, const http::Context& ctx, const model::Entry& entry,
                        std::string_view drivetrain, std::string_view body_style);

}  // namespace kamvoral::tco::components
