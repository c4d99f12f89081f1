// One outgoing mail and the one operation that sends it. Every sender of the program (the log
// sender, the SMTP sender, the delivery queue and the settings-driven sender) is a Sender, so a
// caller can be handed a queue or a real sender alike.
#pragma once

#include <string>
#include <vector>

#include "internal/base/result.h"

namespace kamvoral::email {

// An image the HTML body shows through a "cid:" link.
struct InlineImage {
  std::string CID;          // content id, without angle brackets
  std::string ContentType;  // "image/png"
  std::string Data;         // the image's bytes
};

// All texts are UTF-8.
struct Message {
  std::string To;               // the one recipient: the To header and the envelope recipient
  std::string Subject;          // unencoded
  std::string HTML;             // empty: a text-only mail
  std::string Text;             // plain-text body
  std::string ReplyTo;          // empty: no Reply-To header
  std::string ListUnsubscribe;  // already in angle brackets; empty: no such header
  std::vector<InlineImage> Inlines;
};

class Sender {
 public:
  virtual ~Sender() = default;
  // Ok once the mail is accepted; the error otherwise. A sender keeps nothing of the message.
  virtual Status Send(const Message& m) = 0;
};

// Writes the mail to the log at WARN instead of sending it, for installations without an SMTP
// server. Never fails.
class LogSender final : public Sender {
 public:
  Status Send(const Message& m) override;
};

}  // namespace kamvoral::email
