/*
 * Works out the columns of a fuel or charging log and turns its records into checked rows. A
 * mapping comes either from the heading words here or from elsewhere, in which case
 * normalizeTankbuchMapping and demoteAmountIfUnitPrice bring it into the form the importer
 * expects. MapAndValidateTankbuch then settles date, quantity, unit and amount in that order,
 * because the unit is read from the quantity cell and a derived amount needs the quantity. A
 * record that fails leaves one message and no row.
 */
#include "features/tco/import/tankbuch.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include <fmt/format.h>

#include "features/tco/import/values.h"
#include "internal/base/strings.h"

namespace kamvoral::tco::import {

namespace {

bool ContainsAny(std::string_view text, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return str::Contains(text, w); });
}

std::string Lower(std::string_view s) { return str::FoldLower(str::TrimSpace(s)); }

// The trimmed cell where the record holds it; one cell may stand for several fields.
std::string_view Cell(const std::vector<std::string>& cells, std::int64_t index) {
  if (index < 0 || static_cast<std::uint64_t>(index) >= cells.size()) return {};
  return str::TrimSpace(cells[static_cast<size_t>(index)]);
}

}  // namespace

TankbuchColumnMapping TankbuchColumnMapping::Unassigned() {
  TankbuchColumnMapping m;
  // Zero is a real column, so "no column" has to be set explicitly in each of the seven.
  m.DateCol = m.OdometerCol = m.QuantityCol = m.PricePerUnitCol = m.AmountCol = m.DescriptionCol = m.DistanceCol = -1;
  return m;
}

// The category is always derived from the unit, so the two cannot disagree afterwards: "kWh" with
// "fuel" becomes electricity. A unit that is empty or unknown counts as litres.
void normalizeTankbuchMapping(TankbuchColumnMapping& m) {
  m.Unit = std::string(Lower(m.Unit) == "kwh" ? kUnitKWh : kUnitLitre);
  m.Category = std::string(m.Unit == kUnitKWh ? kCategoryElectricity : kCategoryFuel);
  m.Confidence = std::clamp(m.Confidence, 0.0, 1.0);
  // std::clamp lets NaN through, so it is still there to be caught after the clamp.
  if (std::isnan(m.Confidence)) m.Confidence = 0;
}

void demoteAmountIfUnitPrice(TankbuchColumnMapping& m, const std::vector<std::string>& header) {
  // Without a quantity column a unit price could not be turned into an amount, so the mapping is
  // then left alone.
  if (m.AmountCol < 0 || static_cast<std::uint64_t>(m.AmountCol) >= header.size() || m.QuantityCol < 0) return;
  const std::string cell = Lower(header[static_cast<size_t>(m.AmountCol)]);
  // Words for a total are tested first, so "Gesamtpreis" stays the amount although it also
  // contains "preis".
  if (ContainsAny(cell, {"gesamt", "betrag", "kosten", "total", "summe", "amount"})) return;
  if (!ContainsAny(cell, {"preis", "price"})) return;
  // A unit price column that is already set is kept; the amount column is given up in both cases.
  if (m.PricePerUnitCol < 0) m.PricePerUnitCol = m.AmountCol;
  m.AmountCol = -1;
}

TankbuchColumnMapping autoDetectTankbuchHeuristic(const Records& rows) {
  TankbuchColumnMapping m = TankbuchColumnMapping::Unassigned();
  m.Unit = kUnitLitre;
  m.Category = kCategoryFuel;
  m.HasHeader = true;
  m.Confidence = 0.5;
  if (rows.empty()) return m;
  const std::vector<std::string>& header = rows.front();

  // Ties a mapping column, as a pointer to member, to the heading words that claim it.
  struct Rule {
    std::int64_t TankbuchColumnMapping::*column;
    std::initializer_list<std::string_view> words;
    std::string_view whole;  // a text that matches only as the whole cell
  };
  // The order decides between rules that match the same heading. "Preis/Liter" contains "liter"
  // too, so the unit price has to stand before the quantity.
  const Rule rules[] = {
      {&TankbuchColumnMapping::DateCol, {"datum", "date"}, ""},
      {&TankbuchColumnMapping::DistanceCol, {"strecke", "reichweite", "distance", "seit"}, ""},
      {&TankbuchColumnMapping::OdometerCol, {"stand", "odo", "kilometerstand", "mileage"}, "km"},
      {&TankbuchColumnMapping::PricePerUnitCol, {"/l", "/kwh", "preis/", "pro liter", "kraftstoffpreis", "price/"}, ""},
      {&TankbuchColumnMapping::QuantityCol, {"menge", "liter", "volumen", "quantity", "kwh", "getankt"}, "l"},
      {&TankbuchColumnMapping::AmountCol, {"gesamt", "betrag", "kosten", "total", "amount", "summe"}, ""},
      {&TankbuchColumnMapping::DescriptionCol, {"tankstelle", "station", "bemerkung", "note", "ort"}, ""},
  };
  bool electric = false;
  for (size_t i = 0; i < header.size(); ++i) {
    const std::string cell = Lower(header[i]);
    for (const Rule& r : rules) {
      // A column keeps its first heading; a later cell passes over that rule and can still match
      // one further down.
      if (m.*r.column >= 0) continue;
      // The test for an empty whole matters for blank headings, which would otherwise equal "" and
      // claim the date column. "l" and "km" count only as the full cell, since a single letter
      // occurs in many words.
      if (!ContainsAny(cell, r.words) && (r.whole.empty() || cell != r.whole)) continue;
      m.*r.column = static_cast<std::int64_t>(i);
      // Only the quantity heading decides the unit; a price heading such as "CHF/kWh" does not.
      if (r.column == &TankbuchColumnMapping::QuantityCol && str::Contains(cell, "kwh")) electric = true;
      // One heading fills one field at most, unlike in the journal's AutoDetectColumns.
      break;
    }
  }
  if (electric) {
    m.Unit = kUnitKWh;
    m.Category = kCategoryElectricity;
  }
  demoteAmountIfUnitPrice(m, header);
  return m;
}

