// The bytes of an uploaded document as its readers take them: in memory, and when they are a
// stretch of an open file (an upload kept in a temporary file), also that file and where the
// stretch starts, so that a reader in another process can read them from the file itself rather
// than from a copy.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kamvoral::tco::scan {

struct Document {
  Document(std::string_view b) : bytes(b) {}       // NOLINT: bytes in memory read as a document
  Document(const std::string& b) : bytes(b) {}     // NOLINT
  Document(const char* b) : bytes(b) {}            // NOLINT
  Document(std::string_view b, int file, uint64_t at) : bytes(b), fd(file), offset(at) {}

  std::string_view bytes;
  int fd = -1;          // the open file that holds the bytes, or -1
  uint64_t offset = 0;  // where the bytes start in that file
};

}  // namespace kamvoral::tco::scan
