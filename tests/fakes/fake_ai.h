// A stand-in for the AI service in tests: an HTTP/1.1 server on 127.0.0.1 that records every
// request and answers each path from a script the test writes before it calls. Each connection
// has a thread of its own, so an answer held back never stalls another request. Point the
// code under test at it with KAMVORAL_AI_BASE_URL = BaseURL() (UseAsAIService does that for the
// life of the fake).
//
//   fakes::FakeAI ai;
//   auto env = ai.UseAsAIService();
//   ai.Script("/v1/chat/completions", {fakes::Reply::Content(R"({"narrative":"…"})")});
//   ... call the client ...
//   EXPECT_EQ(ai.Requests()[0].headers.Get("Authorization"), "Bearer test-key");
//
// OCR requests go to /v1/ocr and are scripted the same way (Reply::OCRPages).
//
// A path with nothing (left) in its script answers 500 with an error object naming the path.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "internal/http/message.h"

namespace kamvoral::fakes {

// One scripted answer.
struct Reply {
  enum class Wait {
    None,     // answer at once
    Release,  // answer once the test calls Release() (or the fake stops)
    Forever,  // no answer while the test runs (503 once the fake stops)
  };

  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  Wait wait = Wait::None;

  // 200 with one choice per text: {"choices":[{"index":0,"message":{"role":"assistant",
  // "content":…}}]}.
  static Reply Choices(const std::vector<std::string>& contents);
  static Reply Content(const std::string& content) { return Choices({content}); }
  // 200 with one OCR page per text, numbered by index from 0:
  // {"pages":[{"index":0,"markdown":…,"images":[],"dimensions":{…}}],"model":…,"usage_info":{…}}.
  static Reply OCRPages(const std::vector<std::string>& markdowns);
  // The same with the page indices given (pages out of order, or a gap).
  static Reply OCRPagesAt(const std::vector<std::pair<int, std::string>>& pages);
  // {"error":{"message":…}} with the status; with_choice adds one choice beside it.
  static Reply ErrorObject(int status, const std::string& message, bool with_choice = false);
  // 200 with an empty choices array and a null error.
  static Reply NoChoices();
  // A top-level message and no error object: {"message":…}.
  static Reply TopLevelMessage(int status, const std::string& message);
  // A proxy's HTML error page.
  static Reply HtmlPage(int status);
  // Any body with any status.
  static Reply Raw(int status, std::string content_type, std::string body);
  static Reply NoAnswer();
  // This answer, held back until Release().
  Reply Held() const;
};

// One request as the fake received it.
struct Recorded {
  std::string method;
  std::string path;
  http::Headers headers;
  std::string body;
};

class FakeAI {
 public:
  // Listens on a free port of 127.0.0.1.
  FakeAI();
  // Releases held answers, answers the ones that never come with 503 and stops the server.
  ~FakeAI();
  FakeAI(const FakeAI&) = delete;
  FakeAI& operator=(const FakeAI&) = delete;

  // "http://127.0.0.1:<port>".
  std::string BaseURL() const;
  int Port() const;

  // Sets KAMVORAL_AI_BASE_URL to BaseURL() until the returned value is destroyed, then restores
  // what was there before.
  class EnvOverride {
   public:
    explicit EnvOverride(const std::string& url);
    ~EnvOverride();
    EnvOverride(const EnvOverride&) = delete;
    EnvOverride& operator=(const EnvOverride&) = delete;

   private:
    std::optional<std::string> saved_;
  };
  [[nodiscard]] std::unique_ptr<EnvOverride> UseAsAIService() const;

  // Appends answers to the path's script; each request takes the next one.
  void Script(const std::string& path, const std::vector<Reply>& replies);

  // Lets every answer held so far (and every later held one) go out.
  void Release();

  // The requests so far, oldest first.
  std::vector<Recorded> Requests() const;
  size_t RequestCount() const;
  // Waits until at least n requests have arrived; false when the time ran out first.
  bool WaitForRequests(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  void AcceptLoop();
  void ServeConnection(int fd);
  // The answer for one request, after its wait.
  Reply Answer(Recorded rec);

  int listen_fd_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  std::vector<std::thread> connections_;  // guarded by mu_

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::map<std::string, std::deque<Reply>> scripts_;
  std::vector<Recorded> requests_;
  bool released_ = false;
  bool stopping_ = false;
};

}  // namespace kamvoral::fakes
