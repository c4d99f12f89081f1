/*
 * Checks the finished mails as a reader would get them: subjects, HTML fragments, plain text and
 * the inline logo. Most cases build a mail through Samples or one of the mail functions and look
 * for exact pieces of the output, so a change of wording, colour or markup in the layout or the
 * catalogue shows up here. The rest call renderText, finalize, h, BrowserHTML and Logo directly,
 * with small inputs or a layout that fails.
 */
#include "internal/email/compose/compose.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/base/log_capture.h"

namespace kamvoral::email::compose {
namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// The result refers into the vector passed in. A temporary such as Samples("de") lasts only to the
// end of the full expression, so tests that keep the reference hold the vector in a variable
// first.
const Sample& Find(const std::vector<Sample>& all, std::string_view key) {
  for (const auto& s : all) {
    if (s.Key == key) return s;
  }
  // Static, so that the reference stays valid after the return; an unknown key then fails in the
  // caller's comparison rather than here.
  static Sample none;
  return none;
}

std::vector<std::string> Keys(const std::vector<Sample>& all) {
  std::vector<std::string> out;
  for (const auto& s : all) out.push_back(s.Key);
  return out;
}

// The HTML of one digest item: from its car name to the end of its cell.
std::string ItemCell(const std::string& html, std::string_view car, size_t nth = 0) {
  // nth counts from 0 and picks among items with the same car. Starting each search at pos + 1
  // steps past the previous match; with fewer matches than asked for, the result is empty.
  size_t pos = 0;
  for (size_t i = 0; i <= nth; i++) {
    pos = html.find(std::string("<strong>") + std::string(car) + "</strong>", pos + 1);
    if (pos == std::string::npos) return "";
  }
  // Goes back to the opening td before the car name, because the class and the border colour stand
  // there.
  size_t start = html.rfind("<td", pos);
  return html.substr(start, html.find("</td>", pos) - start);
}

// "xx" stands for a language the catalogue does not have and must behave like "de".
TEST(Samples, FiveInEveryLanguageGermanForOthers) {
  for (std::string_view lang : {"de", "fr", "it", "en", "xx"}) {
    auto all = Samples(lang);
    EXPECT_THAT(Keys(all), ElementsAre("verify", "welcome", "reset", "pwchanged", "digest")) << lang;
    for (const auto& s : all) {
      EXPECT_FALSE(s.Message.Subject.empty());
      // Catalogue ids begin with "email.", so that prefix in a finished mail would mean an id was
      // shown in place of its text.
      EXPECT_THAT(s.Message.Subject, Not(HasSubstr("email."))) << lang << " " << s.Key;
      EXPECT_THAT(s.Message.HTML, Not(HasSubstr("email."))) << lang << " " << s.Key;
      // Must stop the test on failure, since the next lines read Inlines[0].
      ASSERT_EQ(s.Message.Inlines.size(), 1u);
      EXPECT_EQ(s.Message.Inlines[0].CID, "logo@kamvoral");
      EXPECT_EQ(s.Message.Inlines[0].ContentType, "image/png");
      EXPECT_THAT(s.Message.HTML, HasSubstr("src=\"cid:logo@kamvoral\""));
    }
  }
  EXPECT_EQ(Find(Samples("de"), "digest").Message.Subject, "Anstehende Auto-Termine");
  EXPECT_EQ(Find(Samples("xx"), "digest").Message.Subject, "Anstehende Auto-Termine");
  EXPECT_EQ(Find(Samples("en"), "digest").Message.Subject, "Upcoming vehicle dates");
  EXPECT_THAT(Find(Samples("fr"), "verify").Message.HTML, HasSubstr("lang=\"fr\""));
}

TEST(Samples, GermanDigestText) {
  // Kept in a variable because m below refers into it.
  auto de = Samples("de");
  const Message& m = Find(de, "digest").Message;
  // The item text contains a dash of its own, so this line has two: the first comes from
  // renderText, the second from the sample.
  EXPECT_THAT(m.Text, HasSubstr("• Audi Q4 e-tron — Versicherung — Zahlung (überfällig)\n"
                                "  fällig am 01.02.2027 · vor 12 Tagen\n"));
  EXPECT_THAT(m.Text, HasSubstr("• VW Golf — MFK\n  fällig am 15.03.2027 · in 21 Tagen\n"));
  EXPECT_THAT(m.Text, HasSubstr("Alle Termine ansehen:\nhttps://kamvoral.example.org/termine\n\n--\n"));
  EXPECT_THAT(m.Text, EndsWith("--\nKamvoral\nKamvoral — die Gesamtkosten Ihrer Fahrzeuge im Blick.\n"
                               "Sie erhalten diese E-Mail, weil Sie ein Konto bei Kamvoral haben.\n"
                               "Diese E-Mail wurde automatisch versendet. Bitte nicht darauf antworten.\n"));
  // Samples asks for the account variant, which leads to the account page and not to the
  // notification settings.
  EXPECT_EQ(m.ListUnsubscribe, "<https://kamvoral.example.org/account/security>");
  EXPECT_EQ(m.To, "anna.muster@example.org");
}

// The first item needs escaping and is not overdue, the second is overdue, so each colour and the
// label can be checked in one cell and ruled out in the other.
TEST(ReminderDigest, ItemsColoursAndEscaping) {
  Message m = ReminderDigest("owner@example.org", "en",
                             {{"<b>&", "MFK", "due", false}, {"Audi", "Insurance", "12 days ago", true}},
                             "http://localhost:8080", false);
  EXPECT_THAT(m.HTML, HasSubstr("<strong>&lt;b&gt;&amp;</strong>"));
  EXPECT_THAT(m.HTML, Not(HasSubstr("<b>&")));
  // ItemCell searches the HTML, so the car name is given in its escaped form.
  std::string soon = ItemCell(m.HTML, "&lt;b&gt;&amp;"), over = ItemCell(m.HTML, "Audi");
  EXPECT_THAT(soon, HasSubstr("border-left:3px solid #b6792a"));
  EXPECT_THAT(soon, Not(HasSubstr("overdue")));
  EXPECT_THAT(over, HasSubstr("border-left:3px solid #b3261e"));
  EXPECT_THAT(over, HasSubstr(">overdue</span>"));
  EXPECT_THAT(m.HTML, HasSubstr("href=\"http://localhost:8080/termine\""));
  EXPECT_THAT(m.HTML, HasSubstr("<!--[if mso]>"));
  EXPECT_THAT(m.HTML, HasSubstr("<!--[if !mso]><!-->"));
  EXPECT_THAT(m.HTML, HasSubstr("&#8199;&#65279;&#847;&#847;&#847;&#847;&#847;&#847;&#847;&#847;&#847;&#847;</div>"));
  EXPECT_EQ(m.ListUnsubscribe, "<http://localhost:8080/settings?tab=notifications>");
  // With account false the footer gives the local reason in both bodies, and the text must not
  // speak of an account.
  EXPECT_THAT(m.Text, HasSubstr("reminder e-mails are switched on in the settings"));
  EXPECT_THAT(m.Text, Not(HasSubstr("Kamvoral account")));
  EXPECT_THAT(m.HTML, HasSubstr("reminder e-mails are switched on in the settings"));

  // An empty list still gives a complete mail, and an unsupported language falls back to German in
  // the subject as well as in the lang attribute.
  Message es = ReminderDigest("owner@example.org", "es", {}, "http://localhost:1", false);
  EXPECT_EQ(es.Subject, "Anstehende Auto-Termine");
  EXPECT_THAT(es.HTML, HasSubstr("lang=\"de\""));
}

TEST(RenderText, Shapes) {
  Email e;
  e.Heading = "Termine";
  e.Intro = {"Intro"};
  // The empty Detail leaves a line of two blanks, and only the overdue item gets the label.
  // FooterReason stays unset, so the footer goes straight from "Tag" to "Auto".
  e.Items = {{"Golf", "MFK", "", false}, {"Audi", "Zahlung", "bald", true}};
  e.OverdueLabel = "überfällig";
  e.Button = Button{"Ansehen", "https://x/termine", "", ""};
  e.Tagline = "Tag";
  e.FooterAutomated = "Auto";
  EXPECT_EQ(renderText(e),
            "Termine\n\nIntro\n\n• Golf — MFK\n  \n• Audi — Zahlung (überfällig)\n  bald\n\n"
            "Ansehen:\nhttps://x/termine\n\n--\nKamvoral\nTag\nAuto\n");

  Message w = Welcome("a@example.org", "en", "https://kamvoral.example.org");
  // Cut before the footer separator, so that only the part belonging to this mail is compared.
  EXPECT_EQ(w.Text.substr(0, w.Text.find("--\n")),
            "Welcome!\n\nYour account is ready. Add your first vehicle and see what it really costs you — from "
            "fuel and workshop bills to depreciation and fixed costs.\n\nOpen Kamvoral:\nhttps://kamvoral.example.org\n\n");

  Message pw = PasswordChanged("a@example.org", "de", "https://kamvoral.example.org/account/security");
  EXPECT_THAT(pw.HTML, HasSubstr("background-color:#f8efdb;border:1px solid #e6cd95"));
  EXPECT_THAT(pw.Text, HasSubstr("Waren Sie das nicht? Setzen Sie Ihr Passwort sofort zurück.\n\n"));
  Message v = Verify("a@example.org", "de", "https://x/verify");
  // The expiry note has to come before the "ignore this" note, in the order of the row.
  EXPECT_THAT(v.Text, HasSubstr("Der Link ist 24 Stunden gültig.\n\nFalls Sie"));
  EXPECT_TRUE(v.ReplyTo.empty() && v.ListUnsubscribe.empty());
}

TEST(Finalize, LayoutFailureSendsTextOnly) {
  // Created before finalize runs, so that it sees the error line.
  log::LogCapture logs;
  Email e = base(i18n::NewLocalizer("de"));
  e.Heading = "Kopf";
  Message m = finalize("a@example.org", "Betreff", e,
                       [](const Email&) -> Result<std::string> { return Fail("broken layout"); });
  EXPECT_EQ(m.Subject, "Betreff");
  EXPECT_TRUE(m.HTML.empty());
  EXPECT_THAT(m.Inlines, IsEmpty());
  EXPECT_THAT(m.Text, ::testing::StartsWith("Kopf\n\n"));
  EXPECT_THAT(logs.Text(), HasSubstr("level=ERROR msg=\"compose: render html, sending text-only\""));
  EXPECT_THAT(logs.Text(), HasSubstr("subject=Betreff"));
}

TEST(Escape, FiveCharacters) { EXPECT_EQ(h("a&b<c>d'e\"f"), "a&amp;b&lt;c&gt;d&#39;e&#34;f"); }

TEST(BrowserHTML, InlinesBecomeDataAddresses) {
  auto en = Samples("en");
  const Message& m = Find(en, "digest").Message;
  std::string page = BrowserHTML(m);
  EXPECT_THAT(page, Not(HasSubstr("cid:logo@kamvoral")));
  // The Base64 text is the start of a PNG, the same signature that the Logo test checks byte by
  // byte.
  EXPECT_THAT(page, HasSubstr("src=\"data:image/png;base64,iVBORw0KGgo"));
  Message text_only;
  text_only.Text = "x";
  EXPECT_EQ(BrowserHTML(text_only), "");
  // A cid that belongs to no inline image of the message is left as it stands.
  Message plain;
  plain.HTML = "<p>cid:nothing</p>";
  EXPECT_EQ(BrowserHTML(plain), "<p>cid:nothing</p>");
}

TEST(Logo, IsA128SquareRGBAPNG) {
  std::string_view png = Logo();
  // The signature takes 8 bytes and the IHDR chunk 25 (length 4, type 4, data 13, checksum 4), 33
  // in all, so the offsets read below exist.
  ASSERT_GT(png.size(), 33u);
  EXPECT_EQ(png.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
  // PNG stores numbers with the high byte first. The casts matter where char is signed: the bytes
  // 00 00 00 80 must give 128, while 80 taken as a signed char would be -128.
  auto be32 = [&](size_t at) {
    return (static_cast<unsigned char>(png[at]) << 24) | (static_cast<unsigned char>(png[at + 1]) << 16) |
           (static_cast<unsigned char>(png[at + 2]) << 8) | static_cast<unsigned char>(png[at + 3]);
  };
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  EXPECT_EQ(be32(16), 128u);
  EXPECT_EQ(be32(20), 128u);
  EXPECT_EQ(png[24], 8);  // bit depth
  EXPECT_EQ(png[25], 6);  // RGBA
}

}  // namespace
}  // namespace kamvoral::email::compose
