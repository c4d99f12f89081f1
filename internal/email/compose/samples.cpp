/*
 * Builds one example of each mail for a given language by calling the real mail functions, so the
 * samples change along with the mails. Recipient, base address, tokens and due items are fixed.
 */
#include "internal/email/compose/compose.h"

namespace kamvoral::email::compose {

namespace {

constexpr std::string_view kSampleTo = "anna.muster@example.org";
constexpr std::string_view kSampleBase = "https://kamvoral.example.org";

// path begins with a slash, since the base has none at its end.
std::string Url(std::string_view path) { return std::string(kSampleBase) + std::string(path); }

}  // namespace

// lang selects the catalogue texts around the items. Links from Url are temporaries, which is
// enough because Build copies the link into the mail.
std::vector<Sample> Samples(std::string_view lang) {
  // The same German example texts in every language, as a digest would carry them.
  const std::vector<DigestItem> items = {
      {"VW Golf", "MFK", "fällig am 15.03.2027 · in 21 Tagen", false},
      {"VW Golf", "Ölwechsel", "geschätzt: in 1'200 km oder 34 Tagen", false},
      {"Audi Q4 e-tron", "Versicherung — Zahlung", "fällig am 01.02.2027 · vor 12 Tagen", true},
  };
  return {
      {"verify", Verify(kSampleTo, lang, Url("/auth/verify-email?token=sample-verify-token"))},
      {"welcome", Welcome(kSampleTo, lang, kSampleBase)},
      {"reset", PasswordReset(kSampleTo, lang, Url("/auth/reset-password?token=sample-reset-token"))},
      {"pwchanged", PasswordChanged(kSampleTo, lang, Url("/account/security"))},
      {"digest", ReminderDigest(kSampleTo, lang, items, kSampleBase, true)},
  };
}

}  // namespace kamvoral::email::compose
