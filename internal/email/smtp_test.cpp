// The SMTP sender against the sink (tests/fakes/smtp-sink.mjs) on loopback: STARTTLS, TLS from
// the first byte on port 465, AUTH PLAIN, refusals, a hung server and the envelope checks.
#include "internal/email/smtp.h"

#include <algorithm>
#include <regex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/db/testing.h"
#include "internal/email/testing.h"
#include "tests/fakes/smtp_sink.h"

namespace kamvoral::email {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;
using kamvoral::testing::SinkOptions;
using kamvoral::testing::SMTPSink;

// The suite shares one temporary directory with one key and certificate, while a test starts its
// own sinks. dir_ is static because the suite's set-up and tear-down run without a fixture object.
class SMTPTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Key and Cert build their paths from dir_, so the directory has to exist before the
    // certificate is written.
    dir_ = new db::testing::TempDir();
    ASSERT_TRUE(kamvoral::testing::WriteSinkCertificate(Key(), Cert()));
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string Key() { return dir_->File("key.pem"); }
  static std::string Cert() { return dir_->File("cert.pem"); }

  // Only a sink that speaks TLS gets the key and certificate; the caller's options need not name
  // them.
  std::unique_ptr<SMTPSink> Sink(SinkOptions o) {
    if (o.starttls || o.tls) {
      o.key = Key();
      o.cert = Cert();
    }
    // The counter gives two sinks of one test separate event files.
    return std::make_unique<SMTPSink>(dir_->File("events" + std::to_string(n_++)), o);
  }
  // Sets no user name, so by default plain text is allowed and no login takes place; tests add
  // credentials where they matter. CAFile is set even for sinks without TLS, where it has no
  // effect.
  SMTPSender Sender(const SMTPSink& sink, const std::string& host = "127.0.0.1") {
    SMTPSender s;
    s.Host = host;
    s.Port = sink.Port();
    s.From = "Kamvoral <noreply@example.org>";
    s.CAFile = Cert();
    s.ReplyTimeout = std::chrono::seconds(30);
    return s;
  }
  // Chosen to be hard to carry. A line with a single dot would end the data in SMTP unless it is
  // doubled on the way, and the image holds CR, LF and bytes outside ASCII. HTML and image
  // together give the multipart/related shape.
  static Message Mail() {
    Message m;
    m.To = "a@example.org";
    m.Subject = "Prüfung";
    m.Text = "Hallo\n.\nEnde\n";
    m.HTML = "<p>Hallo</p>";
    m.Inlines = {{"logo@kamvoral", "image/png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(300, '\x01')}};
    return m;
  }
  // Compares the start of the recorded line, upper and lower case as sent.
  static bool HasCommand(const SMTPSink& sink, std::string_view prefix) {
    auto c = sink.Commands();
    return std::any_of(c.begin(), c.end(), [&](const std::string& l) { return l.starts_with(prefix); });
  }

  static db::testing::TempDir* dir_;
  int n_ = 0;
};

db::testing::TempDir* SMTPTest::dir_ = nullptr;

TEST_F(SMTPTest, StartTLSThenAuthPlainThenTheMessage) {
  auto sink = Sink({.starttls = true, .auth = true});
  ASSERT_TRUE(sink->Error().empty()) << sink->Error();
  // For this name TLS is tried but not insisted on, so the order checks below are what proves that
  // STARTTLS was really used.
  SMTPSender s = Sender(*sink, "localhost");
  s.Username = "user";
  s.Password = "pass";
  auto st = s.Send(Mail());
  ASSERT_TRUE(st) << st.error().message;

  auto cmds = sink->Commands();
  // Gives the index of the first command with this prefix, or cmds.size() when there is none. A
  // missing STARTTLS or AUTH PLAIN therefore fails one of the two order checks, since no index is
  // larger.
  auto at = [&](std::string_view p) {
    return std::find_if(cmds.begin(), cmds.end(), [&](const std::string& l) { return l.starts_with(p); }) - cmds.begin();
  };
  ASSERT_LT(at("STARTTLS"), at("AUTH PLAIN"));
  ASSERT_LT(at("AUTH PLAIN"), at("MAIL FROM:"));
  // Only the start is compared, because parameters such as SIZE may follow the address.
  EXPECT_THAT(cmds[at("MAIL FROM:")], StartsWith("MAIL FROM:<noreply@example.org>"));
  EXPECT_EQ(cmds[at("RCPT TO:")], "RCPT TO:<a@example.org>");
  auto auth = sink->Of("auth");
  ASSERT_EQ(auth.size(), 1u);
  EXPECT_EQ(auth[0]["method"], "PLAIN");
  EXPECT_EQ(auth[0]["authzid"], "");  // "\0user\0pass"
  EXPECT_EQ(auth[0]["username"], "user");
  EXPECT_EQ(auth[0]["password"], "pass");
  // The whole list is compared, so a second recipient would fail the test too.
  EXPECT_THAT(sink->Of("rcpt"), ElementsAre(::testing::Eq(nlohmann::json{{"type", "rcpt"}, {"address", "a@example.org"}})));

  auto msgs = sink->Messages();
  ASSERT_EQ(msgs.size(), 1u);
  auto top = testing::ParsePart(msgs[0]);
  EXPECT_THAT(top.Names(), ElementsAre("From", "To", "Subject", "Date", "Message-ID", "MIME-Version", "Content-Type"));
  EXPECT_EQ(testing::DecodeWords(top.Header("Subject")), "Prüfung");
  EXPECT_TRUE(std::regex_match(top.Header("Message-ID"), std::regex("^<[0-9a-f]{32}@example\\.org>$")));
  EXPECT_TRUE(std::regex_match(top.Header("Content-Type"),
                               std::regex("multipart/related; boundary=\"kamvoral-[0-9a-f]{32}\"")));
  auto parts = testing::SplitMultipart(top.body, testing::BoundaryOf(top.Header("Content-Type")));
  ASSERT_EQ(parts.size(), 2u);
  auto alt = testing::SplitMultipart(parts[0].body, testing::BoundaryOf(parts[0].Header("Content-Type")));
  ASSERT_EQ(alt.size(), 2u);
  // The lone "." line of the text arrives intact.
  EXPECT_EQ(testing::DecodeQP(alt[0].body), "Hallo\r\n.\r\nEnde\r\n\r\n");
  EXPECT_EQ(parts[1].Header("Content-ID"), "<logo@kamvoral>");
  // Mail builds the same message on each call, so a fresh one serves as the expected value.
  EXPECT_EQ(testing::DecodeBase64(parts[1].body), Mail().Inlines[0].Data);
}

TEST_F(SMTPTest, CredentialsOnlyOverTLSOrToThisMachine) {
  // 127.0.0.2 is not "this machine" by name: without STARTTLS nothing is sent.
  auto remote = Sink({.host = "127.0.0.2", .auth = true});
  ASSERT_TRUE(remote->Error().empty()) << remote->Error();
  SMTPSender s = Sender(*remote, "127.0.0.2");
  s.Username = "user";
  s.Password = "pass";
  auto st = s.Send(Mail());
  ASSERT_FALSE(st);
  // Port is not 465, so the cause comes without a step in front.
  EXPECT_EQ(st.error().message, "unencrypted connection");
  EXPECT_FALSE(HasCommand(*remote, "AUTH"));
  EXPECT_FALSE(HasCommand(*remote, "MAIL"));
  EXPECT_THAT(remote->Messages(), IsEmpty());

  // The same credentials and the same kind of sink, but a host on the short list of local names:
  // the login goes ahead in plain text.
  auto local = Sink({.auth = true});
  s = Sender(*local, "127.0.0.1");
  s.Username = "user";
  s.Password = "pass";
  st = s.Send(Mail());
  ASSERT_TRUE(st) << st.error().message;
  EXPECT_TRUE(HasCommand(*local, "AUTH PLAIN"));
  EXPECT_EQ(local->Messages().size(), 1u);
}

TEST_F(SMTPTest, NoAuthWithoutUserNameAndNoneOfferedIsAnError) {
  // AUTH is offered here and must still not be used, since no user name is set.
  auto plain = Sink({.auth = true});
  SMTPSender anonymous = Sender(*plain);
  anonymous.From.clear();  // no sender set: the null reverse path
  auto st = anonymous.Send(Mail());
  ASSERT_TRUE(st) << st.error().message;
  EXPECT_FALSE(HasCommand(*plain, "AUTH"));
  EXPECT_FALSE(HasCommand(*plain, "STARTTLS"));  // not offered, so plain text
  EXPECT_TRUE(HasCommand(*plain, "MAIL FROM:<>"));
  auto head = testing::ParsePart(plain->Messages().at(0));
  // The empty sender text also leaves the Message-ID without a domain to take, hence the fallback
  // below.
  EXPECT_EQ(head.Header("From"), "");
  EXPECT_TRUE(head.Header("Message-ID").ends_with("@kamvoral.local>"));

  // The reverse case: TLS is available, AUTH is not. The transfer gets through STARTTLS and is
  // then stopped by OnPrerequest, so no MAIL command may appear.
  auto tls = Sink({.starttls = true});
  SMTPSender s = Sender(*tls);
  s.Username = "user";
  s.Password = "pass";
  st = s.Send(Mail());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "smtp: server doesn't support AUTH");
  EXPECT_TRUE(HasCommand(*tls, "STARTTLS"));
  EXPECT_FALSE(HasCommand(*tls, "MAIL"));
}

TEST_F(SMTPTest, ImplicitTLSOnPort465) {
  auto sink = Sink({.port = 465, .tls = true, .auth = true});
  // Ports below 1024 often need special rights, and the port may be taken, so the test is skipped
  // instead of failing.
  if (!sink->Error().empty()) GTEST_SKIP() << "port 465 not available: " << sink->Error();
  SMTPSender s = Sender(*sink);
  s.Username = "user";
  s.Password = "pass";
  auto st = s.Send(Mail());
  ASSERT_TRUE(st) << st.error().message;
  auto ev = sink->Events();
  ASSERT_FALSE(ev.empty());
  EXPECT_EQ(ev[0]["type"], "connect");
  EXPECT_EQ(ev[0]["secure"], true);  // TLS before the first SMTP byte
  EXPECT_FALSE(HasCommand(*sink, "STARTTLS"));
  EXPECT_EQ(sink->Of("auth").size(), 1u);
  EXPECT_EQ(sink->Messages().size(), 1u);

  s.CAFile.clear();  // the sink's certificate is not trusted by the system
  st = s.Send(Mail());
  ASSERT_FALSE(st);
  // The handshake fails before any SMTP line, so the step is still Dial and no TLS time was
  // recorded, which selects this prefix.
  EXPECT_THAT(st.error().message, StartsWith("smtp tls dial: "));
  // Still the one message of the first send; the second attempt delivered nothing.
  EXPECT_EQ(sink->Messages().size(), 1u);
}

TEST_F(SMTPTest, RefusalsCarryTheServersText) {
  // The refusal is the latest event and its code is at least 400, so Send returns the reply itself
  // instead of curl's wording.
  auto rcpt = Sink({.reject_rcpt = true});
  auto st = Sender(*rcpt).Send(Mail());
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().message, HasSubstr("550"));
  EXPECT_THAT(st.error().message, HasSubstr("mailbox unavailable in the test sink"));

