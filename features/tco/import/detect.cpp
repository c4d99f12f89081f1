/*
 * Turns a pasted table into a column mapping by asking a text model. Each request is a fixed
 * instruction followed by the text from sampleTable, and the JSON reply is decoded over a mapping
 * whose columns start at -1. The journal path hands every failure to its caller, while
 * AutoDetectTankbuch swallows a failed request and uses the header heuristic instead. Fuel answers
 * are also normalised and checked against the header before use. The JSON writers use the same
 * keys as the decoders, so a mapping can be sent out and read back.
 */
#include "features/tco/import/detect.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "internal/base/strings.h"
#include "internal/settings/quote.h"
#include "internal/json/writer.h"

namespace kamvoral::tco::import {

// The keys named here must stay the same as those read by DecodeFields for llmColumnMapping. The
// text ends in a blank line, so the sample table starts on a line of its own.
const std::string_view kJournalMappingInstruction = R"(You are a column-mapping assistant for a Swiss vehicle cost tracker.
The user pasted a tabular vehicle expense journal. State the 0-based column index of each field.

Return ONLY a JSON object with exactly these keys:
{"date_col": <int or -1>, "description_col": <int or -1>, "type_col": <int or -1>, "amount_col": <int or -1>, "km_col": <int or -1>, "has_header": <true|false>, "confidence": <number>}
No explanation, no markdown.

Rules:
- Use -1 for any field that is not clearly present; the type is optional.
- amount is the cost; km is the odometer reading at the entry.
- type (also called "art") is an expense category when present, e.g. Service, Reifen, Kauf.
- confidence is your certainty from 0.0 to 1.0.

The table follows (header and up to 5 sample rows):

)";

// The promise that the amount is derived from quantity and price is kept by
// MapAndValidateTankbuch, and the rule on a bare "Preis" is enforced again by
// demoteAmountIfUnitPrice. A change to either belongs in both places.
const std::string_view kTankbuchMappingInstruction = R"(You are a column-mapping assistant for a Swiss vehicle cost tracker.
The user pasted a tabular fuel or energy fill-up log (one row per fill-up or charge). Identify the 0-based column index of each field.

Return ONLY a JSON object with exactly these keys:
{"date_col": <int or -1>, "odometer_col": <int or -1>, "quantity_col": <int or -1>, "price_per_unit_col": <int or -1>, "amount_col": <int or -1>, "description_col": <int or -1>, "distance_col": <int or -1>, "unit": "L" or "kWh", "category": "fuel" or "electricity", "has_header": <true|false>, "confidence": <number>}
No explanation, no markdown.

Rules:
- Use -1 for any field that is not clearly present in the table; never guess any column.
- amount is the total cost of one fill-up, not the price per unit. When amount_col is -1 but quantity and price per unit are present, the importer derives the amount as quantity times price.
- A column headed just "Preis" or "Price" without a qualifier such as "Gesamt", "Total", "Betrag" or "Summe" is a price per unit, even without a "/l" or "/kWh" suffix. Of two price columns (a foreign-currency price next to a converted one), take the one in the vehicle's home currency (CHF).
- odometer is the absolute odometer reading; distance is the km driven since the last fill-up. Never confuse the two: the odometer grows from row to row, the distance does not.
- unit is "L" for petrol or diesel and "kWh" for electric; infer it from the headers or from the sample values (for example, 42.50 is litres, 30 kWh is a charge).
- For data that mixes fuel and electric rows, give the majority unit; the importer splits them per row.
- confidence is your certainty that the mapping is right, from 0.0 to 1.0.

The table follows (header and up to 5 sample rows):

)";

std::string sampleTable(const Records& records, size_t sample_rows) {
  // Must come first, because front() on an empty table is undefined.
  if (records.empty()) return {};
  std::string out = "Column indices: ";
  const auto& first = records.front();
  for (size_t i = 0; i < first.size(); ++i) {
    if (i > 0) out += ", ";
    // Quoting shows where a heading begins and ends even if it holds commas or line breaks; the
    // rows further down carry the cells unchanged.
    out += fmt::format("[{}]={}", i, settings::Quote(str::TrimSpace(first[i])));
  }
  out += "\n\nRows:\n";
  // The extra one makes room for a header, so 10 records with sample_rows 5 give 6 lines. Without
  // a header the same 6 lines are all data.
  const size_t n = std::min(records.size(), sample_rows + 1);
  for (size_t r = 0; r < n; ++r) {
    // Uses the record's own width, so a short record gives a shorter line and is not padded.
    for (size_t c = 0; c < records[r].size(); ++c) {
      if (c > 0) out += " | ";
      out += records[r][c];
    }
    out += '\n';
  }
  return out;
}

// ---- the mappings as JSON ----

void DecodeFields(json::Object& o, ColumnMapping& m) {
  o.Field("date_col", m.DateCol).Field("description_col", m.DescriptionCol).Field("type_col", m.TypeCol);
  o.Field("amount_col", m.AmountCol).Field("km_col", m.KmCol);
}

