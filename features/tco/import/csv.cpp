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

// Hands out the text line by line where it lies, each without its line end (a line feed, or a
// CR LF; a CR at the very end of the text is dropped too), and whether a line feed ended it.
class LineSource {
 public:
  struct Line {
    std::string_view text;
    bool fed = false;  // a line feed ended the line
  };

  explicit LineSource(std::string_view text) : rest_(text) {}
  bool Done() const { return rest_.empty(); }
  Line Next() {
    const size_t nl = rest_.find('\n');
    Line line{rest_.substr(0, nl), nl != std::string_view::npos};
    rest_.remove_prefix(line.fed ? nl + 1 : rest_.size());
    ++number_;
    if (!line.text.empty() && line.text.back() == '\r' && (line.fed || rest_.empty())) line.text.remove_suffix(1);
    return line;
  }
  int Number() const { return number_; }

 private:
  std::string_view rest_;
  int number_ = 0;
};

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
    LineSource::Line next = src.Next();
    if (next.text.empty()) continue;  // an empty line is no record
    if (records.size() == kMaxTableRecords) return Fail(std::string(kTooManyRowsText), std::string(kTableTooLarge));
    const int record_line = src.Number();
    int line_no = record_line;
    std::string_view line = next.text;
    bool fed = next.fed;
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
        std::string_view field = line.substr(0, d);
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
          } else if (line.empty()) {
            break;
          } else {
            return Fail(ParseErrorText(record_line, line_no, col - 1, kErrQuote));
          }
        } else if (!line.empty() || fed) {
          // The line break belongs to the field.
          field.append(line);
          if (fed) field += '\n';
          if (src.Done()) {
            // The text ends inside the quotes.
            col += line.size() + (fed ? 1 : 0);
            return Fail(ParseErrorText(record_line, line_no, col, kErrQuote));
          }
          next = src.Next();
          line = next.text;
          fed = next.fed;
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
