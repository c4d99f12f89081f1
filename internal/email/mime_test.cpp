/*
 * Renders mails and the pieces they are made of, then compares the result with fixed expectations.
 * A whole mail goes through RenderMIME and is taken apart again with the parsers and decoders of
 * testing.h, so its checks speak of headers, parts and decoded bodies; the writers for
 * quoted-printable and base64 are also compared byte for byte. The expected dates are local times
 * of Europe/Zurich, so the process must run in that zone. The last test checks the sender that
 * logs a mail instead of submitting it.
 */
#include "internal/email/mime.h"

#include <regex>
#include <cstring>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/base/log_capture.h"
#include "internal/email/testing.h"

namespace kamvoral::email {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::DecodeQP;
using testing::Lines;
using testing::ParsePart;

// The tests name instants in Unix seconds, which do not depend on the zone; only the rendered text
// does.
std::chrono::system_clock::time_point At(std::time_t t) { return std::chrono::system_clock::from_time_t(t); }

// Starts from an empty buffer, so the returned text holds the output of this one call and nothing
// else.
std::string QP(std::string_view s) {
  std::string out;
  writeQP(out, s);
  return out;
}

// HTML and an inline image together select the multipart/related shape; tests clear one or the
// other to reach the simpler shapes. The umlaut in the subject forces Q encoding.
Message Full() {
  Message m;
  m.To = "a@example.org";
  m.Subject = "Prüfung";
  m.Text = "Hallo\n";
  m.HTML = "<p>Hallo</p>";
  m.Inlines = {{"logo@kamvoral", "image/png", std::string(200, '\x89')}};
  return m;
}

TEST(RenderMIME, HeadersInOrderAndSafe) {
  Message m = Full();
  // If the line break survived, a Bcc header would follow To. The exact list of names below has no
  // Bcc, and the value of To shows both lines run together.
  m.To = "a@example.org\r\nBcc: evil@example.org";
  m.ReplyTo = "reply@example.org";
  m.ListUnsubscribe = "<https://example.org/unsub>\n";
  auto raw = RenderMIME("Kamvoral <noreply@example.org>", At(1772543109), m);  // 2026-03-03 13:05:09Z
  ASSERT_TRUE(raw) << raw.error().message;
  auto p = ParsePart(*raw);
  EXPECT_THAT(p.Names(), ElementsAre("From", "To", "Subject", "Date", "Message-ID", "Reply-To",
                                     "List-Unsubscribe", "MIME-Version", "Content-Type"));
  EXPECT_EQ(p.Header("From"), "Kamvoral <noreply@example.org>");
  EXPECT_EQ(p.Header("To"), "a@example.orgBcc: evil@example.org");
  EXPECT_EQ(p.Header("Date"), "Tue, 03 Mar 2026 14:05:09 +0100");  // TZ=Europe/Zurich
  EXPECT_EQ(p.Header("List-Unsubscribe"), "<https://example.org/unsub>");
  EXPECT_TRUE(std::regex_match(p.Header("Message-ID"), std::regex("<[0-9a-f]{32}@example\\.org>")))
      << p.Header("Message-ID");
  EXPECT_EQ(testing::DecodeWords(p.Header("Subject")), "Prüfung");
  EXPECT_EQ(p.Header("Subject"), "=?utf-8?q?Pr=C3=BCfung?=");

  // Without values the two optional headers must vanish completely, not appear with an empty
  // value.
  m.ReplyTo.clear();
  m.ListUnsubscribe.clear();
  auto plain = RenderMIME("noreply@example.org", At(1783083909), m);  // summer: +0200
  ASSERT_TRUE(plain);
  auto q = ParsePart(*plain);
  EXPECT_THAT(q.Names(), ElementsAre("From", "To", "Subject", "Date", "Message-ID", "MIME-Version",
                                     "Content-Type"));
  EXPECT_THAT(q.Header("Date"), HasSubstr(" +0200"));
}

TEST(FormatRFC3339, LocalTimeWithItsOffset) {
  // The two instants lie on either side of the change to summer time, so an offset fixed at one
  // hour would fail the second check.
  EXPECT_EQ(formatRFC3339(At(1772543109)), "2026-03-03T14:05:09+01:00");
  EXPECT_EQ(formatRFC3339(At(1783083909)), "2026-07-03T15:05:09+02:00");
}

TEST(RenderMIME, ThreeBodyShapes) {
  // HTML with an inline image: related( alternative(text, html), image ).
  auto raw = RenderMIME("noreply@example.org", At(0), Full());
  ASSERT_TRUE(raw);
  auto top = ParsePart(*raw);
  std::regex shape("multipart/related; boundary=\"kamvoral-[0-9a-f]{32}\"");
  ASSERT_TRUE(std::regex_match(top.Header("Content-Type"), shape)) << top.Header("Content-Type");
  std::string outer = testing::BoundaryOf(top.Header("Content-Type"));
  auto parts = testing::SplitMultipart(top.body, outer);
  ASSERT_EQ(parts.size(), 2u);
  std::string inner = testing::BoundaryOf(parts[0].Header("Content-Type"));
  EXPECT_THAT(parts[0].Header("Content-Type"), HasSubstr("multipart/alternative"));
  // With one boundary for both levels, the end of the alternative part would also end the related
  // body, and the image would be lost.
  EXPECT_NE(inner, outer);
  auto alt = testing::SplitMultipart(parts[0].body, inner);
  ASSERT_EQ(alt.size(), 2u);
  EXPECT_EQ(alt[0].Header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(alt[1].Header("Content-Type"), "text/html; charset=utf-8");
  // The text brings its own line end and the writer adds one more, hence two CRLF; the HTML has
  // none of its own and gets just the added one.
  EXPECT_EQ(DecodeQP(alt[0].body), "Hallo\r\n\r\n");
  EXPECT_EQ(DecodeQP(alt[1].body), "<p>Hallo</p>\r\n");
  const auto& img = parts[1];
  EXPECT_THAT(img.Names(), ElementsAre("Content-Type", "Content-Transfer-Encoding", "Content-ID",
                                       "Content-Disposition"));
  EXPECT_EQ(img.Header("Content-ID"), "<logo@kamvoral>");
  EXPECT_EQ(img.Header("Content-Disposition"), "inline");
  EXPECT_EQ(testing::DecodeBase64(img.body), std::string(200, '\x89'));
  auto lines = Lines(img.body);
  ASSERT_GE(lines.size(), 3u);
  // The last three entries are left out because the tail holds the short line and the empty one.
  // 200 bytes give 268 base64 characters: three lines of 76 and one of 40.
  for (size_t i = 0; i + 3 < lines.size(); i++) EXPECT_EQ(lines[i].size(), 76u) << i;
  EXPECT_EQ(lines.back(), "");  // an empty line before the closing boundary
  EXPECT_TRUE(raw->ends_with("--" + outer + "--\r\n"));

  // HTML without images: no related level.
  Message noimg = Full();
  noimg.Inlines.clear();
  auto alt_only = ParsePart(*RenderMIME("", At(0), noimg));
  EXPECT_THAT(alt_only.Header("Content-Type"), HasSubstr("multipart/alternative"));
  EXPECT_THAT(alt_only.body, Not(HasSubstr("multipart/related")));

  // No HTML: one text part, the image left out.
  Message text = Full();
  text.HTML.clear();
  auto single = ParsePart(*RenderMIME("", At(0), text));
  EXPECT_EQ(single.Header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(single.Header("Content-Transfer-Encoding"), "quoted-printable");
  // Compared without decoding: plain ASCII passes through quoted-printable unchanged.
  EXPECT_EQ(single.body, "Hallo\r\n\r\n");
}

TEST(RenderMIME, BoundariesAreFresh) {
  std::set<std::string> seen;
  // The set drops duplicates, so a single repeated boundary would leave fewer than 20 entries.
  for (int i = 0; i < 20; i++) seen.insert(*boundary());
  EXPECT_EQ(seen.size(), 20u);
}

TEST(MessageID, DomainFromSender) {
  struct {
    const char* from;
    const char* domain;
  } cases[] = {{"Kamvoral <noreply@example.org>", "example.org"},
               {"noreply@example.org", "example.org"},
               {"Kamvoral", "kamvoral.local"},
               {"", "kamvoral.local"},
               {"x@ >", "kamvoral.local"},
               {"a@b@mail.example.org\r\n", "mail.example.org"}};
  // In "x@ >" nothing remains after the blanks and the bracket are trimmed, so the fallback domain
  // applies; with two "@" the last one counts.
  for (const auto& c : cases) {
    auto id = messageID(c.from);
    ASSERT_TRUE(id);
    EXPECT_TRUE(id->ends_with(std::string("@") + c.domain + ">")) << c.from << " -> " << *id;
    // The suffix check alone would accept an identifier of another length. For example.org the
    // size is 1 + 32 + 1 + 11 + 1 = 46.
    EXPECT_EQ(id->size(), 1 + 32 + 1 + std::strlen(c.domain) + 1);
  }
}

TEST(EncodeSubject, WordsStayShortAndWhole) {
  EXPECT_EQ(encodeSubject("Upcoming car appointments"), "Upcoming car appointments");
  EXPECT_EQ(encodeSubject("tab\there"), "tab\there");
  // Once a word is encoded, "_" stands for a blank, "=" starts an escape and "?" closes a field,
  // so these three must be escaped themselves.
  EXPECT_EQ(encodeSubject("a_b=c? ü"), "=?utf-8?q?a=5Fb=3Dc=3F_=C3=BC?=");
  std::string long_subject;
  // Each round adds 20 bytes that encode to 32 characters, 384 in all. A word has room for 75 - 12
  // = 63 of them, so at least seven words are needed, and the cuts fall at shifting places among
  // the two-byte characters.
  for (int i = 0; i < 12; i++) long_subject += "Prüfung fällig · ";
  std::string enc = encodeSubject(long_subject);
  EXPECT_EQ(testing::DecodeWords(enc), long_subject);
  size_t words = 0;
  // The break on the last word skips the increment, so words ends up as the number of blanks
  // between words; more than 3 therefore means at least five words.
  for (size_t pos = 0; pos < enc.size(); words++) {
    size_t sp = enc.find(' ', pos);
    std::string w = enc.substr(pos, sp == std::string::npos ? std::string::npos : sp - pos);
    EXPECT_LE(w.size(), 75u) << w;
    EXPECT_TRUE(w.starts_with("=?utf-8?q?") && w.ends_with("?=")) << w;
    // A word never ends inside a multi-byte character: its decoded bytes are whole UTF-8.
    std::string dec = testing::DecodeWords(w);
    unsigned char last_lead = 0;
    size_t need = 0;
    for (unsigned char c : dec) {
      // need counts the continuation bytes still owed to the latest lead byte: 1 from 0xc0, 2 from
      // 0xe0, 3 from 0xf0. A rest at the end of the word means that a character was cut.
      if (need) {
        need--;
      } else if (c >= 0xc0) {
        last_lead = c;
        need = c >= 0xf0 ? 3 : c >= 0xe0 ? 2 : 1;
      }
    }
    EXPECT_EQ(need, 0u) << "split after lead byte " << int(last_lead) << " in " << w;
    if (sp == std::string::npos) break;
    pos = sp + 1;
  }
  EXPECT_GT(words, 3u);
}

// The long rows pin the soft break. 75 characters fit as they are; of 76 the last moves to a new
// line after "=". After 74 characters "=3D" would reach 77, so the break comes before the escape,
// never inside it.
TEST(WriteQP, Lines) {
  struct {
    std::string in, want;
  } cases[] = {
      {"", "\r\n"},
      {"a=b", "a=3Db\r\n"},
      {"line\nnext\r\nthird\rfourth", "line\r\nnext\r\nthird\r\nfourth\r\n"},
      {"end \nend\t", "end=20\r\nend=09\r\n"},
      {"Grüße", "Gr=C3=BC=C3=9Fe\r\n"},
      {".\n", ".\r\n\r\n"},
      {std::string(75, 'x'), std::string(75, 'x') + "\r\n"},
      {std::string(76, 'x'), std::string(75, 'x') + "=\r\nx\r\n"},
      {std::string(74, 'x') + "=", std::string(74, 'x') + "=\r\n=3D\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(QP(c.in), c.want) << c.in;

  std::string hundred(100, 'y');
  // The 60 "=" become 180 characters of escapes, so the limit is reached several times in the
  // middle of a run of three-character groups.
  std::string enc = QP(hundred + "\n" + std::string(40, 'z') + "ä " + std::string(60, '='));
  EXPECT_THAT(enc, HasSubstr("=\r\n"));
  for (const auto& line : Lines(enc)) EXPECT_LE(line.size(), 76u) << line;
  EXPECT_EQ(DecodeQP(enc), hundred + "\r\n" + std::string(40, 'z') + "ä " + std::string(60, '=') + "\r\n");
}

TEST(WriteBase64, LinesOf76) {
  std::string out;
  writeBase64(out, "");
  EXPECT_EQ(out, "\r\n");
  out.clear();
  // 57 bytes are 19 groups of three, hence 76 characters. One byte more must open a second line
  // holding just "YQ==".
  writeBase64(out, std::string(57, 'a'));  // exactly one line
  EXPECT_EQ(Lines(out).size(), 2u);
  EXPECT_EQ(Lines(out)[0].size(), 76u);
  out.clear();
  writeBase64(out, std::string(58, 'a'));
  EXPECT_THAT(Lines(out), ElementsAre(::testing::SizeIs(76), "YQ==", ""));
}

// The capture has to exist before Send to receive the record. The subject is quoted because it
// holds a blank; the values without one are not.
TEST(LogSender, WarnsWithTheMail) {
  log::LogCapture logs;
  Message m;
  m.To = "owner@example.org";
  m.Subject = "Anstehende Auto-Termine";
  m.Text = "MFK";
  ASSERT_TRUE(LogSender().Send(m));
  std::string t = logs.Text();
  EXPECT_THAT(t, HasSubstr("level=WARN"));
  EXPECT_THAT(t, HasSubstr("email: no SMTP configured, logging instead of sending -- not appropriate in production"));
  EXPECT_THAT(t, HasSubstr("to=owner@example.org"));
  EXPECT_THAT(t, HasSubstr("subject=\"Anstehende Auto-Termine\""));
  EXPECT_THAT(t, HasSubstr("text=MFK"));
}

}  // namespace
}  // namespace kamvoral::email
