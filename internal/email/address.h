// One mailbox as RFC 5322 writes it: "noreply@example.org", "<noreply@example.org>",
// "Kamvoral <noreply@example.org>", "\"Kamvoral, Zürich\" <noreply@example.org>",
// "\"john doe\"@example.org"; comments in parentheses are skipped where blanks may stand.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kamvoral::email {

struct Address {
  std::string Name;     // the display name, unquoted; empty when there is none
  std::string Address;  // local@domain; a local part that is not a dot-atom stays quoted
};

// The mailbox, or nullopt when the text is not exactly one.
std::optional<Address> ParseAddress(std::string_view s);

}  // namespace kamvoral::email
