/*
 * Builds the account mails and the reminder digest as complete messages. Each mail function hands
 * a row of catalogue ids and a link to Build, which fills an Email on top of base() in the
 * requested language and passes it to finalize. That renders the same Email as plain text and
 * through the layout, and attaches the logo under the content id the HTML refers to. BrowserHTML
 * works on a finished message.
 */
#include "internal/email/compose/compose.h"

#include <openssl/evp.h>

#include "internal/base/embedded.h"
#include "internal/base/log.h"
#include "internal/i18n/bundle.h"

KV_EMBEDDED_SET(kv_mail_logo)

namespace kamvoral::email::compose {

namespace {

// The mail functions fill this by position. The first five fields share one type, so ids in the
// wrong order would still compile; note that cta comes before subject.
struct Row {
  std::string_view preheader, heading, body, cta, subject;
  std::vector<std::string_view> outro;
  std::optional<Panel> panel;  // ids and colours
};

// The order is base(), then the row, then extra, then finalize. So extra can replace anything set
// before it, and must do so here, because finalize renders both bodies.
Message Build(std::string_view to, std::string_view lang, const Row& row, std::string_view link,
              const std::function<void(Email&, const i18n::Localizer&)>& extra = nullptr) {
  i18n::Localizer loc = i18n::NewLocalizer(lang);
  Email e = base(loc);
  e.Preheader = loc.T(row.preheader);
  e.Heading = loc.T(row.heading);
  e.Intro = {loc.T(row.body)};
  // Only the panel's text is an id to look up; its colours pass through unchanged.
  if (row.panel) e.Panel = Panel{loc.T(row.panel->Text), row.panel->BG, row.panel->Border};
  e.Button = Button{loc.T(row.cta), std::string(link), std::string(kButtonFill), std::string(kButtonStroke)};
  for (std::string_view id : row.outro) e.Outro.push_back(loc.T(id));
  if (extra) extra(e, loc);
  return finalize(to, loc.T(row.subject), e);
}

}  // namespace

std::string_view Logo() { return FindEmbedded(embedded::kv_mail_logo(), "logo.png"); }

Email base(const i18n::Localizer& loc) {
  Email e;
  // Names the language the texts are really in: a request for "es" gives a German mail, and this
  // is then "de".
  e.Lang = std::string(i18n::MatchLanguage(loc.Locale()));
  e.Tagline = loc.T("email.footer.tagline");
  e.FooterReason = loc.T("email.footer.reason_account");
  e.FooterAutomated = loc.T("email.footer.automated");
  e.LogoCID = std::string(kLogoCID);
  return e;
}

Message finalize(std::string_view to, std::string_view subject, const Email& e, const Layout& layout) {
  Message m;
  m.To = std::string(to);
  m.Subject = std::string(subject);
  // Rendered before the layout runs, so that the fallback below already has a body to send.
  m.Text = renderText(e);
  auto html = layout(e);
  if (!html) {
    log::Error("compose: render html, sending text-only", {{"error", html.error().message}, {"subject", subject}});
    return m;
  }
  m.HTML = std::move(*html);
  // Added only together with the HTML that shows it; a text-only message carries no image.
  m.Inlines.push_back({std::string(kLogoCID), "image/png", std::string(Logo())});
  return m;
}

std::string renderText(const Email& e) {
  std::string t = e.Heading + "\n\n";
  for (const std::string& p : e.Intro) t += p + "\n\n";
  if (e.Panel) t += e.Panel->Text + "\n\n";
  for (const DigestItem& it : e.Items) {
    t += "• " + it.Car + " — " + it.Item;
    // With the label "overdue" the line ends in " (overdue)"; without a label the brackets are
    // left out too.
    if (it.Overdue && !e.OverdueLabel.empty()) t += " (" + e.OverdueLabel + ")";
    t += "\n  " + it.Detail + "\n";
  }
  if (!e.Items.empty()) t += "\n";
  if (e.Button) t += e.Button->Label + ":\n" + e.Button->URL + "\n\n";
  for (const std::string& p : e.Outro) t += p + "\n\n";
  t += "--\nKamvoral\n" + e.Tagline + "\n";
  if (!e.FooterReason.empty()) t += e.FooterReason + "\n";
  t += e.FooterAutomated + "\n";
  return t;
}

Message Verify(std::string_view to, std::string_view lang, std::string_view link) {
  return Build(to, lang,
               {"email.verify.preheader", "email.verify.heading", "email.verify.body", "email.verify.cta",
                "email.verify.subject", {"email.verify.expiry", "email.verify.ignore"}, std::nullopt},
               link);
}

Message PasswordReset(std::string_view to, std::string_view lang, std::string_view link) {
  return Build(to, lang,
               {"email.reset.preheader", "email.reset.heading", "email.reset.body", "email.reset.cta",
                "email.reset.subject", {"email.reset.expiry", "email.reset.ignore"}, std::nullopt},
               link);
}

Message Welcome(std::string_view to, std::string_view lang, std::string_view link) {
  return Build(to, lang,
               {"email.welcome.preheader", "email.welcome.heading", "email.welcome.body", "email.welcome.cta",
                "email.welcome.subject", {}, std::nullopt},
               link);
}

Message PasswordChanged(std::string_view to, std::string_view lang, std::string_view link) {
  return Build(to, lang,
               {"email.pwchanged.preheader", "email.pwchanged.heading", "email.pwchanged.body",
                "email.pwchanged.cta", "email.pwchanged.subject", {},
                Panel{"email.pwchanged.warn", "#f8efdb", "#e6cd95"}},
               link);
}

Message ReminderDigest(std::string_view to, std::string_view lang, const std::vector<DigestItem>& items,
                       std::string_view base_url, bool account) {
  const std::string url(base_url);
  Message m = Build(to, lang,
                    {"email.digest.preheader", "email.digest.heading", "email.digest.body", "email.digest.cta",
                     "email.digest.subject", {}, std::nullopt},
                    url + "/termine", [&](Email& e, const i18n::Localizer& loc) {
                      e.Items = items;
                      e.OverdueLabel = loc.T("email.digest.overdue");
                      if (!account) e.FooterReason = loc.T("email.footer.reason_local");
                    });
  // finalize does not fill this field, so it is set on the finished message, in the angle brackets
  // of the List-Unsubscribe header.
  m.ListUnsubscribe = "<" + url + (account ? "/account/security" : "/settings?tab=notifications") + ">";
  return m;
}

std::string BrowserHTML(const Message& m) {
  std::string html = m.HTML;
  for (const InlineImage& img : m.Inlines) {
    const std::string ref = "cid:" + img.CID;
    std::string data = "data:" + img.ContentType + ";base64,";
    // Base64 writes 4 characters for every 3 bytes begun, and EVP_EncodeBlock adds a NUL: 4 bytes
    // need 4 * 2 + 1 = 9. The returned n does not count the NUL.
    std::string enc(4 * ((img.Data.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(enc.data()),
                            reinterpret_cast<const unsigned char*>(img.Data.data()), static_cast<int>(img.Data.size()));
    data.append(enc.data(), static_cast<size_t>(n));
    // The search resumes behind the inserted data, so that is not scanned again.
    for (size_t pos = html.find(ref); pos != std::string::npos; pos = html.find(ref, pos + data.size())) {
      html.replace(pos, ref.size(), data);
    }
  }
  return html;
}

}  // namespace kamvoral::email::compose
