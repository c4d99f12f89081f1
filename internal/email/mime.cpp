/*
 * Renders a message as MIME text, appended piece by piece to one string with CRLF line ends.
 * RenderMIME writes the headers and then one of three bodies: plain text alone, text and HTML as
 * alternatives, or those alternatives nested in a multipart/related with the inline images. Texts
 * go out quoted-printable, images as base64, and a non-ASCII subject as encoded words. Boundaries
 * and the message id need random bytes; if these fail, the error is returned and no partial mail.
 */
#include "internal/email/mime.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <ctime>

#include <fmt/format.h>

namespace kamvoral::email {

namespace {

constexpr std::string_view kCRLF = "\r\n";
constexpr char kUpperHex[] = "0123456789ABCDEF";
constexpr size_t kQPLineMax = 76;     // encoded characters of one line, soft break included
constexpr size_t kEncodedWordMax = 75;
constexpr std::string_view kWordStart = "=?utf-8?q?";
constexpr std::string_view kWordEnd = "?=";

// 16 random bytes as 32 lower-case hex digits.
Result<std::string> RandomHex(std::string_view what) {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) {
    char err[256];
    ERR_error_string_n(ERR_get_error(), err, sizeof err);
    return Fail(fmt::format("generate {}: {}", what, err));
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(32);
  for (unsigned char c : b) {
    out += kHex[c >> 4];
    out += kHex[c & 0x0f];
  }
  return out;
}

// localtime_r also sets tm_gmtoff for the instant t, daylight saving included, which ZoneOffset
// reads afterwards.
std::tm LocalTime(std::chrono::system_clock::time_point t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  return tm;
}

// "+0100" (sep "") or "+01:00" (sep ":").
std::string ZoneOffset(const std::tm& tm, std::string_view sep) {
  // In minutes: -12600 s gives -210; the sign is taken off first, so 210 splits into 03 and 30,
  // "-0330".
  long off = tm.tm_gmtoff / 60;
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  return fmt::format("{}{:02d}{}{:02d}", sign, off / 60, sep, off % 60);
}

void Line(std::string& buf, std::string_view s) {
  buf += s;
  buf += kCRLF;
}

bool NeedsEncoding(std::string_view s) {
  for (unsigned char c : s) {
    if ((c < ' ' || c > '~') && c != '\t') return true;
  }
  return false;
}

// The length of the UTF-8 sequence that starts with c (1 for a stray continuation byte).
size_t SequenceLength(unsigned char c) {
  if (c >= 0xf0 && c <= 0xf7) return 4;
  if (c >= 0xe0) return 3;
  if (c >= 0xc0) return 2;
  return 1;
}

// In the Q encoding "_" stands for a space, so a real underscore becomes =5F; "=" and "?" are
// syntax and are encoded too. A two-byte "ü" becomes =C3=BC.
void AppendQChar(std::string& out, unsigned char c) {
  if (c == ' ') {
    out += '_';
  } else if (c >= '!' && c <= '~' && c != '=' && c != '?' && c != '_') {
    out += static_cast<char>(c);
  } else {
    out += '=';
    out += kUpperHex[c >> 4];
    out += kUpperHex[c & 0x0f];
  }
}

// Quoted-printable, one line of encoded output at a time.
class QPWriter {
 public:
  explicit QPWriter(std::string& out) : out_(out) {}

  void Write(std::string_view text) {
    for (unsigned char c : text) {
      if (c == '\n' || c == '\r') {
        if (cr_ && c == '\n') {  // the CRLF was written at the CR
          cr_ = false;
          continue;
        }
        // Remembered so that an LF right after this CR does not end a second line; a lone CR or LF
        // still ends one.
        cr_ = c == '\r';
        EncodeTrailingBlank();
        EndLine();
        continue;
      }
      cr_ = false;
      if ((c >= '!' && c <= '~' && c != '=') || c == ' ' || c == '\t') {
        // One column stays free for the "=" of a soft break: 75 characters and the "=" make 76.
        if (line_.size() == kQPLineMax - 1) SoftBreak();
        line_ += static_cast<char>(c);
      } else {
        Encode(c);
      }
    }
  }

  // Leaves the last line without a CRLF, which writeQP adds. Without this call the pending line
  // would be lost.
  void Close() {
    EncodeTrailingBlank();
    out_ += line_;
    line_.clear();
  }

