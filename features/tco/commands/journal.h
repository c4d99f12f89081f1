// What every writer of journal entries shares: the kind of an entry from the words a dialog or
// a scan sends, the invoice lines of an entry, and the service tags built from the ticked
// catalogue items. The single-entry commands, the invoice batch, the tyre swap and the service
// completion all go through these three functions.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/json/decode.h"
#include "internal/model/records.h"

namespace kamvoral::tco {

// The catalogue items ticked in a dialog: key → ticked. Read from a JSON object whose values are
// booleans (null counts as not ticked); any other value refuses the request.
struct TickedSet {
  std::map<std::string, bool, std::less<>> keys;
  bool Ticked(std::string_view key) const;
};
Status DecodeValue(const json::Doc& v, const json::Path& at, TickedSet& out);

// One invoice line as a request carries it.
struct PositionSignal {
  std::string description;
  double amount = 0;
  std::string kind;
  std::vector<std::string> catalog_items;
  std::string reason;
};
void DecodeFields(json::Object& o, PositionSignal& p);
std::vector<model::EntryPosition> ToPositions(const std::vector<PositionSignal>& in);

// The kind of an entry. A non-empty art is the kind as sent (the words only type knows are
// refused there); with an empty art, type is mapped (energy: electricity for the unit "kWh",
// fuel otherwise). Only the nine entry kinds, fuel and electricity are accepted. The kind tires
// ticks "tires". Returns the kind and whether it is accepted.
std::pair<std::string, bool> resolveEntryKind(std::string_view art, std::string_view type, std::string_view unit,
                                              TickedSet& ticked);

// The invoice lines: a non-empty list as it is, otherwise the lines decoded from the JSON text
// (empty, "[]", "null" and text that does not decode give none).
std::vector<model::EntryPosition> resolvePositions(const std::vector<model::EntryPosition>& list,
                                                   std::string_view positions_json);

// One tag per ticked catalogue item, in catalogue order, all with the one reason; the tires tag
// carries the tyre set, DOT and tread, the seasonal_swap tag the mounted set. The JSON text of
// the tags, or nothing (NULL) when no catalogue item is ticked.
std::optional<std::string> buildServiceTags(const TickedSet& ticked, std::string_view reason,
                                            std::string_view tyre_set, std::string_view tyre_dot,
                                            std::string_view mounted, double tread_mm);

// Adds the catalogue keys of the lines to the ticked set.
void tickPositionItems(TickedSet& ticked, const std::vector<model::EntryPosition>& positions);
// The reason of the first line that has one, else empty.
std::string firstPositionReason(const std::vector<model::EntryPosition>& positions);

// The JSON text of the lines, or nothing (NULL) when there are none.
std::optional<std::string> positionsColumn(const std::vector<model::EntryPosition>& positions);

// The known catalogue keys of a booklet record's text: split at commas, blanks, tabs and line
// breaks, trimmed and lowered; repeats dropped, the order of the text kept.
std::vector<std::string> parseCatalogItemsCSV(std::string_view text);

}  // namespace kamvoral::tco
