/*
 * Plays an AI service over plain HTTP on a loopback port, so a client under test gets scripted
 * replies through a real socket. The static makers build reply bodies; a test queues them per
 * path, points the client here through an environment variable, and afterwards looks at the
 * requests that were recorded. One thread accepts connections and hands each to a thread of its
 * own, which reads a request, takes the next reply for its path and closes. A single mutex guards
 * the scripts, the recorded requests, the connection list and the two flags, and one condition
 * variable announces new requests, release and shutdown.
 */
#include "tests/fakes/fake_ai.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>

#include "internal/base/strings.h"
#include "internal/json/writer.h"

namespace kamvoral::fakes {

Reply Reply::Choices(const std::vector<std::string>& contents) {
  json::Writer w;
  w.BeginObject().Field("id", "fake-1").Field("object", "chat.completion").Key("choices").BeginArray();
  for (size_t i = 0; i < contents.size(); ++i) {
    w.BeginObject().Field("index", i).Key("message").BeginObject().Field("role", "assistant");
    w.Field("content", contents[i]).EndObject().Field("finish_reason", "stop").EndObject();
  }
  w.EndArray().EndObject();
  return Reply{.status = 200, .body = w.Str()};
}

Reply Reply::OCRPages(const std::vector<std::string>& markdowns) {
  std::vector<std::pair<int, std::string>> pages;
  for (size_t i = 0; i < markdowns.size(); ++i) pages.emplace_back(static_cast<int>(i), markdowns[i]);
  return OCRPagesAt(pages);
}

// Takes the index of each page from the caller, so a test can leave gaps or change the order. The
// page count in the usage block is the number of entries, not the highest index: pages 0 and 4
// report 2.
Reply Reply::OCRPagesAt(const std::vector<std::pair<int, std::string>>& pages) {
  json::Writer w;
  w.BeginObject().Key("pages").BeginArray();
  for (const auto& [index, markdown] : pages) {
    w.BeginObject().Field("index", index).Field("markdown", markdown).Key("images").BeginArray().EndArray();
    w.Key("dimensions").BeginObject().Field("dpi", 200).Field("height", 2339).Field("width", 1654).EndObject();
    w.EndObject();
  }
  w.EndArray().Field("model", "mistral-ocr-2505");
  w.Key("usage_info").BeginObject().Field("pages_processed", pages.size()).Field("doc_size_bytes", 1024);
  w.EndObject().EndObject();
  return Reply{.status = 200, .body = w.Str()};
}

// With with_choice the body carries a choice and an error side by side, for a client that must not
// take the first without looking at the second.
Reply Reply::ErrorObject(int status, const std::string& message, bool with_choice) {
  json::Writer w;
  w.BeginObject();
  if (with_choice) {
    w.Key("choices").BeginArray().BeginObject().Key("message").BeginObject().Field("content", "{}");
    w.EndObject().EndObject().EndArray();
  }
  w.Key("error").BeginObject().Field("message", message).Field("type", "invalid_request_error");
  w.EndObject().EndObject();
  return Reply{.status = status, .body = w.Str()};
}

Reply Reply::NoChoices() { return Reply{.status = 200, .body = R"({"choices":[],"error":null})"}; }

Reply Reply::TopLevelMessage(int status, const std::string& message) {
  json::Writer w;
  w.BeginObject().Field("message", message).Field("request_id", "fake-req").EndObject();
  return Reply{.status = status, .body = w.Str()};
}

Reply Reply::HtmlPage(int status) {
  return Reply{.status = status,
               .content_type = "text/html",
               .body = fmt::format("<html>\r\n<head><title>{0} {1}</title></head>\r\n<body>\r\n<center><h1>{0} "
                                   "{1}</h1></center>\r\n<hr><center>proxy</center>\r\n</body>\r\n</html>\r\n",
                                   status, http::StatusText(status))};
}

Reply Reply::Raw(int status, std::string content_type, std::string body) {
  return Reply{.status = status, .content_type = std::move(content_type), .body = std::move(body)};
}

// Held until the fake is destroyed; Release() does not free it. The 503 is what goes out at that
// point, if the client is still connected.
Reply Reply::NoAnswer() { return Reply{.status = 503, .body = "{}", .wait = Wait::Forever}; }

// Works on a copy, so the reply it is called on can still be scripted unheld.
Reply Reply::Held() const {
  Reply r = *this;
  r.wait = Wait::Release;
  return r;
}

FakeAI::FakeAI() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free one, which getsockname reads back below; fakes running in
  // parallel do not collide.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 64) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::perror("fake AI service: listen on 127.0.0.1");
    std::abort();
  }
  port_ = ntohs(addr.sin_port);
  // Started last, since the loop uses the listening socket at once.
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

// Both flags are set before the wake-up so that held and endless replies finish; otherwise the
// joins below would block. The acceptor is joined before the connection list is taken, because
// until then it may still add a thread.
FakeAI::~FakeAI() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    released_ = true;
  }
  cv_.notify_all();
  acceptor_.join();
  ::close(listen_fd_);
  std::vector<std::thread> conns;
  {
    std::lock_guard lock(mu_);
    conns.swap(connections_);
  }
  // Joined without the mutex, which a connection thread needs to get its answer.
  for (auto& t : conns) t.join();
}

void FakeAI::AcceptLoop() {
  while (true) {
    {
      std::lock_guard lock(mu_);
      if (stopping_) return;
    }
    pollfd p{listen_fd_, POLLIN, 0};
    // Wakes every 50 ms at the latest, so the loop sees the stop flag even when no client
    // connects.
    if (::poll(&p, 1, 50) <= 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mu_);
    connections_.emplace_back([this, fd] { ServeConnection(fd); });
  }
}

