// Reading pasted or uploaded tables: the delimiter is guessed from the first line, then the text
// is read as delimiter-separated values with strict quoting.
//
//   auto records = import::ParseCSV(text);   // Result<Records>: "parse CSV: parse error on line …"
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"

namespace kamvoral::tco::import {

// The parsed text: records of cells; records may differ in their number of cells.
using Records = std::vector<std::vector<std::string>>;

// The most rows a pasted or uploaded table holds below its header line. A household keeps a few
// hundred journal entries or fill-ups a year per vehicle, so even decades of one vehicle's
// history fit, while what one request builds stays a few megabytes.
inline constexpr size_t kMaxTableRows = 10'000;
// The records ParseCSV reads at most: kMaxTableRows and a header line.
inline constexpr size_t kMaxTableRecords = kMaxTableRows + 1;
// The most cells of one record. The widest export of a fuel or expense log has a few dozen
// columns; the preview shows one column chooser per column.
inline constexpr size_t kMaxTableColumns = 100;
// ParseCSV's refusals of a table past these bounds (the error's kind is kTableTooLarge).
inline constexpr std::string_view kTooManyRowsText = "Table has more than 10000 rows";
inline constexpr std::string_view kTooManyColumnsText = "Table has a row of more than 100 columns";
inline constexpr std::string_view kTableTooLarge = "table_too_large";

// The delimiter of the first line (the text up to the first line feed): the tab when it holds two
// or more tabs, else the semicolon when it holds two or more semicolons, else the comma. Quotes
// are not looked at.
char detectDelimiter(std::string_view text);

// Reads the whole text with the detected delimiter. Line feeds and CR LF end records, a line
// break inside quotes belongs to the field, empty lines are no records, each record keeps as many
// cells as it has. White space before a field is skipped, but never the delimiter itself, so an
// empty field between two tabs keeps its column. Quoting is strict: a quote inside an unquoted
// field, or a closing quote not followed by the delimiter or the line end, fails the whole text
// with "parse CSV: parse error on line L, column C: bare \" in non-quoted field" (or
// "extraneous or missing \" in quoted field"; a quoted field that began on an earlier line reads
// "parse CSV: record on line S; parse error on line L, column C: …"). Columns count bytes from 1.
// Reading stops at the first record past kMaxTableRecords, or at the first cell of a record past
// kMaxTableColumns, and fails with kTooManyRowsText or kTooManyColumnsText (kind kTableTooLarge),
// so that a long table is refused without being built.
Result<Records> ParseCSV(std::string_view text);

// Whether err is one of ParseCSV's refusals of a table past its bounds; its message is then a
// whole sentence for the user, without the "parse CSV: " of a reader error.
bool IsTableTooLarge(const Error& err);

}  // namespace kamvoral::tco::import
