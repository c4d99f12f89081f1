// The server half of the live channel: events for the browser client
// (resources/static/vendor/datastar.js) in the Datastar 1.0 wire format, and the signals that
// the client sends with every action.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/base/result.h"
#include "internal/http/message.h"
#include "internal/json/decode.h"
#include "internal/http/stream.h"

namespace kamvoral::http {

// How patched elements meet their target. kOuter morphs the target into the new element,
// kInner morphs its children; kReplace swaps it without morphing; kPrepend/kAppend insert
// inside the target, kBefore/kAfter beside it; kRemove deletes it.
enum class PatchMode { kOuter, kInner, kReplace, kPrepend, kAppend, kBefore, kAfter, kRemove };

std::string_view PatchModeName(PatchMode mode);  // "outer", "inner", ...

struct PatchOptions {
  // CSS selector of the target; empty means every top-level element finds its target by id.
  std::string selector;
  PatchMode mode = PatchMode::kOuter;
  bool use_view_transition = false;
};

// The text of one event, ending with the blank line that completes it. Multi-line HTML or JSON
// becomes one data line per line; defaults (outer mode, no selector, no view transition,
// onlyIfMissing false) are left out as the protocol allows.
std::string PatchElementsEvent(std::string_view elements, const PatchOptions& options = {});
std::string PatchSignalsEvent(std::string_view signals_json, bool only_if_missing = false);
// A <script> appended to body; with auto_remove the element removes itself after it ran.
std::string ExecuteScriptEvent(std::string_view script, bool auto_remove = true);
// A script that sends the browser to url.
std::string RedirectEvent(std::string_view url);

// Writers onto an open stream. Each event is queued in one piece, so events written from a
// worker thread never interleave; the server flushes the queue after every callback of the
// stream's handler and at its tick.
void PatchElements(EventStream& stream, std::string_view elements, const PatchOptions& options = {});
void RemoveElements(EventStream& stream, std::string_view selector);
void PatchSignals(EventStream& stream, std::string_view signals_json, bool only_if_missing = false);
void ExecuteScript(EventStream& stream, std::string_view script, bool auto_remove = true);
void Redirect(EventStream& stream, std::string_view url);

// Makes res an event-stream answer driven by handler: status 200, Content-Type
// text/event-stream, Cache-Control no-cache.
void StartEventStream(Response& res, std::shared_ptr<StreamHandler> handler);

// An event-stream answer that sends these events (PatchElementsEvent, …) in order and ends.
void AnswerWithEvents(Response& res, std::vector<std::string> events);

// True when the request carries "Datastar-Request: true", as every action of the client does.
bool IsDatastarRequest(const Request& req);

// The signals of one request: a JSON object whose keys are looked up as the request spelled
// them first, then without regard to letter case. The members stand in the order of the text,
// indexed (json::Doc), so no lookup walks them.
class Signals {
 public:
  Signals() : json_(json::Doc::object()) {}
  explicit Signals(json::Doc object) : json_(std::move(object)) {}

  const json::Doc& Json() const { return json_; }
  // The value of key (JSON null included), or nullptr when the key is absent.
  const json::Doc* Find(std::string_view key) const { return FindKey(json_, key); }

  // Typed reads. Absent and null give an empty optional; a value of another JSON type is an
  // error ("signal km: want integer"). Int takes only JSON integers within 64 bits, not 1.5
  // and not 1.0 as written with a fraction.
  Result<std::optional<std::string>> String(std::string_view key) const;
  Result<std::optional<double>> Number(std::string_view key) const;
  Result<std::optional<std::int64_t>> Int(std::string_view key) const;
  Result<std::optional<bool>> Bool(std::string_view key) const;

  // The text of key, or fallback when it is absent, null or not a string.
  std::string StringOr(std::string_view key, std::string_view fallback = {}) const;

  // Key lookup on any JSON object: the exact key first, else the first key equal without
  // regard to ASCII letter case (in the order of the text; for the library's own type, in the
  // order of its sorted keys). nullptr when obj is no object or has no such key.
  static const json::Doc* FindKey(const json::Doc& obj, std::string_view key);
  static const nlohmann::json* FindKey(const nlohmann::json& obj, std::string_view key);

 private:
  json::Doc json_;
};

// Reads the signals the client sent: the JSON body for POST, PUT and PATCH, otherwise the JSON
// text of the query parameter "datastar". An empty body or a missing parameter, text that is
// not JSON, and JSON that is not one object are errors.
Result<Signals> ReadSignals(const Request& req);

}  // namespace kamvoral::http