namespace {

// Reads until the head is complete and then the Content-Length bytes of the body. False when the
// client went away or sent something this fake does not understand.
bool ReadRequest(int fd, Recorded& rec) {
  std::string buf;
  char tmp[16384];
  size_t head_end = std::string::npos;
  while ((head_end = buf.find("\r\n\r\n")) == std::string::npos) {
    ssize_t n = ::read(fd, tmp, sizeof tmp);
    if (n <= 0) return false;
    buf.append(tmp, static_cast<size_t>(n));
  }
  std::string_view head(buf.data(), head_end);
  auto lines = str::Split(head, '\n');
  auto request_line = str::Split(str::Trim(lines[0]), ' ');
  if (request_line.size() < 2) return false;
  rec.method = std::string(request_line[0]);
  std::string_view target = request_line[1];
  // The query is dropped: "/a?x=1" is recorded, and looked up in the scripts, as "/a".
  rec.path = std::string(target.substr(0, target.find('?')));
  size_t content_length = 0;
  for (size_t i = 1; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view name = line.substr(0, colon);
    std::string_view value = str::Trim(line.substr(colon + 1));
    rec.headers.Add(name, value);
    // A missing or unparsable length counts as 0, which leaves the recorded body empty.
    if (str::EqualsFold(name, "Content-Length")) content_length = static_cast<size_t>(str::ParseInt(value).value_or(0));
  }
  // The reads above may already have taken part of the body, or all of it, along with the head.
  rec.body = buf.substr(head_end + 4);
  while (rec.body.size() < content_length) {
    ssize_t n = ::read(fd, tmp, sizeof tmp);
    if (n <= 0) return false;
    rec.body.append(tmp, static_cast<size_t>(n));
  }
  // Cuts off bytes received beyond the announced length.
  rec.body.resize(content_length);
  return true;
}

// send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a client that hung up
// into an error return instead of a SIGPIPE that would end the test process.
void WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    data.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

void FakeAI::ServeConnection(int fd) {
  // A read that gets nothing for five seconds fails, and the connection closes unanswered and
  // unrecorded. This also keeps a silent client from blocking the destructor for good.
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  Recorded rec;
  if (ReadRequest(fd, rec)) {
    Reply reply = Answer(std::move(rec));
    WriteAll(fd, fmt::format("HTTP/1.1 {} {}\r\nContent-Type: {}\r\nContent-Length: {}\r\nConnection: close\r\n\r\n",
                             reply.status, http::StatusText(reply.status), reply.content_type, reply.body.size()));
    WriteAll(fd, reply.body);
  }
  ::shutdown(fd, SHUT_WR);
  ::close(fd);
}

std::string FakeAI::BaseURL() const { return fmt::format("http://127.0.0.1:{}", port_); }
int FakeAI::Port() const { return port_; }

FakeAI::EnvOverride::EnvOverride(const std::string& url) {
  if (const char* v = std::getenv("KAMVORAL_AI_BASE_URL")) saved_ = v;
  ::setenv("KAMVORAL_AI_BASE_URL", url.c_str(), 1);
}

// A variable that was unset before is removed again, not left empty. Nested overrides must end in
// reverse order to restore the first value.
FakeAI::EnvOverride::~EnvOverride() {
  if (saved_) {
    ::setenv("KAMVORAL_AI_BASE_URL", saved_->c_str(), 1);
  } else {
    ::unsetenv("KAMVORAL_AI_BASE_URL");
  }
}

// The override lasts as long as the returned object, so the caller has to keep it.
std::unique_ptr<FakeAI::EnvOverride> FakeAI::UseAsAIService() const {
  return std::make_unique<EnvOverride>(BaseURL());
}

// Appends to what is still queued for the path; each reply serves one request.
void FakeAI::Script(const std::string& path, const std::vector<Reply>& replies) {
  std::lock_guard lock(mu_);
  auto& q = scripts_[path];
  q.insert(q.end(), replies.begin(), replies.end());
}

// Stays in force: held replies reached later go out without waiting.
void FakeAI::Release() {
  {
    std::lock_guard lock(mu_);
    released_ = true;
  }
  cv_.notify_all();
}

std::vector<Recorded> FakeAI::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

size_t FakeAI::RequestCount() const {
  std::lock_guard lock(mu_);
  return requests_.size();
}

bool FakeAI::WaitForRequests(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
}

// The request is recorded before any hold, so WaitForRequests can see one whose reply is still
// held back. The reply leaves the queue before the hold too, so a second request to the same path
// gets the next one meanwhile.
Reply FakeAI::Answer(Recorded rec) {
  std::unique_lock lock(mu_);
  const std::string path = rec.path;
  requests_.push_back(std::move(rec));
  cv_.notify_all();
  Reply reply;
  auto& q = scripts_[path];
  if (q.empty()) {
    reply = Reply::ErrorObject(500, "fake AI service: nothing scripted for " + path);
  } else {
    reply = std::move(q.front());
    q.pop_front();
  }
  // Waiting gives up the mutex, so other connections and the test's own calls go on.
  if (reply.wait == Reply::Wait::Release) cv_.wait(lock, [&] { return released_; });
  if (reply.wait == Reply::Wait::Forever) cv_.wait(lock, [&] { return stopping_; });
  return reply;
}

}  // namespace kamvoral::fakes
