#include "tests/fakes/fake_ai.h"

#include <cstdlib>
#include <utility>

#include <fmt/format.h>

#include "internal/base/strings.h"
#include "internal/http/router.h"
#include "internal/http/server.h"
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

Reply Reply::NoAnswer() { return Reply{.status = 503, .body = "{}", .wait = Wait::Forever}; }

Reply Reply::Held() const {
  Reply r = *this;
  r.wait = Wait::Release;
  return r;
}

FakeAI::FakeAI() {
  auto router = std::make_shared<http::Router>();
  router->Any("/*", [this](http::Request& req, http::Response& res) { Serve(req, res); });
  server_ = std::make_unique<http::Server>(router, http::ServerOptions{.threads = 4});
  if (auto st = server_->Listen(0); !st) {
    std::fprintf(stderr, "fake AI service: %s\n", st.error().message.c_str());
    std::abort();
  }
  serving_ = std::thread([this] { (void)server_->Serve(); });
}

FakeAI::~FakeAI() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    released_ = true;
  }
  cv_.notify_all();
  server_->Shutdown(std::chrono::seconds(2));
  serving_.join();
}

std::string FakeAI::BaseURL() const { return fmt::format("http://127.0.0.1:{}", server_->Port()); }
int FakeAI::Port() const { return server_->Port(); }

FakeAI::EnvOverride::EnvOverride(const std::string& url) {
  if (const char* v = std::getenv("KAMVORAL_AI_BASE_URL")) saved_ = v;
  ::setenv("KAMVORAL_AI_BASE_URL", url.c_str(), 1);
}

FakeAI::EnvOverride::~EnvOverride() {
  if (saved_) {
    ::setenv("KAMVORAL_AI_BASE_URL", saved_->c_str(), 1);
  } else {
    ::unsetenv("KAMVORAL_AI_BASE_URL");
  }
}

std::unique_ptr<FakeAI::EnvOverride> FakeAI::UseAsAIService() const {
  return std::make_unique<EnvOverride>(BaseURL());
}

void FakeAI::Script(const std::string& path, const std::vector<Reply>& replies) {
  std::lock_guard lock(mu_);
  auto& q = scripts_[path];
  q.insert(q.end(), replies.begin(), replies.end());
}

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

void FakeAI::Serve(http::Request& req, http::Response& res) {
  // Loopback only: the listener takes every interface, the fake serves this machine alone.
  if (!str::StartsWith(req.remote_addr, "127.") && !str::StartsWith(req.remote_addr, "[::1]")) {
    res.Text(403, "Forbidden");
    return;
  }
  Reply reply;
  {
    std::unique_lock lock(mu_);
    requests_.push_back(Recorded{req.method, req.path, req.headers, req.body});
    cv_.notify_all();
    auto& q = scripts_[req.path];
    if (q.empty()) {
      reply = Reply::ErrorObject(500, "fake AI service: nothing scripted for " + req.path);
    } else {
      reply = std::move(q.front());
      q.pop_front();
    }
    if (reply.wait == Reply::Wait::Release) cv_.wait(lock, [&] { return released_; });
    if (reply.wait == Reply::Wait::Forever) cv_.wait(lock, [&] { return stopping_; });
  }
  res.Send(reply.status, reply.content_type, std::move(reply.body));
}

}  // namespace kamvoral::fakes