// "30 kWh" gives kWh and "42,5 L" gives litres, while a bare "42.5" gives nothing and leaves the
// choice to the mapping.
std::optional<std::string> unitFromCell(std::string_view cell) {
  const std::string lower = str::FoldLower(cell);
  if (str::Contains(lower, "kwh")) return std::string(kUnitKWh);
  const std::string_view trimmed = str::TrimSpace(lower);
  if (str::EndsWith(trimmed, "l") || ContainsAny(lower, {" l", "liter", "ltr"})) return std::string(kUnitLitre);
  return std::nullopt;
}

Result<double> parseQuantity(std::string_view cell) {
  std::string kept;
  for (char c : cell) {
    // Drops unit letters, so "42,5 L" reaches parseAmount as "42,5 ". The minus sign is kept so
    // that a negative quantity is refused later and not read as positive.
    if ((c >= '0' && c <= '9') || c == '.' || c == ',' || c == '\'' || c == ' ' || c == '-') kept += c;
  }
  return parseAmount(kept);
}

TankbuchMapResult MapAndValidateTankbuch(const Records& rows, const TankbuchColumnMapping& m) {
  TankbuchMapResult out;
  for (size_t i = m.HasHeader ? 1 : 0; i < rows.size(); ++i) {
    const std::vector<std::string>& cells = rows[i];
    if (std::all_of(cells.begin(), cells.end(), [](const std::string& c) { return str::TrimSpace(c).empty(); })) {
      continue;
    }
    const size_t line = i + 1;
    // Only records the message; each use has to be followed by continue, or the faulty record
    // would go on to become a row.
    auto reject = [&](std::string message) { out.Messages.push_back(fmt::format("Zeile {}: {}", line, message)); };

    TankbuchImportRow row;
    const std::string_view date = Cell(cells, m.DateCol);
    if (date.empty()) {
      reject("Datum fehlt");
      continue;
    }
    auto d = parseDate(date);
    if (!d) {
      reject(fmt::format("ungültiges Datum '{}'", str::Clip(date)));
      continue;
    }
    row.Date = std::move(*d);

    const std::string_view qty = Cell(cells, m.QuantityCol);
    auto q = parseQuantity(qty);
    // Written as a negated comparison so that NaN is refused along with zero and negative values.
    if (!q || !(*q > 0)) {
      reject(fmt::format("ungültige Menge '{}'", str::Clip(qty)));
      continue;
    }
    row.Quantity = *q;
    // A unit in the cell overrides the mapping, which lets one table mix fuel and electric
    // records.
    if (auto unit = unitFromCell(qty)) {
      row.Unit = *unit;
      row.Category = std::string(*unit == kUnitKWh ? kCategoryElectricity : kCategoryFuel);
    } else {
      row.Unit = m.Unit;
      row.Category = m.Category;
    }

    // An amount column is binding: if its cell cannot be read, the record is refused even when a
    // unit price is at hand.
    if (m.AmountCol >= 0) {
      const std::string_view amount = Cell(cells, m.AmountCol);
      auto a = parseAmount(amount);
      if (!a) {
        reject(fmt::format("ungültiger Betrag '{}'", str::Clip(amount)));
        continue;
      }
      row.Amount = *a;
    } else if (m.PricePerUnitCol < 0) {
      reject("weder Betrag noch Preis vorhanden");
      continue;
    } else {
      const std::string_view price = Cell(cells, m.PricePerUnitCol);
      auto p = parseAmount(price);
      if (!p) {
        reject(fmt::format("ungültiger Preis '{}'", str::Clip(price)));
        continue;
      }
      // Rounds to two decimals, halves upwards: 42.3 at 1.79 is 75.717, which gives 7571.7, then
      // 7572.2, cut to 7572 and stored as 75.72.
      row.Amount = std::trunc(*p * row.Quantity * 100 + 0.5) / 100;
    }

    // An empty odometer cell is accepted and leaves the field unset, but one that is filled and
    // unreadable rejects the record.
    if (const std::string_view odo = Cell(cells, m.OdometerCol); !odo.empty()) {
      auto km = parseKm(odo);
      if (!km) {
        reject(fmt::format("ungültiger Kilometerstand '{}'", str::Clip(odo)));
        continue;
      }
      row.OdometerKm = *km;
    }
    if (m.DistanceCol >= 0) {
      if (const std::string_view dist = Cell(cells, m.DistanceCol); !dist.empty()) {
        // Unlike the odometer, an unreadable distance is ignored and the record is kept.
        if (auto km = parseKm(dist)) row.Distance = *km;
      }
    }
    row.Description = Cell(cells, m.DescriptionCol);
    // Relies on the unit settled above, so an electric record in a litre log still gets "Ladung".
    if (row.Description.empty()) row.Description = row.Unit == kUnitKWh ? "Ladung" : "Tankfüllung";
    out.Rows.push_back(std::move(row));
  }
  return out;
}

}  // namespace kamvoral::tco::import