// Takes part in two flows, the model's reply and a mapping read back from TankbuchMappingJSON, so
// its keys must match that writer as well as the instruction.
void DecodeFields(json::Object& o, TankbuchColumnMapping& m) {
  o.Field("date_col", m.DateCol).Field("odometer_col", m.OdometerCol).Field("quantity_col", m.QuantityCol);
  o.Field("price_per_unit_col", m.PricePerUnitCol).Field("amount_col", m.AmountCol);
  o.Field("description_col", m.DescriptionCol).Field("distance_col", m.DistanceCol);
  o.Field("unit", m.Unit).Field("category", m.Category).Field("has_header", m.HasHeader);
  o.Field("confidence", m.Confidence);
}

std::string ColumnMappingJSON(const ColumnMapping& m) {
  json::Writer w;
  w.BeginObject().Field("date_col", m.DateCol).Field("description_col", m.DescriptionCol);
  w.Field("type_col", m.TypeCol).Field("amount_col", m.AmountCol).Field("km_col", m.KmCol).EndObject();
  return w.Str();
}

std::string TankbuchMappingJSON(const TankbuchColumnMapping& m) {
  // The order of the calls is the order in the text, and the tests compare that text exactly.
  json::Writer w;
  w.BeginObject().Field("date_col", m.DateCol).Field("odometer_col", m.OdometerCol);
  w.Field("quantity_col", m.QuantityCol).Field("price_per_unit_col", m.PricePerUnitCol);
  w.Field("amount_col", m.AmountCol).Field("description_col", m.DescriptionCol);
  w.Field("distance_col", m.DistanceCol).Field("unit", m.Unit).Field("category", m.Category);
  w.Field("has_header", m.HasHeader).Field("confidence", m.Confidence).EndObject();
  return w.Str();
}

// ---- the AI requests ----

namespace {

// The journal answer: the five columns, starting at -1 so that a key left out means no column.
struct llmColumnMapping {
  ColumnMapping Columns;
  bool HasHeader = false;
  double Confidence = 0;
};

// Reads the columns and the two extra keys from the same object, because the reply is flat and has
// no nested mapping.
void DecodeFields(json::Object& o, llmColumnMapping& x) {
  DecodeFields(o, x.Columns);
  o.Field("has_header", x.HasHeader).Field("confidence", x.Confidence);
}

// NaN needs its own test, since its comparisons are all false and std::clamp would return it
// unchanged. 1.7 becomes 1 and -0.2 becomes 0.
double Clamp01(double v) { return std::isnan(v) ? 0 : std::clamp(v, 0.0, 1.0); }

}  // namespace

Result<JournalColumnDetection> AutoDetectColumnsLLM(std::string_view api_key, const Records& records,
                                                    const TextCallOptions& opts) {
  // Stops before the prompt is built, so nothing is sent without a key.
  if (api_key.empty()) return Fail("no api key");
  const std::string prompt = std::string(kJournalMappingInstruction) + sampleTable(records, 5);
  auto reply = callMistralText(api_key, kTextModel, prompt, opts);
  if (!reply) return tl::unexpected(reply.error());
  llmColumnMapping answer;
  if (Status s = json::DecodeText(*reply, answer); !s) {
    // Quotes the start of the reply so that the error shows what the model answered, without
    // carrying a long text along.
    return Fail(fmt::format("parse generic mapping JSON: {} (raw: {})", s.error().message, FirstChars(*reply, 200)));
  }
  return JournalColumnDetection{answer.Columns, answer.HasHeader, Clamp01(answer.Confidence)};
}

// Does not test the key itself; AutoDetectTankbuch does that before calling.
Result<TankbuchColumnMapping> autoDetectTankbuchLLM(std::string_view api_key, const Records& rows,
                                                    const TextCallOptions& opts) {
  const std::string prompt = std::string(kTankbuchMappingInstruction) + sampleTable(rows, 5);
  auto reply = callMistralText(api_key, kTextModel, prompt, opts);
  if (!reply) return tl::unexpected(reply.error());
  // A default-constructed mapping has its columns at 0, which would make a key left out of the
  // reply point at the first column.
  TankbuchColumnMapping m = TankbuchColumnMapping::Unassigned();
  if (Status s = json::DecodeText(*reply, m); !s) {
    return Fail(fmt::format("parse tankbuch mapping JSON: {} (raw: {})", s.error().message,
                            std::string_view(*reply).substr(0, 200)));
  }
  // Settles unit, category and confidence, whatever spelling or contradiction the reply holds.
  normalizeTankbuchMapping(m);
  // Only a header has words to judge, so the demotion is left out when the first record is data.
  // With the header Datum, Liter, Preis and amount_col 2, column 2 becomes the unit price and the
  // amount becomes -1.
  if (m.HasHeader && !rows.empty()) demoteAmountIfUnitPrice(m, rows.front());
  return m;
}

Result<TankbuchDetection> AutoDetectTankbuch(std::string_view api_key, const Records& rows,
                                             const TextCallOptions& opts) {
  if (rows.empty()) return Fail("no rows");
  if (!api_key.empty()) {
    // The error is dropped here on purpose of the fallback: a failed call or an undecodable reply
    // runs on to the heuristic below, and UsedLLM tells the caller which way was taken.
    if (auto m = autoDetectTankbuchLLM(api_key, rows, opts)) return TankbuchDetection{std::move(*m), true};
  }
  return TankbuchDetection{autoDetectTankbuchHeuristic(rows), false};
}

}  // namespace kamvoral::tco::import
