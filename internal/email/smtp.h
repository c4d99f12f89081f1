// Submission of one mail to an SMTP server through libcurl. Port 465 speaks TLS from the first
// byte (smtps); every other port starts in plain text and switches to TLS with STARTTLS when the
// server offers it, and insists on it before credentials go to a server that is not on this
// machine. Certificates are verified against Host. Credentials are sent only with AUTH PLAIN,
// and only when a user name is set.
#pragma once

#include <chrono>
#include <string>

#include "internal/email/message.h"

namespace kamvoral::email {

inline constexpr std::chrono::milliseconds kSMTPConnectTimeout{30000};  // TCP and TLS handshake
inline constexpr std::chrono::seconds kSMTPReplyTimeout{60};            // each server reply

// Built afresh for each mail; holds nothing between sends.
struct SMTPSender final : public Sender {
  std::string Host;
  int Port = 587;
  std::string Username;  // empty: no authentication
  std::string Password;
  std::string From;  // a bare address or "Name <address>"

  // Tests shorten the waits and trust their own certificate authority (a PEM file).
  std::chrono::milliseconds ConnectTimeout = kSMTPConnectTimeout;
  std::chrono::seconds ReplyTimeout = kSMTPReplyTimeout;
  std::string CAFile;

  // Renders the mail with the current time and submits it to the one recipient To. Errors:
  // "render message: ...", a CR or LF in an envelope address, "unencrypted connection",
  // "smtp: server doesn't support AUTH", the server's own reply ("550 5.1.1 ..."), or what
  // curl reports; on port 465 each carries the step that failed ("smtp tls dial: ...",
  // "smtp client: ...", "smtp auth: ...", "smtp mail from: ...", "smtp rcpt to: ...",
  // "smtp data: ...", "smtp write: ...", "smtp close: ...").
  Status Send(const Message& m) override;

  // The envelope sender: the bare address of From when it parses as one mailbox, else From
  // without CR and LF. An empty From gives the null sender.
  std::string envelopeFrom() const;
};

}  // namespace kamvoral::email
