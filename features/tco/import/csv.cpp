#include "features/tco/import/csv.h"

#include <fmt/format.h>

#include "internal/base/strings.h"

namespace kamvoral::tco::import {

char detectDelimiter(std::string_view text) {
  const std::string_view first = text.substr(0, text.find('\n'));
  size_t tabs = 0, semicolons = 0;
  for (char c : first) {
    if (c == '\t') ++tabs;
    if (c == ';') ++semicolons;
  }
  if (tabs >= 2) return '\t';
  if (semicolons >= 2) return ';';
  return ',';
}

namespace {

constexpr std::string_view kErrBareQuote = "bare \" in non-quoted field";
constexpr std::string_view kErrQuote = "extraneous or missing \" in quoted field";

// Hands out the text line by line, each with its line feed (a CR LF ending becomes a line feed;
// a CR at the very end of the text is dropped).
class LineSource {
 public:
  explicit LineSource(std::string_view text) : rest_(text) {}
  bool Done() const { return rest_.empty(); }
  std::string Next() {
    size_t nl = rest_.find('\n');
    std::string line(rest_.substr(0, nl == std::string_view::npos ? rest_.size() : nl + 1));
    rest_.remove_prefix(line.size());
    ++number_;
    if (line.size() >= 2 && line[line.size() - 2] == '\r' && line.back() == '\n') {
      line.erase(line.size() - 2, 1);
    } else if (rest_.empty() && !line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    return line;
  }
  int Number() const { return number_; }

 private:
  std::string_view rest_;
  int number_ = 0;
};

size_t NewlineLen(std::string_view s) { return !s.empty() && s.back() == '\n' ? 1 : 0; }

// How many bytes of white space start the text; the delimiter never counts as white space.
size_t LeadingSpace(std::string_view s, char delim) {
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] == delim) break;
    const size_t n = str::UTF8Len(s, i);
    if (!str::IsUnicodeSpace(str::UTF8Decode(s, i, n))) break;
    i += n;
  }
  return i;
}

std::string ParseErrorText(int start_line, int line, size_t column, std::string_view kind) {
  if (start_line != line) {
    return fmt::format("parse CSV: record on line {}; parse error on line {}, column {}: {}", start_line, line,
                       column, kind);
  }
  return fmt::format("parse CSV: parse error on line {}, column {}: {}", line, column, kind);
}

}  // namespace

bool IsTableTooLarge(const Error& err) { return err.kind == kTableTooLarge; }

Result<Records> ParseCSV(std::string_view text) {
  const char delim = detectDelimiter(text);
  LineSource src(text);
  Records records;
  while (!src.Done()) {
    std::string buf = src.Next();
    if (buf.size() == NewlineLen(buf)) continue;  // an empty line is no record
    if (records.size() == kMaxTableRecords) return Fail(std::string(kTooManyRowsText), std::string(kTableTooLarge));
    const int record_line = src.Number();
    int line_no = record_line;
    std::string_view line = buf;
    size_t col = 1;
    std::vector<std::string> cells;

    while (true) {
      if (cells.size() == kMaxTableColumns) return Fail(std::string(kTooManyColumnsText), std::string(kTableTooLarge));
      const size_t skip = LeadingSpace(line, delim);
      line.remove_prefix(skip);
      col += skip;
      if (line.empty() || line.front() != '"') {
        // An unquoted field runs to the delimiter or the line end.
        const size_t d = line.find(delim);
        std::string_view field = d == std::string_view::npos ? line.substr(0, line.size() - NewlineLen(line))
                                                             : line.substr(0, d);
        if (size_t q = field.find('"'); q != std::string_view::npos) {
          return Fail(ParseErrorText(record_line, line_no, col + q, kErrBareQuote));
        }
        cells.emplace_back(field);
        if (d == std::string_view::npos) break;
        line.remove_prefix(d + 1);
        col += d + 1;
        continue;
      }
      // A quoted field, perhaps over several lines.
      line.remove_prefix(1);
      col += 1;
      std::string field;
      bool next_field = false;
      while (true) {
        const size_t q = line.find('"');
        if (q != std::string_view::npos) {
          field.append(line.substr(0, q));
          line.remove_prefix(q + 1);
          col += q + 1;
          if (!line.empty() && line.front() == '"') {  // "" is one quote
            field += '"';
            line.remove_prefix(1);
            col += 1;
          } else if (!line.empty() && line.front() == delim) {
            line.remove_prefix(1);
            col += 1;
            next_field = true;
            break;
          } else if (line.size() == NewlineLen(line)) {
            break;
          } else {
            return Fail(ParseErrorText(record_line, line_no, col - 1, kErrQuote));
          }
        } else if (!line.empty()) {
          field.append(line);
          if (src.Done()) {
            // The text ends inside the quotes.
            col += line.size();
            return Fail(ParseErrorText(record_line, line_no, col, kErrQuote));
          }
          buf = src.Next();
          line = buf;
          ++line_no;
          col = 1;
        } else {
          return Fail(ParseErrorText(record_line, line_no, col, kErrQuote));
        }
      }
      cells.push_back(std::move(field));
      if (!next_field) break;
    }
    records.push_back(std::move(cells));
  }
  return records;
}

}  // namespace kamvoral::tco::import
