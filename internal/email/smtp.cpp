/*
 * Submits one rendered mail through libcurl and turns a failed transfer into an error text. Send
 * checks the envelope, renders the message, sets up a handle for this one transfer and runs it.
 * While it runs, OnRead hands out the message bytes, OnDebug follows commands and replies and
 * records them in a Dialogue, and OnPrerequest can stop the transfer before the envelope is sent.
 * Afterwards Send reads the Dialogue to choose the cause and, on port 465, the step. Dialogue and
 * Upload live on Send's stack and reach the callbacks through curl's user pointers, so they must
 * outlive the transfer.
 */
#include "internal/email/smtp.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <mutex>

#include <fmt/format.h>

#include "internal/email/address.h"
#include "internal/email/mime.h"

namespace kamvoral::email {

namespace {

// Where the dialogue stands; on port 465 a failure is reported with its step.
enum class Step { Dial, Client, Auth, Mail, Rcpt, Data, Write, Close };

// The switch has no default, and the return after it serves values outside the enum. A new Step
// needs a case here, or its errors carry no prefix.
std::string_view StepPrefix(Step s) {
  switch (s) {
    case Step::Dial: return "smtp tls dial: ";
    case Step::Client: return "smtp client: ";
    case Step::Auth: return "smtp auth: ";
    case Step::Mail: return "smtp mail from: ";
    case Step::Rcpt: return "smtp rcpt to: ";
    case Step::Data: return "smtp data: ";
    case Step::Write: return "smtp write: ";
    case Step::Close: return "smtp close: ";
  }
  return "";
}

void GlobalInit() {
  // Several threads may send their first mail at once; call_once lets one of them initialise curl
  // while the others wait.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool IsLocalHost(std::string_view host) {
  return host == "localhost" || host == "127.0.0.1" || host == "::1";
}

// A host name, an IPv4 address or an IPv6 literal: nothing that could change the URL.
bool ValidHost(std::string_view host) {
  if (host.empty()) return false;
  bool colon = host.find(':') != std::string_view::npos;
  for (unsigned char c : host) {
    if (colon ? !(std::isxdigit(c) || c == ':' || c == '.')
              : !(std::isalnum(c) || c == '.' || c == '-')) {
      return false;
    }
  }
  return true;
}

bool HasCRLF(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// What the debug callback sees of the dialogue: the commands sent, the replies received.
struct Dialogue {
  Step step = Step::Dial;
  bool got_reply = false;
  // True from a reply line until the next command or message data. It tells a refusal by the
  // server from a failure that came while something was being sent.
  bool last_was_reply = false;
  // True when the next reply line opens a new reply; it starts true so that the greeting does.
  bool reply_done = true;
  int reply_code = 0;
  std::string reply;  // the lines of the latest reply, joined by "\n"
  bool auth_offered = false;
  // Tells a server that offered no STARTTLS from one where the switch to TLS was tried and failed.
  bool starttls_sent = false;
  bool needs_auth = false;
  bool no_auth = false;
  bool quitting = false;  // QUIT was sent: what follows does not change the outcome
};

// Goes by the first word, in upper case. A line with another word, such as the continuation of a
// login, leaves the step as it is.
void OnCommand(Dialogue& d, std::string_view line) {
  std::string word;
  for (char c : line) {
    if (c == ' ' || c == '\r' || c == '\n') break;
    word += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  if (word == "EHLO" || word == "HELO") {
    d.step = Step::Client;
    // After STARTTLS the client greets again, and only the offers made inside TLS may count.
    d.auth_offered = false;
  } else if (word == "STARTTLS") {
    d.step = Step::Client;
    d.starttls_sent = true;
  } else if (word == "AUTH") {
    d.step = Step::Auth;
  } else if (word == "MAIL") {
    d.step = Step::Mail;
  } else if (word == "RCPT") {
    d.step = Step::Rcpt;
  } else if (word == "DATA") {
    d.step = Step::Data;
  } else if (word == "QUIT") {
    d.quitting = true;
    // Leaves before the marks below are reset, so the reply that ended the dialogue stays on
    // record.
    return;
  }
  d.reply_done = true;
  d.last_was_reply = false;
}

void OnReplyLine(Dialogue& d, std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  if (line.empty()) return;
  if (d.reply_done) d.reply.clear();
  if (!d.reply.empty()) d.reply += '\n';
  d.reply += line;
  if (d.step == Step::Dial) d.step = Step::Client;  // the greeting
  if (d.step == Step::Write) d.step = Step::Close;  // the answer to the end of the data
  d.got_reply = true;
  d.last_was_reply = true;
  // "250-SIZE" announces further lines, "250 SIZE" is the last one; a line too short for a fourth
  // character also ends the reply.
  d.reply_done = line.size() < 4 || line[3] != '-';
  if (line.size() >= 3 && std::isdigit(static_cast<unsigned char>(line[0]))) {
    d.reply_code = std::atoi(std::string(line.substr(0, 3)).c_str());
  }
  // An EHLO keyword line: "250-AUTH PLAIN LOGIN", or the old "250-AUTH=PLAIN".
  if (d.step == Step::Client && line.size() >= 8 && line.substr(0, 3) == "250") {
    std::string kw;
    for (char c : line.substr(4, 5)) kw += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (kw.rfind("AUTH", 0) == 0 && (kw.size() == 4 || kw[4] == ' ' || kw[4] == '=')) {
      d.auth_offered = true;
    }
  }
}

int OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
  auto& d = *static_cast<Dialogue*>(user);
  // Without this, the answer to QUIT would replace the refusal that Send wants to report.
  if (d.quitting) return 0;
  std::string_view text(data, size);
  switch (type) {
    case CURLINFO_HEADER_OUT:
      OnCommand(d, text);
      break;
    case CURLINFO_HEADER_IN:
      // One call can bring several lines, and OnReplyLine expects them singly.
      for (size_t start = 0; start < text.size();) {
        size_t nl = text.find('\n', start);
        size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
        OnReplyLine(d, text.substr(start, end - start));
        start = end;
      }
      break;
    case CURLINFO_DATA_OUT:
      // The next reply line moves the step on to Close, so a refusal of the finished message is
      // told apart from a failure while it is sent.
      d.step = Step::Write;
      d.last_was_reply = false;
      break;
    default:
      break;
  }
  return 0;
}

// Runs after the greeting, EHLO, STARTTLS and AUTH, before MAIL FROM: curl goes on without
// logging in when the server offers no AUTH, so that case is stopped here.
int OnPrerequest(void* user, char*, char*, int, int) {
  auto& d = *static_cast<Dialogue*>(user);
  if (d.needs_auth && !d.auth_offered) {
    // curl will only report that a callback aborted the transfer; this flag carries the real
    // reason to Send.
    d.no_auth = true;
    d.step = Step::Auth;
    return CURL_PREREQFUNC_ABORT;
  }
  return CURL_PREREQFUNC_OK;
}

// Borrows the message; the string must stay alive and unchanged until the transfer is over.
struct Upload {
  const std::string* bytes;
  size_t off = 0;
};

// Gives the smaller of curl's buffer and the rest. With a buffer of 16384 bytes, a message of
// 20000 goes out as 16384, then 3616, then 0, which tells curl that the data has ended.
size_t OnRead(char* buf, size_t size, size_t n, void* user) {
  auto& u = *static_cast<Upload*>(user);
  size_t want = std::min(size * n, u.bytes->size() - u.off);
  std::copy_n(u.bytes->data() + u.off, want, buf);
  u.off += want;
  return want;
}

}  // namespace

// The fallback has already lost its CR and LF, so the sender check in Send can trip only on an
// address that parsed.
std::string SMTPSender::envelopeFrom() const {
  if (auto a = ParseAddress(From)) return a->Address;
  return headerSafe(From);
}

Status SMTPSender::Send(const Message& m) {
  const std::string env_from = envelopeFrom();
  // In the envelope a line break would start an SMTP command of its own. The value is refused
  // rather than stripped, because stripping would change the recipient.
  if (HasCRLF(m.To)) return Fail("smtp: envelope recipient contains CR or LF");
  if (HasCRLF(env_from)) return Fail("smtp: envelope sender contains CR or LF");
  // Host goes into the URL without escaping, so this has to come first.
  if (!ValidHost(Host)) return Fail(fmt::format("smtp: invalid host \"{}\"", Host));
  if (Port < 1 || Port > 65535) return Fail(fmt::format("smtp: invalid port {}", Port));

  auto bytes = RenderMIME(From, std::chrono::system_clock::now(), m);
  if (!bytes) return Wrap("render message", bytes.error());

  const bool implicit_tls = Port == 465;
  const std::string host = Host.find(':') != std::string::npos ? "[" + Host + "]" : Host;
  const std::string url = fmt::format("{}://{}:{}", implicit_tls ? "smtps" : "smtp", host, Port);

  GlobalInit();
  CURL* h = curl_easy_init();
  if (!h) return Fail("smtp: curl_easy_init failed");
  Dialogue d;
  d.needs_auth = !Username.empty();
  Upload up{&*bytes};
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_slist* rcpt = curl_slist_append(nullptr, m.To.c_str());

  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  // Keeps curl from using signals for timeouts, which would disturb other threads of the process.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  // curl_easy_setopt is variadic and reads these options as long, hence the casts here and the L
  // suffixes elsewhere.
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(ConnectTimeout.count()));
  curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, static_cast<long>(ReplyTimeout.count()));
  // A server that stops taking the message is given up after the same wait.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(ReplyTimeout.count()));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!CAFile.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, CAFile.c_str());
  if (!implicit_tls) {
    // Credentials leave this machine only inside TLS.
    bool require = !Username.empty() && !IsLocalHost(Host);
    // With TRY the dialogue goes on in plain text when STARTTLS is not offered; with ALL curl
    // gives up before the login.
    curl_easy_setopt(h, CURLOPT_USE_SSL, require ? CURLUSESSL_ALL : CURLUSESSL_TRY);
  }
  if (!Username.empty()) {
    curl_easy_setopt(h, CURLOPT_USERNAME, Username.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, Password.c_str());
    curl_easy_setopt(h, CURLOPT_LOGIN_OPTIONS, "AUTH=PLAIN");
  }
  curl_easy_setopt(h, CURLOPT_MAIL_FROM, env_from.c_str());
  curl_easy_setopt(h, CURLOPT_MAIL_RCPT, rcpt);
  curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(bytes->size()));
  curl_easy_setopt(h, CURLOPT_READFUNCTION, OnRead);
  curl_easy_setopt(h, CURLOPT_READDATA, &up);
  curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);  // feeds the debug callback; nothing is printed
  curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, OnDebug);
  curl_easy_setopt(h, CURLOPT_DEBUGDATA, &d);
  curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, OnPrerequest);
  curl_easy_setopt(h, CURLOPT_PREREQDATA, &d);

  CURLcode rc = curl_easy_perform(h);
  curl_off_t tls_done = 0;
  // Must be read before the handle is freed. It stays 0 when no TLS handshake was completed.
  curl_easy_getinfo(h, CURLINFO_APPCONNECT_TIME_T, &tls_done);
  curl_easy_cleanup(h);
  // The handle refers to this list, so the list is freed after it.
  curl_slist_free_all(rcpt);
  if (rc == CURLE_OK) return Ok();

  std::string cause;
  // From the most specific cause to the least. The server's own words count only if they were the
  // latest event and a 4xx or 5xx code; otherwise a timeout after a good reply would be reported
  // as that reply.
  if (d.no_auth) {
    cause = "smtp: server doesn't support AUTH";
  } else if (rc == CURLE_USE_SSL_FAILED && !d.starttls_sent) {
    cause = "unencrypted connection";
  } else if (d.last_was_reply && d.reply_code >= 400) {
    cause = d.reply;
  } else {
    cause = errbuf[0] ? errbuf : curl_easy_strerror(rc);
  }
  if (!implicit_tls) return Fail(cause);
  Step step = d.step;
  // TLS was up but no greeting came, so the step still says Dial although the connection itself
  // had succeeded.
  if (step == Step::Dial && tls_done > 0) step = Step::Client;
  return Fail(std::string(StepPrefix(step)) + cause);
}

}  // namespace kamvoral::email
