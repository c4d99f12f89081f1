/*
 * Checks ParseAddress against a table of mailbox texts, and the envelope sender that SMTPSender
 * derives from its From text. A mailbox row passes when name and address match, or when nothing
 * comes back for a row without an address. Every address that does come back is also parsed a
 * second time, so the written form has to be stable.
 */
#include "internal/email/address.h"

#include <gtest/gtest.h>

#include "internal/email/smtp.h"

namespace kamvoral::email {
namespace {

// A row with nullopt for name and address marks a text that must be refused. Quotes around a local
// part go away only where it is a dot-atom: "john.doe" loses them, "john doe" keeps them.
TEST(ParseAddress, Mailboxes) {
  struct {
    const char* in;
    std::optional<std::string> name, address;
  } cases[] = {
      {"noreply@example.org", "", "noreply@example.org"},
      {"  <noreply@example.org> ", "", "noreply@example.org"},
      {"Kamvoral <noreply@example.org>", "Kamvoral", "noreply@example.org"},
      {"\"Kamvoral, Zürich\" <noreply@example.org>", "Kamvoral, Zürich", "noreply@example.org"},
      {"John Q. Public <john.q@example.org>", "John Q. Public", "john.q@example.org"},
      {"\"john doe\"@example.org", "", "\"john doe\"@example.org"},
      {"\"john.doe\"@example.org", "", "john.doe@example.org"},
      {"\"a\\\"b\" <x@[127.0.0.1]>", "a\"b", "x@[127.0.0.1]"},
      {"noreply@example.org (Kamvoral)", "", "noreply@example.org"},
      {"Kamvoral", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"a@b.org, c@d.org", std::nullopt, std::nullopt},
      {"Kamvoral <noreply@example.org", std::nullopt, std::nullopt},
      {"<noreply@example.org> trailing", std::nullopt, std::nullopt},
      {"john..doe@example.org", std::nullopt, std::nullopt},
      {"a@", std::nullopt, std::nullopt},
      // Control characters, escaped or not, would reach the SMTP commands and the headers.
      {"\"a\\\rb\"@example.org", std::nullopt, std::nullopt},
      {"\"Kamvoral\\\n\" <noreply@example.org>", std::nullopt, std::nullopt},
      {"x@[127.0.0.1\x01]", std::nullopt, std::nullopt},
      {"\"a\tb\"@example.org", "", "\"a\tb\"@example.org"},
  };
  for (const auto& c : cases) {
    auto got = ParseAddress(c.in);
    if (got) {
      auto again = ParseAddress(got->Address);  // the address written back reads as itself
      EXPECT_TRUE(again && again->Address == got->Address) << c.in;
    }
    // Refused rows end here, because the checks below dereference c.name and c.address.
    if (!c.address) {
      EXPECT_FALSE(got) << c.in << " parsed as " << got->Address;
      continue;
    }
    ASSERT_TRUE(got) << c.in;
    EXPECT_EQ(got->Name, *c.name) << c.in;
    EXPECT_EQ(got->Address, *c.address) << c.in;
  }
}

// A From that is not a mailbox is kept, less its CR and LF, so the last row comes out as one line.
TEST(EnvelopeFrom, BareAddressOrTheTextWithoutLineBreaks) {
  struct {
    const char* from;
    const char* want;
  } cases[] = {{"Kamvoral <noreply@example.org>", "noreply@example.org"},
               {"noreply@example.org", "noreply@example.org"},
               {"", ""},
               {"Kamvoral\r\nRCPT TO:<x@y>", "KamvoralRCPT TO:<x@y>"}};
  for (const auto& c : cases) {
    SMTPSender s;
    s.From = c.from;
    EXPECT_EQ(s.envelopeFrom(), c.want) << c.from;
  }
}

}  // namespace
}  // namespace kamvoral::email