  // Here the recipient is accepted and the refusal belongs to the message.
  auto data = Sink({.reject_data = true});
  st = Sender(*data).Send(Mail());
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().message, HasSubstr("554"));
  EXPECT_THAT(st.error().message, HasSubstr("message refused by the test sink"));
}

TEST_F(SMTPTest, RefusalsOnPort465NameTheirStep) {
  auto sink = Sink({.port = 465, .tls = true, .reject_rcpt = true});
  if (!sink->Error().empty()) GTEST_SKIP() << "port 465 not available: " << sink->Error();
  auto st = Sender(*sink).Send(Mail());
  ASSERT_FALSE(st);
  // The prefix comes from the step that the RCPT command set, and the server's reply follows with
  // its code. On other ports the same refusal has no prefix.
  EXPECT_THAT(st.error().message, StartsWith("smtp rcpt to: 550"));
}

TEST_F(SMTPTest, AHungServerTimesOut) {
  auto sink = Sink({.hang = true});
  SMTPSender s = Sender(*sink);
  // This one value sets both the wait for a reply and the time a stalled transfer is tolerated, so
  // the test does not sit through the 30 seconds of the fixture.
  s.ReplyTimeout = std::chrono::seconds(1);
  auto st = s.Send(Mail());
  ASSERT_FALSE(st);
  // The word comes from curl's error text, which Send uses when no refusal by the server came
  // last.
  EXPECT_THAT(st.error().message, HasSubstr("timeout"));
}

TEST_F(SMTPTest, LineBreaksInTheEnvelopeFailBeforeConnecting) {
  auto sink = Sink({});
  Message m = Mail();
  // Placed between the angle brackets of a RCPT command, this text would read as two complete
  // commands, the second one adding a recipient.
  m.To = "a@example.org>\r\nRCPT TO:<b@example.org";
  auto st = Sender(*sink).Send(m);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "smtp: envelope recipient contains CR or LF");
  // No connection was recorded, so the check took effect before curl was started.
  EXPECT_THAT(sink->Of("connect"), IsEmpty());

  // A slash would end the host part of the URL and begin a path, so ValidHost refuses it.
  SMTPSender bad_host = Sender(*sink, "example.org/x");
  st = bad_host.Send(Mail());
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().message, HasSubstr("invalid host"));
}

}  // namespace
}  // namespace kamvoral::email
