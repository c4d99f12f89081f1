/*
 * Converts the list records to compact JSON text and back. Writing builds an ordered_json array,
 * which keeps keys in the order they are set, and ends in Dump. Reading goes through Parse and,
 * for lists of records, ReadList, which hands each member of each object to a lambda that picks
 * the field by key. The Read helpers assign only when the JSON type fits, and that is what keeps a
 * bad value from spoiling its record.
 */
#include "internal/model/json.h"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "internal/base/strings.h"

namespace kamvoral::model {

namespace {

using ordered_json = nlohmann::ordered_json;
using json = nlohmann::json;

// Whole amounts are written without a fraction ("300", not "300.0").
ordered_json Number(double v) {
  // The bound lies just below 2^53 (about 9.007e15), where a double still holds every whole number
  // exactly and the cast cannot overflow. So 300.0 becomes 300, while 120.5 stays a double.
  if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 9.0e15) {
    return static_cast<std::int64_t>(v);
  }
  return v;  // NaN and infinities become null
}

std::string Dump(const ordered_json& j) {
  // Invalid UTF-8 in user text is replaced, never allowed to throw.
  return j.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

// The JSON value, or a discarded value when the text is not JSON.
json Parse(std::string_view text) {
  if (str::Trim(text).empty()) return json(json::value_t::discarded);
  // With exceptions off, a syntax error yields a discarded value, which callers test for before
  // use.
  return json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
}

void ReadString(const json& v, std::string& out) {
  if (v.is_string()) out = v.get<std::string>();
}

void ReadNumber(const json& v, double& out) {
  // A number in quotes is not converted: "12" leaves the field as it was.
  if (v.is_number()) out = v.get<double>();
}

void ReadStrings(const json& v, std::vector<std::string>& out) {
  if (!v.is_array()) return;
  // Cleared only once the value is known to be an array, so a wrong type keeps the old content and
  // a second array replaces the first instead of adding to it.
  out.clear();
  for (const auto& s : v) {
    if (s.is_string()) out.push_back(s.get<std::string>());
  }
}

// Calls fn(key, value) for each member; keys compared case-insensitively by the callers.
template <class Fn>
void Members(const json& obj, Fn fn) {
  for (auto it = obj.begin(); it != obj.end(); ++it) fn(it.key(), it.value());
}

template <class T, class ReadFn>
std::vector<T> ReadList(std::string_view text, ReadFn read) {
  std::vector<T> out;
  json j = Parse(text);
  if (j.is_discarded() || !j.is_array()) return out;
  for (const auto& el : j) {
    if (!el.is_object()) continue;
    T item;
    // Keys differing only in case are separate members, visited in byte order with capitals first.
    // From {"Amount":1,"amount":2} the field ends up as 2. Keys the lambda does not know are
    // ignored.
    Members(el, [&](const std::string& key, const json& v) { read(item, key, v); });
    out.push_back(std::move(item));
  }
  return out;
}

bool Is(const std::string& key, std::string_view name) { return str::EqualsFold(key, name); }

}  // namespace

std::string PositionsToJSON(const std::vector<EntryPosition>& positions) {
  // Starting from an explicit array makes an empty list "[]"; a default-constructed value would be
  // written as "null".
  ordered_json arr = ordered_json::array();
  for (const auto& p : positions) {
    ordered_json o = ordered_json::object();
    o["description"] = p.Description;
    o["amount"] = Number(p.Amount);
    // Omitting an empty field loses nothing, since the reader starts from a default record in
    // which it is empty too.
    if (!p.Kind.empty()) o["kind"] = p.Kind;
    if (!p.CatalogItems.empty()) o["catalog_items"] = p.CatalogItems;
    if (!p.Reason.empty()) o["reason"] = p.Reason;
    arr.push_back(std::move(o));
  }
  return Dump(arr);
}

std::vector<EntryPosition> PositionsFromJSON(std::string_view text) {
  return ReadList<EntryPosition>(text, [](EntryPosition& p, const std::string& key, const json& v) {
    if (Is(key, "description")) ReadString(v, p.Description);
    else if (Is(key, "amount")) ReadNumber(v, p.Amount);
    else if (Is(key, "kind")) ReadString(v, p.Kind);
    else if (Is(key, "catalog_items")) ReadStrings(v, p.CatalogItems);
    else if (Is(key, "reason")) ReadString(v, p.Reason);
  });
}

std::string ServiceItemsToJSON(const std::vector<ServiceItemTag>& tags) {
  ordered_json arr = ordered_json::array();
  for (const auto& t : tags) {
    ordered_json o = ordered_json::object();
    o["item"] = t.Item;
    if (!t.Reason.empty()) o["reason"] = t.Reason;
    if (!t.Set.empty()) o["set"] = t.Set;
    if (!t.Mounted.empty()) o["mounted"] = t.Mounted;
    if (!t.DOT.empty()) o["dot"] = t.DOT;
    // 0 is also the default on reading, so a measured depth of 0 and no measurement are the same
    // here.
    if (t.TreadMm != 0) o["tread_mm"] = Number(t.TreadMm);
    if (!t.Notes.empty()) o["notes"] = t.Notes;
    arr.push_back(std::move(o));
  }
  return Dump(arr);
}

std::vector<ServiceItemTag> ServiceItemsFromJSON(std::string_view text) {
  return ReadList<ServiceItemTag>(text, [](ServiceItemTag& t, const std::string& key, const json& v) {
    if (Is(key, "item")) ReadString(v, t.Item);
    else if (Is(key, "reason")) ReadString(v, t.Reason);
    else if (Is(key, "set")) ReadString(v, t.Set);
    else if (Is(key, "mounted")) ReadString(v, t.Mounted);
    else if (Is(key, "dot")) ReadString(v, t.DOT);
    else if (Is(key, "tread_mm")) ReadNumber(v, t.TreadMm);
    else if (Is(key, "notes")) ReadString(v, t.Notes);
  });
}

std::string StringListToJSON(const std::vector<std::string>& items) {
  ordered_json arr = ordered_json::array();
  for (const auto& s : items) arr.push_back(s);
  return Dump(arr);
}

std::vector<std::string> StringListFromJSON(std::string_view text) {
  std::vector<std::string> out;
  json j = Parse(text);
  // ReadStrings itself turns away valid JSON that is not an array, which leaves the list empty.
  if (!j.is_discarded()) ReadStrings(j, out);
  return out;
}

}  // namespace kamvoral::model
