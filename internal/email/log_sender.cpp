/*
 * Logs recipient, subject and plain text and reports success; HTML and inline images leave no
 * trace there.
 */
#include "internal/base/log.h"
#include "internal/email/message.h"

namespace kamvoral::email {

Status LogSender::Send(const Message& m) {
  log::Warn("email: no SMTP configured, logging instead of sending -- not appropriate in production",
            {{"to", m.To}, {"subject", m.Subject}, {"text", m.Text}});
  return Ok();
}

}  // namespace kamvoral::email
