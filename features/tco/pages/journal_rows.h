// The body rows of a vehicle's journal and energy tables: one row per journal entry, per energy
// fill, and per stretch of kilometres no fill covers; and the coloured category badge. The rows
// always carry their edit action; the page hides it for a vehicle the viewer may only read.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/result.h"
#include "internal/html/writer.h"
#include "internal/http/context.h"
#include "internal/model/records.h"

namespace kamvoral::tco::pages {

// The badge tone of a category: buy, sell, energy (fuel, electricity), repair (tires),
// upgrade, or service for everything else.
std::string_view artBadgeTone(std::string_view category);
// <span class="badge" data-cat="TONE">label</span>
Status ArtBadge(html::Writer& w, const http::Context& ctx, std::string_view category);

// "45 L" (quantity without decimals, halves to even) or "—" without a quantity.
std::string FillQtyText(const model::Entry& e);
// "1.85/L" or "—" without a quantity.
std::string FillUnitPriceText(const model::Entry& e);
// The eye link that opens a stored document in a new browser tab.
void assetViewLink(html::Writer& w, const http::Context& ctx, std::string_view href);

// Journal row: date, km, description with line-item badge and invoice link, kind, amount, edit.
Status EntryRow(html::Writer& w, const http::Context& ctx, const model::Entry& e);
// Energy row of a fill: date, km, quantity, unit price, amount, description, edit.
Status FillRow(html::Writer& w, const http::Context& ctx, const model::Entry& e);
// Energy row of an uncovered stretch: its dates, kilometres and estimated cost; no action.
Status GapRow(html::Writer& w, const http::Context& ctx, const model::EnergyGap& g);

}  // namespace kamvoral::tco::pages
