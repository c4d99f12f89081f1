// The fuel log (Tankbuch): which column holds which field of a fill-up or charge, found from the
// header words, and the rows turned into validated fill-ups or German messages. The AI's answer
// for the columns is read in detect.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "features/tco/import/csv.h"
#include "internal/base/result.h"

namespace kamvoral::tco::import {

inline constexpr std::string_view kUnitLitre = "L";
inline constexpr std::string_view kUnitKWh = "kWh";
inline constexpr std::string_view kCategoryFuel = "fuel";
inline constexpr std::string_view kCategoryElectricity = "electricity";

// The columns of a fuel log (0-based, -1 absent), its unit and category, whether the first row is
// a header, and how certain the mapping is. The zero record is what a JSON object without keys
// decodes into (columns 0); detections start from Unassigned().
struct TankbuchColumnMapping {
  std::int64_t DateCol = 0;
  std::int64_t OdometerCol = 0;
  std::int64_t QuantityCol = 0;
  std::int64_t PricePerUnitCol = 0;
  std::int64_t AmountCol = 0;
  std::int64_t DescriptionCol = 0;
  std::int64_t DistanceCol = 0;
  std::string Unit;      // "L" or "kWh"
  std::string Category;  // "fuel" or "electricity"
  bool HasHeader = false;
  double Confidence = 0;

  // Every column -1, the rest zero.
  static TankbuchColumnMapping Unassigned();
  bool operator==(const TankbuchColumnMapping&) const = default;
};

// One valid fill-up or charge.
struct TankbuchImportRow {
  std::string Date;  // YYYY-MM-DD
  std::int64_t OdometerKm = 0;  // 0 when the log has no reading for the row
  double Quantity = 0;          // litres or kWh, above 0
  std::string Unit;
  double Amount = 0;
  std::string Description;  // the cell, or "Ladung" / "Tankfüllung"
  std::optional<std::int64_t> Distance;  // km since the previous fill-up
  std::string Category;
};

// Unit "kWh" when the trimmed, lower-cased unit is "kwh", else "L"; the category follows the
// unit; the confidence is clamped into 0 … 1.
void normalizeTankbuchMapping(TankbuchColumnMapping& m);

// A "Preis"/"Price" column taken for the total while a quantity column exists becomes the price
// per unit (unless one is set) and the amount is dropped, so the rows derive it; a header that
// names a total (gesamt, betrag, kosten, total, summe, amount) stays the amount.
void demoteAmountIfUnitPrice(TankbuchColumnMapping& m, const std::vector<std::string>& header);

// The header words of the first row, seven ordered rules, first match wins per cell; starts from
// every column -1, "L", "fuel", header true, confidence 0.5. The caller passes at least one row.
TankbuchColumnMapping autoDetectTankbuchHeuristic(const Records& rows);

// The unit a quantity cell names ("kWh" for kwh; "L" for a trailing l, " l", liter, ltr), if any.
std::optional<std::string> unitFromCell(std::string_view cell);

// The number of a quantity cell: digits, '.', ',', '\'', ' ' and '-' kept, then parseAmount.
Result<double> parseQuantity(std::string_view cell);

struct TankbuchMapResult {
  std::vector<TankbuchImportRow> Rows;
  std::vector<std::string> Messages;  // "Zeile N: …", at most one per row
};

// Every row from the first (the second with a header) to the end; blank rows are passed over.
TankbuchMapResult MapAndValidateTankbuch(const Records& rows, const TankbuchColumnMapping& m);

}  // namespace kamvoral::tco::import
