// Test fixture of the scan routes: the whole router over the feature's test database, the fake
// AI service with a stored key, multipart bodies, and the driving of a scan's event stream to its
// end. Header only, for test binaries.
#pragma once

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "features/tco/live/testing.h"
#include "features/tco/scan/staging.h"
#include "internal/base/log_capture.h"
#include "internal/http/stream.h"
#include "internal/settings/settings.h"
#include "tests/fakes/fake_ai.h"

namespace kamvoral::tco::scan::testing {

struct FilePart {
  std::string field;
  std::string bytes;
  std::string type;
  std::string filename = "scan";
};

// What a scan route answered: the plain status and body, or the events of its stream.
struct ScanAnswer {
  int status = 0;
  std::string type;
  std::string body;  // the plain answer, or every event of the stream in order
};

// The data-signals of the dialog with that id in an answer, decoded.
inline nlohmann::json DialogSignals(const std::string& body, const std::string& id) {
  const size_t dialog = body.find("<dialog id=\"" + id + "\"");
  if (dialog == std::string::npos) return nullptr;
  const std::string attr = "data-signals=\"";
  const size_t start = body.find(attr, dialog);
  if (start == std::string::npos) return nullptr;
  const size_t from = start + attr.size();
  std::string text = body.substr(from, body.find('"', from) - from);
  const std::pair<std::string, std::string> entities[] = {
      {"&#34;", "\""}, {"&#39;", "'"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}};
  for (const auto& [entity, c] : entities) {
    for (size_t at; (at = text.find(entity)) != std::string::npos;) text.replace(at, entity.size(), c);
  }
  return nlohmann::json::parse(text, nullptr, false);
}

class ScanRoutes : public tco::testing::RouterFixture {
 protected:
  void SetUp() override {
    RouterFixture::SetUp();
    env_ = ai.UseAsAIService();
    Car("c1");
    Profile("viewer");
    Share("s1", "c1", "viewer", "viewer");
    Profile("stranger");
    Put("default", "ocr_api_key", "test-key");
  }

  void Put(const std::string& profile, const std::string& key, const std::string& value) {
    ASSERT_TRUE(settings::New(Handle(), profile).Set(key, value)) << key;
  }
  std::string Usage(const std::string& profile = "default") {
    return settings::New(Handle(), profile).GetWithDefault(settings::OCRUsageKey(), "");
  }

  // Serves one request and, for an event stream, runs it to its end (at most 20 s).
  ScanAnswer Serve(const std::string& method, const std::string& target, std::string body, std::string type,
                   const std::string& profile = "") {
    http::Request req;
    req.method = method;
    req.target = target;
    const size_t q = target.find('?');
    req.path = target.substr(0, q);
    if (q != std::string::npos) req.raw_query = target.substr(q + 1);
    req.remote_addr = req.peer_addr = "127.0.0.1:50000";
    req.headers.Set("Host", "localhost:8080");
    if (!profile.empty()) req.headers.Set("Cookie", "profile_id=" + profile);
    if (!type.empty()) req.headers.Set("Content-Type", type);
    if (spill_bodies) {
      req.body_file = std::make_shared<http::BodyFile>();
      EXPECT_TRUE(req.body_file->Append(body) && req.body_file->Map());
    } else {
      req.body = std::move(body);
    }
    http::Response res;
    router->Serve(req, res);
    ScanAnswer out{res.status, std::string(res.headers.Get("Content-Type")), res.body};
    if (!res.stream) return out;
    http::EventStream stream;
    res.stream->OnOpen(stream);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!stream.Closing() && std::chrono::steady_clock::now() < deadline) {
      out.body += stream.TakePending();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      res.stream->OnTick(stream);
    }
    out.body += stream.TakePending();
    EXPECT_TRUE(stream.Closing()) << "the stream did not end";
    res.stream->OnClose();
    return out;
  }

  ScanAnswer PostFiles(const std::string& target, const std::vector<FilePart>& files, const std::string& profile = "") {
    std::string body;
    for (const FilePart& f : files) {
      body += "--BOUNDARY\r\nContent-Disposition: form-data; name=\"" + f.field + "\"; filename=\"" + f.filename +
              "\"\r\nContent-Type: " + f.type + "\r\n\r\n" + f.bytes + "\r\n";
    }
    body += "--BOUNDARY--\r\n";
    return Serve("POST", target, std::move(body), "multipart/form-data; boundary=BOUNDARY", profile);
  }

  // The OCR and the chat answers of one document.
  void Answer(const std::string& ocr_markdown, const std::string& chat_content) {
    ai.Script("/v1/ocr", {fakes::Reply::OCRPages({ocr_markdown})});
    ai.Script("/v1/chat/completions", {fakes::Reply::Content(chat_content)});
  }

  // Stages the files in slots 0, 1, … of batch B1 of vehicle c1.
  void Stage(const std::vector<std::string>& files, const std::string& kind = "invoice",
             const std::string& profile = "default") {
    std::vector<stagedPlaceholder> slots;
    for (size_t i = 0; i < files.size(); ++i) slots.push_back({static_cast<int64_t>(i), "f", "image/jpeg"});
    ASSERT_TRUE(insertPlaceholders(DB(), profile, "c1", "B1", kind, slots));
    for (size_t i = 0; i < files.size(); ++i) {
      ASSERT_TRUE(fillStaged(DB(), profile, "c1", "B1", static_cast<int64_t>(i), 1, "image/jpeg", "", files[i]));
    }
  }

  fakes::FakeAI ai;
  log::LogCapture logs;
  bool spill_bodies = false;  // hand bodies to the routes in a temporary file, as large ones come

 private:
  std::unique_ptr<fakes::FakeAI::EnvOverride> env_;
};

}  // namespace kamvoral::tco::scan::testing
