// The bytes of an Internet message (RFC 5322 headers, MIME body) for one Message, and the
// pieces they are made of. Every line ends in CRLF.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "internal/base/result.h"
#include "internal/email/message.h"

namespace kamvoral::email {

// The whole message: From, To, Subject, Date, Message-ID, [Reply-To], [List-Unsubscribe],
// MIME-Version, then one of three bodies: text only (when HTML is empty; inline images are
// then left out), multipart/alternative (text before HTML), or multipart/related holding the
// alternative part and the inline images. from is the sender text as configured, date the
// time of the Date header in the local zone. Fails only when the random source does.
Result<std::string> RenderMIME(std::string_view from, std::chrono::system_clock::time_point date,
                               const Message& m);

// The text with every CR and LF removed, so that no value can start a header line of its own.
std::string headerSafe(std::string_view s);

// "kamvoral-" and 32 lower-case hex digits from the cryptographic random source; a new one on
// every call. Error "generate mime boundary: ...".
Result<std::string> boundary();

// "<32 hex digits@domain>", the domain taken after the last "@" of the sender text (">" and
// blanks trimmed), "kamvoral.local" when there is none.
Result<std::string> messageID(std::string_view from);

// The subject as RFC 2047 Q words (charset utf-8) of at most 75 characters each, separated by
// blanks, when it holds a byte outside printable ASCII other than tab; otherwise unchanged.
// A multi-byte character is never split across two words.
std::string encodeSubject(std::string_view subject);

// "Tue, 03 Mar 2026 14:05:09 +0100": English names, local time and its offset.
std::string formatDate(std::chrono::system_clock::time_point t);

// "2026-03-03T14:05:09+01:00": RFC 3339 to the second, local time and its offset.
std::string formatRFC3339(std::chrono::system_clock::time_point t);

// Quoted-printable (RFC 2045): lines of at most 76 characters counting the "=" of a soft break,
// every input line end (LF, CR or CRLF) written as CRLF, "=" and bytes outside printable ASCII
// (other than space and tab) as "=XX", a blank before a line end encoded; then one CRLF.
void writeQP(std::string& buf, std::string_view text);

// Standard base64 with padding in lines of 76 characters, each ended by CRLF, then one more
// CRLF. Empty data gives a single CRLF.
void writeBase64(std::string& buf, std::string_view data);

// The multipart/alternative body under boundary b: the text part, then the HTML part.
void writeAlternative(std::string& buf, std::string_view b, const Message& m);

}  // namespace kamvoral::email
