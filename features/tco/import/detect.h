// Asking the AI service which column of a pasted table holds which field, for the journal and
// the fuel log; the sample table that goes into both requests; the JSON form of the mappings.
//
// Only the first record and at most five more are sent. A column the answer leaves out counts as
// absent (-1), the same as an explicit -1.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "features/tco/ai_client.h"
#include "features/tco/import/csv.h"
#include "features/tco/import/journal.h"
#include "features/tco/import/tankbuch.h"
#include "internal/base/result.h"
#include "internal/json/decode.h"

namespace kamvoral::tco::import {

// The instructions of the two requests; the sample table follows each directly.
extern const std::string_view kJournalMappingInstruction;   // 771 bytes
extern const std::string_view kTankbuchMappingInstruction;  // 1,756 bytes

// "Column indices: [0]=\"Datum\", [1]=…" from the first record's cells (trimmed, quoted with
// backslash escapes, printable characters kept), then "\n\nRows:\n" and the first sample_rows + 1
// records, each as its cells joined by " | " and a line feed. Empty for no records.
std::string sampleTable(const Records& records, size_t sample_rows);

struct JournalColumnDetection {
  ColumnMapping Mapping;
  bool HasHeader = false;
  double Confidence = 0;  // clamped into 0 … 1
};

// The journal columns by the AI service (callMistralText with mistral-small-latest). Errors:
// "no api key", the call's own error, "parse generic mapping JSON: %w (raw: %.200s)". Indices are
// returned as given, not compared with the table's width.
Result<JournalColumnDetection> AutoDetectColumnsLLM(std::string_view api_key, const Records& records,
                                                    const TextCallOptions& opts = {});

// The fuel-log columns by the AI service: decoded strictly, normalised, and with a header the
// unit-price demotion applied to the first row. Errors: the call's own,
// "parse tankbuch mapping JSON: %w (raw: %.200s)" (the reply's first 200 bytes).
Result<TankbuchColumnMapping> autoDetectTankbuchLLM(std::string_view api_key, const Records& rows,
                                                    const TextCallOptions& opts = {});

struct TankbuchDetection {
  TankbuchColumnMapping Mapping;
  bool UsedLLM = false;
};

// The AI's mapping when a key is given and the call succeeds, else the header heuristic. Fails
// only with "no rows".
Result<TankbuchDetection> AutoDetectTankbuch(std::string_view api_key, const Records& rows,
                                             const TextCallOptions& opts = {});

// JSON in field order: {"date_col":…,"odometer_col":…,…,"unit":…,"category":…,"has_header":…,
// "confidence":…} with shortest numbers.
std::string TankbuchMappingJSON(const TankbuchColumnMapping& m);
// {"date_col":…,"description_col":…,"type_col":…,"amount_col":…,"km_col":…}.
std::string ColumnMappingJSON(const ColumnMapping& m);

// Strict field lists of the mappings (keys as in the JSON forms). A record decoded from a fresh
// value keeps its starting columns for keys the object lacks: 0 for the zero record that a
// mapping sent back by the browser decodes into, -1 for the AI answers.
void DecodeFields(json::Object& o, ColumnMapping& m);
void DecodeFields(json::Object& o, TankbuchColumnMapping& m);

}  // namespace kamvoral::tco::import
