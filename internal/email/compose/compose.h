// The mails of the program in four languages: one view model (Email) rendered into one shared
// HTML layout and an equivalent plain text, with the logo as inline image. Every visible text
// comes from the catalogue ("email." ids) in the mail's language.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/email/message.h"
#include "internal/i18n/localizer.h"

namespace kamvoral::email::compose {

inline constexpr std::string_view kLogoCID = "logo@kamvoral";
inline constexpr std::string_view kButtonFill = "#1f4d3a";
inline constexpr std::string_view kButtonStroke = "#163a2b";

struct Panel {
  std::string Text, BG, Border;
};

struct Button {
  std::string Label, URL, Fill, MSOStroke;
};

// One due item of the reminder digest.
struct DigestItem {
  std::string Car;     // vehicle name
  std::string Item;    // what is due
  std::string Detail;  // when, in words
  bool Overdue = false;
};

// What the layout and the text renderer read; every text is already localised.
struct Email {
  std::string Lang;
  std::string Preheader;
  std::string Heading;
  std::vector<std::string> Intro;
  std::optional<compose::Panel> Panel;
  std::vector<DigestItem> Items;
  std::optional<compose::Button> Button;
  std::vector<std::string> Outro;
  std::string OverdueLabel;
  std::string Tagline;
  std::string FooterReason;  // left out when empty
  std::string FooterAutomated;
  std::string LogoCID;
};

// The logo: a 128x128 RGBA PNG.
std::string_view Logo();

// The footer and logo of every mail in the localizer's language.
Email base(const i18n::Localizer& loc);

// The layout filled with the view model. Cannot fail for well-formed UTF-8 texts; the result
// type leaves room for finalize's text-only fallback.
using Layout = std::function<Result<std::string>(const Email&)>;
Result<std::string> renderLayout(const Email& e);

// To, Subject, the HTML of the layout, the text and the logo as the one inline image. When the
// layout fails: ERROR "compose: render html, sending text-only" and a text-only message.
Message finalize(std::string_view to, std::string_view subject, const Email& e,
                 const Layout& layout = renderLayout);

// The plain-text body, with LF line ends.
std::string renderText(const Email& e);

// The five mails; lang outside de, fr, it and en gives German.
Message Verify(std::string_view to, std::string_view lang, std::string_view link);
Message PasswordReset(std::string_view to, std::string_view lang, std::string_view link);
Message Welcome(std::string_view to, std::string_view lang, std::string_view link);
Message PasswordChanged(std::string_view to, std::string_view lang, std::string_view link);
// account: the mail goes to an account holder (footer reason and unsubscribe address of the
// account) rather than to the owner of this installation (its notification settings).
Message ReminderDigest(std::string_view to, std::string_view lang, const std::vector<DigestItem>& items,
                       std::string_view base_url, bool account);

// A mail built with example data, for the preview pages.
struct Sample {
  std::string Key;
  email::Message Message;
};

// verify, welcome, reset, pwchanged and digest, in that order, in the given language.
std::vector<Sample> Samples(std::string_view lang);

// The HTML with every "cid:" link of an inline image replaced by a data address, so that a
// browser shows the mail on its own. Empty for a mail without HTML.
std::string BrowserHTML(const Message& m);

// The text escaped for HTML text and attribute values: & < > ' and the double quote.
std::string h(std::string_view s);

}  // namespace kamvoral::email::compose
