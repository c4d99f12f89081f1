// Reading pasted or uploaded tables: the delimiter is guessed from the first line, then the text
// is read as delimiter-separated values with strict quoting.
//
//   auto records = import::ParseCSV(text);   // Result<Records>: "parse CSV: parse error on line …"
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"

namespace kamvoral::tco::import {

// The parsed text: records of cells; records may differ in their number of cells.
using Records = std::vector<std::vector<std::string>>;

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
Result<Records> ParseCSV(std::string_view text);

}  // namespace kamvoral::tco::import
