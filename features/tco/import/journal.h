// The journal import's columns: which column holds which field (by header words or by position),
// and the records turned into validated journal rows or German error lines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "features/tco/import/csv.h"
#include "internal/base/result.h"

namespace kamvoral::tco::import {

// Column indices of the five journal fields; -1 for a field without a column. JSON keys
// date_col, description_col, type_col, amount_col, km_col.
struct ColumnMapping {
  int DateCol = -1;
  int DescriptionCol = -1;
  int TypeCol = -1;
  int AmountCol = -1;
  int KmCol = -1;

  bool operator==(const ColumnMapping&) const = default;
};

// One validated journal row.
struct ImportRow {
  std::string Date;  // YYYY-MM-DD
  std::string Description;
  std::string Type;  // a journal category key
  double Amount = 0;
  std::int64_t Km = 0;
};

// The header words: a cell claims every field still without a column whose word it contains
// (trimmed, lower-cased), so one cell may claim several and the first matching cell keeps a field.
ColumnMapping AutoDetectColumns(const std::vector<std::string>& header);

// The columns by position for a first record of n cells: date, description, type, amount, km
// from 5 cells up; date, description, amount, km for 4; with fewer the fields beyond the last
// column fall on the last column.
ColumnMapping positionalMapping(int n);

// One record: the five cells (trimmed; "" for -1 or beyond the record) checked in order. Errors,
// German: "Datum fehlt", "Beschreibung fehlt", "Betrag fehlt", "km fehlt", "ungültiges Datum '…'",
// "unbekannter Typ '…'", "ungültiger Betrag '…'", "ungültige km '…'". An empty type is "other".
Result<ImportRow> mapRow(const std::vector<std::string>& cells, const ColumnMapping& m);

struct JournalMapResult {
  std::vector<ImportRow> Rows;
  std::vector<std::string> Errors;  // "Zeile N: …", N the record's 1-based place in the text
};

// Every record from the first (the second with a header) to the end. A record of empty cells is
// passed over silently; validation never stops at the first error.
JournalMapResult MapAndValidate(const Records& records, const ColumnMapping& m, bool has_header);

}  // namespace kamvoral::tco::import
