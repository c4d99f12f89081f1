// Error values: every fallible function returns Result<T>, an error carries a short lower-case
// context and the cause ("open database: unable to open file").
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include <tl/expected.hpp>

namespace kamvoral {

struct Error {
  std::string message;
  // Machine-readable kind for callers that branch on the cause ("not_found", "closed", ...).
  std::string kind;

  const std::string& what() const { return message; }
};

template <class T>
using Result = tl::expected<T, Error>;

using Status = tl::expected<void, Error>;

inline tl::unexpected<Error> Fail(std::string message, std::string kind = {}) {
  return tl::unexpected<Error>(Error{std::move(message), std::move(kind)});
}

// Wrap prefixes a context to an error: Wrap("get car", e) -> "get car: <cause>".
inline tl::unexpected<Error> Wrap(std::string_view context, const Error& cause) {
  return tl::unexpected<Error>(Error{std::string(context) + ": " + cause.message, cause.kind});
}

inline Status Ok() { return {}; }

}  // namespace kamvoral
