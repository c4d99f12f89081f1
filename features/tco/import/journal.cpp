/*
 * Finds the journal's columns by heading words or by position, then turns records into checked
 * rows. MapAndValidate walks the table and calls mapRow for each record that is not blank, which
 * gives either one row or the first error found in that record. Errors are collected, so one bad
 * record does not hide the rest.
 */
#include "features/tco/import/journal.h"

#include <algorithm>
#include <array>
#include <string_view>

#include <fmt/format.h>

#include "features/tco/import/values.h"
#include "internal/base/strings.h"

namespace kamvoral::tco::import {

namespace {

bool ContainsAny(std::string_view text, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return str::Contains(text, w); });
}

// The trimmed cell where the record holds it; one cell may stand for several fields.
std::string_view Cell(const std::vector<std::string>& cells, int index) {
  // A missing column and a short record both read as an empty cell, which mapRow then reports as a
  // missing field.
  if (index < 0 || static_cast<size_t>(index) >= cells.size()) return {};
  return str::TrimSpace(cells[static_cast<size_t>(index)]);
}

// Also true for a record with no cells at all.
bool AllBlank(const std::vector<std::string>& cells) {
  return std::all_of(cells.begin(), cells.end(), [](const std::string& c) { return str::TrimSpace(c).empty(); });
}

}  // namespace

ColumnMapping AutoDetectColumns(const std::vector<std::string>& header) {
  ColumnMapping m;
  for (size_t i = 0; i < header.size(); ++i) {
    // The words below are in lower case, so the heading has to be folded before the search.
    const std::string cell = str::FoldLower(str::TrimSpace(header[i]));
    const int idx = static_cast<int>(i);
    if (m.DateCol < 0 && ContainsAny(cell, {"datum", "date"})) m.DateCol = idx;
    if (m.DescriptionCol < 0 && ContainsAny(cell, {"beschreibung", "description", "desc"})) m.DescriptionCol = idx;
    if (m.TypeCol < 0 && ContainsAny(cell, {"typ", "type", "art"})) m.TypeCol = idx;
    if (m.AmountCol < 0 && ContainsAny(cell, {"betrag", "amount", "preis", "price"})) m.AmountCol = idx;
    if (m.KmCol < 0 && ContainsAny(cell, {"km", "kilometer", "mileage"})) m.KmCol = idx;
  }
  return m;
}

ColumnMapping positionalMapping(int n) {
  if (n >= 5) return {0, 1, 2, 3, 4};
  if (n == 4) return {0, 1, -1, 2, 3};
  // For n = 3, last is 2 and both amount and km land on column 2. For n = 0, last is -1, so all
  // but the date become -1.
  const int last = n - 1;
  return {0, std::min(1, last), -1, std::min(2, last), std::min(3, last)};
}

Result<ImportRow> mapRow(const std::vector<std::string>& cells, const ColumnMapping& m) {
  // These views point into cells and are copied into the row only at the end.
  const std::string_view date = Cell(cells, m.DateCol), description = Cell(cells, m.DescriptionCol);
  const std::string_view amount = Cell(cells, m.AmountCol), km = Cell(cells, m.KmCol);
  std::string_view type = Cell(cells, m.TypeCol);
  // Missing fields are looked for before any value is parsed, so a record with a bad date and no
  // amount reports "Betrag fehlt".
  if (date.empty()) return Fail("Datum fehlt");
  if (description.empty()) return Fail("Beschreibung fehlt");
  // The type is the one optional field; the default still passes through normalizeEntryType like a
  // typed value.
  if (type.empty()) type = "other";
  if (amount.empty()) return Fail("Betrag fehlt");
  if (km.empty()) return Fail("km fehlt");

  ImportRow row;
  auto d = parseDate(date);
  if (!d) return Fail(fmt::format("ungültiges Datum '{}'", str::Clip(date)));
  auto t = normalizeEntryType(type);
  if (!t) return Fail(fmt::format("unbekannter Typ '{}'", str::Clip(type)));
  auto a = parseAmount(amount);
  if (!a) return Fail(fmt::format("ungültiger Betrag '{}'", str::Clip(amount)));
  auto k = parseKm(km);
  if (!k) return Fail(fmt::format("ungültige km '{}'", str::Clip(km)));
  row.Date = std::move(*d);
  row.Description = std::string(description);
  row.Type = std::move(*t);
  row.Amount = *a;
  row.Km = *k;
  return row;
}

JournalMapResult MapAndValidate(const Records& records, const ColumnMapping& m, bool has_header) {
  JournalMapResult out;
  // The index runs over all records, header and blanks included, so the record at index 3 is
  // reported as "Zeile 4".
  for (size_t i = has_header ? 1 : 0; i < records.size(); ++i) {
    if (AllBlank(records[i])) continue;
    auto row = mapRow(records[i], m);
    if (row) {
      out.Rows.push_back(std::move(*row));
    } else {
      out.Errors.push_back(fmt::format("Zeile {}: {}", i + 1, row.error().message));
    }
  }
  return out;
}

}  // namespace kamvoral::tco::import
