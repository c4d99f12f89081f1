// Files compiled into the executable: each set is one table of names and bytes, generated at
// build time by kv_embed (see the top CMakeLists.txt). Nothing is read from disk at run time.
#pragma once

#include <span>
#include <string_view>

namespace kamvoral {

struct EmbeddedFile {
  std::string_view name;
  std::string_view data;  // followed by a NUL byte that is not part of the data
};

// The bytes of the file called name, or an empty view when the set has none.
inline std::string_view FindEmbedded(std::span<const EmbeddedFile> files, std::string_view name) {
  for (const EmbeddedFile& f : files)
    if (f.name == name) return f.data;
  return {};
}

}  // namespace kamvoral

// Declares the accessor of one generated set: KV_EMBEDDED_SET(kv_static) gives
// kamvoral::embedded::kv_static().
#define KV_EMBEDDED_SET(symbol)                           \
  namespace kamvoral::embedded {                          \
  std::span<const ::kamvoral::EmbeddedFile> symbol();     \
  }