 private:
  void Encode(unsigned char c) {
    // An escape must not be split: at 73 characters 75 - 73 = 2 is too little, so it moves to the
    // next line. line_ never exceeds 75 here, so the unsigned subtraction cannot wrap.
    if (kQPLineMax - 1 - line_.size() < 3) SoftBreak();
    line_ += '=';
    line_ += kUpperHex[c >> 4];
    line_ += kUpperHex[c & 0x0f];
  }
  // A space or tab that would end a line is written encoded, since transports may strip it.
  void EncodeTrailingBlank() {
    if (line_.empty()) return;
    unsigned char last = static_cast<unsigned char>(line_.back());
    if (last == ' ' || last == '\t') {
      // Encoding needs two columns more than the blank did: on a line of 75, 74 remain, so a soft
      // break comes first and "=20" starts the next line.
      line_.pop_back();
      Encode(last);
    }
  }
  void SoftBreak() {
    line_ += '=';
    EndLine();
  }
  void EndLine() {
    out_ += line_;
    out_ += kCRLF;
    line_.clear();
  }

  std::string& out_;
  std::string line_;
  bool cr_ = false;
};

}  // namespace

// Dropping CR and LF keeps a value on its own header line: "a", CRLF, "b" becomes "ab".
std::string headerSafe(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c != '\r' && c != '\n') out += c;
  }
  return out;
}

Result<std::string> boundary() {
  auto hex = RandomHex("mime boundary");
  if (!hex) return tl::unexpected(hex.error());
  return "kamvoral-" + *hex;
}

Result<std::string> messageID(std::string_view from) {
  std::string safe = headerSafe(from);
  std::string domain = "kamvoral.local";
  if (size_t at = safe.rfind('@'); at != std::string::npos) {
    std::string_view d = std::string_view(safe).substr(at + 1);
    size_t b = d.find_first_not_of("> ");
    size_t e = d.find_last_not_of("> ");
    if (b != std::string_view::npos) domain = std::string(d.substr(b, e - b + 1));
  }
  auto hex = RandomHex("message id");
  if (!hex) return tl::unexpected(hex.error());
  return "<" + *hex + "@" + domain + ">";
}

std::string encodeSubject(std::string_view subject) {
  if (!NeedsEncoding(subject)) return std::string(subject);
  // 75 less 10 for the opening and 2 for the end leaves 63 encoded characters per word.
  constexpr size_t kRoom = kEncodedWordMax - kWordStart.size() - kWordEnd.size();
  std::string out, word, piece;
  auto flush = [&] {
    // Decoders drop the space between adjacent encoded words, so it does not show up in the
    // subject.
    if (!out.empty()) out += ' ';
    out += kWordStart;
    out += word;
    out += kWordEnd;
    word.clear();
  };
  for (size_t i = 0; i < subject.size();) {
    size_t n = SequenceLength(static_cast<unsigned char>(subject[i]));
    // A sequence cut short, or bytes that do not continue it, are taken one byte at a time.
    if (i + n > subject.size()) n = 1;
    for (size_t k = 1; k < n; k++) {
      if ((static_cast<unsigned char>(subject[i + k]) & 0xc0) != 0x80) {
        n = 1;
        break;
      }
    }
    piece.clear();
    for (size_t k = 0; k < n; k++) AppendQChar(piece, static_cast<unsigned char>(subject[i + k]));
    // A character's bytes stay together in one word, as each word is decoded on its own: 60
    // characters and the 6 of "ü" exceed 63, so a new word begins.
    if (word.size() + piece.size() > kRoom) flush();
    word += piece;
    i += n;
  }
  flush();
  return out;
}

std::string formatDate(std::chrono::system_clock::time_point t) {
  // Mail dates need English names in any locale; strftime would follow the program's.
  static constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm tm = LocalTime(t);
  return fmt::format("{}, {:02d} {} {:04d} {:02d}:{:02d}:{:02d} {}", kDays[tm.tm_wday], tm.tm_mday,
                     kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec,
                     ZoneOffset(tm, ""));
}

std::string formatRFC3339(std::chrono::system_clock::time_point t) {
  std::tm tm = LocalTime(t);
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}{}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, ZoneOffset(tm, ":"));
}

void writeQP(std::string& buf, std::string_view text) {
  QPWriter w(buf);
  w.Write(text);
  w.Close();
  buf += kCRLF;
}

