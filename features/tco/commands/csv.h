// A small CSV writer: comma-separated fields, a line feed after every record, and a field quoted
// when it holds a comma, a double quote or a line break or begins with white space (quotes inside
// doubled). NUL bytes of a field are left out.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace kamvoral::tco::csv {

class Writer {
 public:
  // One record of the given fields; no fields writes an empty line.
  void Record(std::initializer_list<std::string_view> fields);
  const std::string& Str() const { return out_; }

 private:
  std::string out_;
};

// User text for a spreadsheet: a text that begins with =, +, -, @, a tab or a carriage return
// would be run as a formula when the file is opened (spreadsheets skip the leading tab or
// carriage return), so it is written with a leading apostrophe. NUL bytes are left out first.
std::string SafeText(std::string_view s);

}  // namespace kamvoral::tco::csv
