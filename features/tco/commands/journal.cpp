/*
 * Turns the words, ticks and invoice lines of a request into the values a journal entry stores.
 * The TickedSet is the shared state: it is decoded from the request, then resolveEntryKind and
 * tickPositionItems add keys to it, and buildServiceTags reads it. Both must therefore run before
 * the tags are built, or their items are missing from them. Nothing here touches the database.
 */
#include "features/tco/commands/journal.h"

#include "internal/model/catalog.h"
#include "internal/model/json.h"
#include "internal/model/vocab.h"

namespace kamvoral::tco {

// A missing key and a key stored as false both read as not ticked. The lookup uses find because
// operator[] would insert the key.
bool TickedSet::Ticked(std::string_view key) const {
  auto it = keys.find(key);
  return it != keys.end() && it->second;
}

Status DecodeValue(const json::Doc& v, const json::Path& at, TickedSet& out) {
  if (v.is_null()) return Ok();
  if (!v.is_object()) return json::TypeMismatch(v, at, "object");
  // Filled apart from out, so a bad value halfway leaves out as it was. On success the old keys
  // are replaced, not merged; a null document changes nothing.
  TickedSet set;
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (it.value().is_null()) {
      set.keys[it.key()] = false;
      continue;
    }
    if (!it.value().is_boolean()) return json::TypeMismatch(it.value(), at.Key(it.key()), "boolean");
    set.keys[it.key()] = it.value().get<bool>();
  }
  out = std::move(set);
  return Ok();
}

void DecodeFields(json::Object& o, PositionSignal& p) {
  o.Field("description", p.description)
      .Field("amount", p.amount)
      .Field("kind", p.kind)
      .Field("catalog_items", p.catalog_items)
      .Field("reason", p.reason);
}

std::vector<model::EntryPosition> ToPositions(const std::vector<PositionSignal>& in) {
  std::vector<model::EntryPosition> out;
  out.reserve(in.size());
  // The values are matched by position, so their order must follow the members of EntryPosition;
  // swapping two of the texts would still compile.
  for (const auto& p : in) out.push_back({p.description, p.amount, p.kind, p.catalog_items, p.reason});
  return out;
}

// A type without a mapping gives an empty kind, while an unknown art comes back as sent with
// false, so the caller can still see the refused word.
std::pair<std::string, bool> resolveEntryKind(std::string_view art, std::string_view type, std::string_view unit,
                                              TickedSet& ticked) {
  namespace cat = model::category;
  std::string kind;
  if (!art.empty()) {
    kind = art;
  } else if (type == "buy" || type == "sell" || type == "upgrade") {
    kind = type;
  } else if (type == "asset" || type == "other") {
    kind = cat::kOther;
  } else if (type == "energy") {
    kind = unit == model::unit::kKWh ? cat::kElectricity : cat::kFuel;
  } else if (type == "repair" || type == "service") {
    kind = cat::kWerkstatt;
  } else {
    return {"", false};
  }
  bool known = false;
  for (std::string_view k : cat::kAll) known = known || k == kind;
  if (!known) return {kind, false};
  // Reached only for an accepted kind, so a refusal leaves the ticks alone. No type maps to tires;
  // it has to come in as art.
  if (kind == cat::kTires) ticked.keys[std::string(model::item::kTires)] = true;
  return {kind, true};
}

std::vector<model::EntryPosition> resolvePositions(const std::vector<model::EntryPosition>& list,
                                                   std::string_view positions_json) {
  // A non-empty list wins, and the JSON text is then not even read.
  if (!list.empty()) return list;
  if (positions_json.empty() || positions_json == "[]" || positions_json == "null") return {};
  return model::PositionsFromJSON(positions_json);
}

std::optional<std::string> buildServiceTags(const TickedSet& ticked, std::string_view reason,
                                            std::string_view tyre_set, std::string_view tyre_dot,
                                            std::string_view mounted, double tread_mm) {
  if (ticked.keys.empty()) return std::nullopt;
  std::vector<model::ServiceItemTag> tags;
  // Walking the catalogue instead of the set fixes the order of the tags and passes over ticked
  // keys that the catalogue lacks.
  for (const auto& item : model::Catalog()) {
    if (!ticked.Ticked(item.Key)) continue;
    model::ServiceItemTag tag;
    tag.Item = item.Key;
    tag.Reason = reason;
    if (item.Key == model::item::kTires) {
      tag.Set = tyre_set;
      tag.DOT = tyre_dot;
      tag.TreadMm = tread_mm;
    }
    if (item.Key == model::item::kSeasonalSwap) tag.Mounted = mounted;
    tags.push_back(std::move(tag));
  }
  // A set can hold keys and still give no tag: {"tires": false} gets past the first check and ends
  // here.
  if (tags.empty()) return std::nullopt;
  return model::ServiceItemsToJSON(tags);
}

void tickPositionItems(TickedSet& ticked, const std::vector<model::EntryPosition>& positions) {
  for (const auto& p : positions) {
    // Lines only ever add ticks: a key the dialog sent as false becomes true when a line names it.
    for (const auto& key : p.CatalogItems) ticked.keys[key] = true;
  }
}

std::string firstPositionReason(const std::vector<model::EntryPosition>& positions) {
  for (const auto& p : positions) {
    if (!p.Reason.empty()) return p.Reason;
  }
  return "";
}

std::optional<std::string> positionsColumn(const std::vector<model::EntryPosition>& positions) {
  if (positions.empty()) return std::nullopt;
  return model::PositionsToJSON(positions);
}

}  // namespace kamvoral::tco
