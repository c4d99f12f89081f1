// The vehicle feature's way to the outside AI service: the switch that decides whether one
// AI-backed feature may run for a profile, and the chat-completion client that sends one text
// prompt with the user's own key and returns the reply text.
//
// Every call is one HTTPS request with its own client and its own overall time-out; nothing is
// retried and nothing is logged here. The answer body is decoded before its status is looked at,
// so a proxy's HTML page fails as a decoding error naming the status. The user's key never
// appears in an error text: wherever the service's answer is quoted, the key is blanked out.
//
//   if (tco::aiFeatureOn(store, tco::kAIInsightKey)) {
//     auto text = tco::callMistralText(key, tco::kTextModel, prompt);  // Result<std::string>
//   }
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "internal/base/result.h"
#include "internal/base/strings.h"
#include "internal/settings/settings.h"

namespace kamvoral::tco {

// The switches: the global one and one per AI-backed feature. On means the exact text "true";
// a missing setting counts as on.
inline constexpr std::string_view kAIEnabledKey = "ai_enabled";
inline constexpr std::string_view kAIInsightKey = "ai_insight";    // insight narratives
inline constexpr std::string_view kAIOCRKey = "ai_ocr";            // invoice and registration scans
inline constexpr std::string_view kAIBookletKey = "ai_booklet";    // service-booklet scans
inline constexpr std::string_view kAITankbuchKey = "ai_tankbuch";  // AI column mapping of imports

// The setting that holds the user's key for every AI call (stored sealed).
inline constexpr std::string_view kAIKeySetting = "ocr_api_key";

// The public endpoint of the AI service, and the environment variable that points the program
// at another one (the tests' fake service).
inline constexpr std::string_view kAIDefaultBaseURL = "https://api.mistral.ai";
inline constexpr std::string_view kAIBaseURLEnv = "KAMVORAL_AI_BASE_URL";

inline constexpr std::string_view kChatCompletionsPath = "/v1/chat/completions";
inline constexpr std::string_view kTextModel = "mistral-small-latest";
inline constexpr int kTextMaxTokens = 512;
inline constexpr std::chrono::milliseconds kTextTimeout{30000};
// The most of an answer that is read; a chat reply of 512 tokens is a few kilobytes.
inline constexpr std::size_t kTextMaxResponseBytes = 4u << 20;

// Whether the global switch ai_enabled and the feature's own switch both read exactly "true"
// (a missing value, or one that cannot be read, counts as "true"). Never fails.
bool aiFeatureOn(const settings::Reader& settings, std::string_view feature_key);

// The base URL of the AI service: the environment's KAMVORAL_AI_BASE_URL when set and not empty
// (a trailing slash dropped), else https://api.mistral.ai. Read on every call.
std::string AIBaseURL();

// ---- the shared transport of the AI calls ----

// One POST of JSON to the AI service. `noun` names the call in its error texts ("text",
// "extract", "OCR").
struct AIPost {
  std::string_view noun;
  std::string_view path;  // "/v1/chat/completions"
  std::string_view body;  // the JSON request
  // Bytes sent as their standard base64 at position encoded_at of body, encoded piece by piece
  // while the request goes out (a large document is never held encoded).
  std::string_view encoded;
  std::size_t encoded_at = 0;
  // When the encoded bytes are a stretch of an open file: the file, read piece by piece from
  // encoded_offset (so a large upload is not made resident through its mapping), else -1.
  int encoded_fd = -1;
  std::uint64_t encoded_offset = 0;
  std::chrono::milliseconds timeout{kTextTimeout};  // connection, request and body together
  std::size_t max_response_bytes = kTextMaxResponseBytes;
  // When stop is requested the transfer is abandoned (the program is shutting down).
  std::stop_token stop;
  // The contexts of the three transport errors when a call names them otherwise; empty gives
  // "create <noun> request", "call mistral <noun>" and "read <noun> response".
  std::string_view create_context;
  std::string_view call_context;
  std::string_view read_context;
};

struct AIAnswer {
  long status = 0;
  std::string body;
};

// Sends the request with the headers Content-Type "application/json" and Authorization
// "Bearer <key>", once, and reads the whole answer whatever its status. Errors:
//   "create <noun> request: …"  the request could not be built (a key with control characters);
//   "call mistral <noun>: …"    connection, TLS, time-out before the answer's head;
//   "read <noun> response: …"   the body could not be read whole (time-out, cut connection,
//                               more than max_response_bytes).
Result<AIAnswer> PostAI(std::string_view api_key, const AIPost& post);

// The text helpers of error texts and replies (internal/base/strings.h).
using str::FirstChars;
using str::TrimSpace;

// The text with every occurrence of the key replaced by "[redacted]" (nothing when the key is
// empty). Applied to error texts that quote the service.
std::string RedactKey(std::string_view text, std::string_view api_key);

// ---- chat completion ----

struct TextCallOptions {
  std::chrono::milliseconds timeout{kTextTimeout};
  std::stop_token stop;
};

// One chat completion: the prompt as the single user message of the model, a JSON-object reply
// asked for, at most 512 tokens. Returns the first choice's content with a surrounding code
// fence removed. Errors (the request's texts; %w the cause):
//   "create text request: %w", "call mistral text: %w", "read text response: %w",
//   "decode text response (HTTP %d): %w (body: %.200s)"   the body is not the expected JSON;
//   "mistral text error: %s"          status 200 with an error object (it wins over choices);
//   "mistral text returned no choices";
//   "mistral text API error: %s"      any other status: the error object's message, else
//                                     "HTTP %d: %.200s" with the body, else "HTTP %d".
Result<std::string> callMistralText(std::string_view api_key, std::string_view model,
                                    std::string_view prompt, const TextCallOptions& opts = {});

// The request body callMistralText sends:
// {"model":…,"messages":[{"role":"user","content":…}],"response_format":{"type":"json_object"},
//  "max_tokens":512}
std::string TextRequestJSON(std::string_view model, std::string_view prompt, int max_tokens);

// The answer of a chat completion as far as it is read.
struct ChatAnswer {
  bool has_choice = false;
  std::string content;  // the first choice's message content
  std::optional<std::string> error;  // the error object's message, when the object is present
};

// Decodes a chat-completion body: an object whose keys match without regard to letter case,
// choices an array of objects with message.content a string, error an object with message a
// string, unknown members ignored, null as absent. Any other shape is an error naming it.
Result<ChatAnswer> DecodeChatAnswer(std::string_view body);

// Removes one Markdown code fence around a reply: trims it, and when it starts with three
// backticks drops the opening line (with a language tag such as json) and three closing
// backticks, then trims again. A one-line reply keeps its opening backticks.
std::string stripJSONFences(std::string_view text);

}  // namespace kamvoral::tco