void writeBase64(std::string& buf, std::string_view data) {
  constexpr size_t kLine = 76;
  // 57 bytes, a multiple of 3, so padding can appear only in the last line. 100 bytes give lines
  // of 76 and 60 characters.
  constexpr size_t kChunk = kLine / 4 * 3;  // input bytes of one full line
  // One byte more for the NUL that EVP_EncodeBlock appends.
  unsigned char enc[kLine + 1];
  for (size_t i = 0; i < data.size(); i += kChunk) {
    size_t n = std::min(kChunk, data.size() - i);
    int len = EVP_EncodeBlock(enc, reinterpret_cast<const unsigned char*>(data.data() + i),
                              static_cast<int>(n));
    buf.append(reinterpret_cast<const char*>(enc), static_cast<size_t>(len));
    buf += kCRLF;
  }
  buf += kCRLF;
}

// Plain text comes first because mail clients show the last alternative they can display.
void writeAlternative(std::string& buf, std::string_view b, const Message& m) {
  Line(buf, fmt::format("--{}", b));
  Line(buf, "Content-Type: text/plain; charset=utf-8");
  Line(buf, "Content-Transfer-Encoding: quoted-printable");
  Line(buf, "");
  writeQP(buf, m.Text);
  Line(buf, fmt::format("--{}", b));
  Line(buf, "Content-Type: text/html; charset=utf-8");
  Line(buf, "Content-Transfer-Encoding: quoted-printable");
  Line(buf, "");
  writeQP(buf, m.HTML);
  Line(buf, fmt::format("--{}--", b));
}

Result<std::string> RenderMIME(std::string_view from, std::chrono::system_clock::time_point date,
                               const Message& m) {
  auto id = messageID(from);
  if (!id) return tl::unexpected(id.error());
  std::string buf;
  buf.reserve(m.Text.size() + m.HTML.size() * 11 / 10 + 1024);
  Line(buf, "From: " + headerSafe(from));
  Line(buf, "To: " + headerSafe(m.To));
  // Line breaks are removed before encoding; afterwards they would already be hidden as =0D=0A.
  Line(buf, "Subject: " + encodeSubject(headerSafe(m.Subject)));
  Line(buf, "Date: " + formatDate(date));
  Line(buf, "Message-ID: " + *id);
  if (!m.ReplyTo.empty()) Line(buf, "Reply-To: " + headerSafe(m.ReplyTo));
  if (!m.ListUnsubscribe.empty()) Line(buf, "List-Unsubscribe: " + headerSafe(m.ListUnsubscribe));
  Line(buf, "MIME-Version: 1.0");

  // Without HTML nothing can refer to the inline images, so they are left out.
  if (m.HTML.empty()) {
    Line(buf, "Content-Type: text/plain; charset=utf-8");
    Line(buf, "Content-Transfer-Encoding: quoted-printable");
    Line(buf, "");
    writeQP(buf, m.Text);
    return buf;
  }
  if (m.Inlines.empty()) {
    auto b = boundary();
    if (!b) return tl::unexpected(b.error());
    Line(buf, fmt::format("Content-Type: multipart/alternative; boundary=\"{}\"", *b));
    Line(buf, "");
    writeAlternative(buf, *b, m);
    return buf;
  }
  auto outer = boundary();
  if (!outer) return tl::unexpected(outer.error());
  // The nested multipart needs a boundary of its own, or its closing line would end the outer one.
  auto inner = boundary();
  if (!inner) return tl::unexpected(inner.error());
  Line(buf, fmt::format("Content-Type: multipart/related; boundary=\"{}\"", *outer));
  Line(buf, "");
  Line(buf, fmt::format("--{}", *outer));
  Line(buf, fmt::format("Content-Type: multipart/alternative; boundary=\"{}\"", *inner));
  Line(buf, "");
  writeAlternative(buf, *inner, m);
  for (const InlineImage& img : m.Inlines) {
    Line(buf, fmt::format("--{}", *outer));
    Line(buf, "Content-Type: " + img.ContentType);
    Line(buf, "Content-Transfer-Encoding: base64");
    Line(buf, "Content-ID: <" + img.CID + ">");
    Line(buf, "Content-Disposition: inline");
    Line(buf, "");
    writeBase64(buf, img.Data);
  }
  Line(buf, fmt::format("--{}--", *outer));
  return buf;
}

}  // namespace kamvoral::email
