/*
 * Builds the text of server-sent events for the browser client and reads the signals that come
 * back with a request. Patches are composed by PatchElementsEvent and PatchSignalsEvent; a script
 * is an element patch appended to body, and a redirect is such a script. The stream functions
 * write that same text to an open stream, while AnswerWithEvents sends a prepared list and closes.
 * In the other direction ReadSignals picks body or query, parses it and hands out a Signals
 * object, whose typed reads go through FindKey.
 */
#include "internal/http/datastar.h"

#include <limits>
#include <utility>

#include <fmt/format.h>

#include "internal/base/strings.h"
#include "internal/json/decode.h"
#include "internal/json/writer.h"

namespace kamvoral::http {

namespace {

// The first line end at or after start, or npos. (find_first_of would ask memchr about each
// byte of a long line.)
size_t LineEnd(std::string_view text, size_t start) {
  for (size_t i = start; i < text.size(); i++) {
    if (text[i] == '\n' || text[i] == '\r') return i;
  }
  return std::string_view::npos;
}

// Appends one "data: <key> <line>" per line of text; CR LF, CR and LF all end a line, since an
// event-stream reader treats each of them as a line end.
void DataLines(std::string& out, std::string_view key, std::string_view text) {
  size_t start = 0;
  // The loop writes before it tests for the end, so empty text still gives one empty data line,
  // and text ending in a line break gives a last empty one.
  while (true) {
    size_t end = LineEnd(text, start);
    out += "data: ";
    out += key;
    out += ' ';
    out += text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    out += '\n';
    if (end == std::string_view::npos) break;
    // CR LF is skipped as one break: in "a\r\nb" the end is 1 and the next start is 3. A step of 1
    // there would add an empty line between a and b.
    start = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
  }
}

// A value that must stay on its one data line: line breaks become spaces.
std::string OneLine(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c == '\r' || c == '\n') c = ' ';
  return out;
}

// A double-quoted script string literal that is also safe inside a <script> element: JSON's
// quoting escapes <, >, & and the two line separators.
std::string ScriptString(std::string_view s) { return json::Quote(s); }

// Two levels of result: the outer one fails on a wrong JSON type, the inner optional is empty for
// an absent or null signal.
template <class T>
using Typed = Result<std::optional<T>>;

tl::unexpected<Error> WrongType(std::string_view key, std::string_view want) {
  return Fail(fmt::format("signal {}: want {}", key, want), "bad_signal");
}

}  // namespace

std::string_view PatchModeName(PatchMode mode) {
  switch (mode) {
    case PatchMode::kOuter: return "outer";
    case PatchMode::kInner: return "inner";
    case PatchMode::kReplace: return "replace";
    case PatchMode::kPrepend: return "prepend";
    case PatchMode::kAppend: return "append";
    case PatchMode::kBefore: return "before";
    case PatchMode::kAfter: return "after";
    case PatchMode::kRemove: return "remove";
  }
  // Reached only by a value outside the enumerators, such as a cast integer. With no default case
  // above, compilers can warn when a new mode is left out.
  return "outer";
}

std::string PatchElementsEvent(std::string_view elements, const PatchOptions& options) {
  std::string out = "event: datastar-patch-elements\n";
  // A raw line break in the selector would let its remainder start a field of its own in the
  // event.
  if (!options.selector.empty()) out += "data: selector " + OneLine(options.selector) + "\n";
  if (options.mode != PatchMode::kOuter) out += fmt::format("data: mode {}\n", PatchModeName(options.mode));
  if (options.use_view_transition) out += "data: useViewTransition true\n";
  // Without elements no such line is written, which is the form RemoveElements sends: selector and
  // mode suffice.
  if (!elements.empty()) {
    // Each line adds the 15 bytes of "data: elements " to its text, so the spare 256 bytes cover
    // about sixteen lines; longer input just lets the string grow.
    out.reserve(out.size() + elements.size() + 256);
    DataLines(out, "elements", elements);
  }
  // An event-stream reader dispatches an event at the blank line, so this must come last.
  out += '\n';
  return out;
}

std::string PatchSignalsEvent(std::string_view signals_json, bool only_if_missing) {
  std::string out = "event: datastar-patch-signals\n";
  if (only_if_missing) out += "data: onlyIfMissing true\n";
  DataLines(out, "signals", signals_json);
  out += '\n';
  return out;
}

std::string ExecuteScriptEvent(std::string_view script, bool auto_remove) {
  std::string element = auto_remove ? "<script data-effect=\"el.remove()\">" : "<script>";
  // The script goes in as it stands. A runtime value inside it has to be quoted beforehand, as
  // RedirectEvent does with ScriptString.
  element += script;
  element += "</script>";
  return PatchElementsEvent(element, {.selector = "body", .mode = PatchMode::kAppend});
}

std::string RedirectEvent(std::string_view url) {
  return ExecuteScriptEvent("setTimeout(() => window.location.href = " + ScriptString(url) + ")");
}

void PatchElements(EventStream& stream, std::string_view elements, const PatchOptions& options) {
  stream.Write(PatchElementsEvent(elements, options));
}

void RemoveElements(EventStream& stream, std::string_view selector) {
  stream.Write(PatchElementsEvent({}, {.selector = std::string(selector), .mode = PatchMode::kRemove}));
}

void PatchSignals(EventStream& stream, std::string_view signals_json, bool only_if_missing) {
  stream.Write(PatchSignalsEvent(signals_json, only_if_missing));
}

void ExecuteScript(EventStream& stream, std::string_view script, bool auto_remove) {
  stream.Write(ExecuteScriptEvent(script, auto_remove));
}

void Redirect(EventStream& stream, std::string_view url) { stream.Write(RedirectEvent(url)); }

void StartEventStream(Response& res, std::shared_ptr<StreamHandler> handler) {
  res.status = 200;
  res.headers.Set("Content-Type", "text/event-stream");
  res.headers.Set("Cache-Control", "no-cache");
  // The answer now comes from the stream's handler, so a body set earlier is dropped.
  res.body.clear();
  res.stream = std::move(handler);
  res.written = true;
}

namespace {
// Owns its events, so they stay valid until the stream opens, however long after AnswerWithEvents
// returned that is.
class EventsAnswer final : public StreamHandler {
 public:
  explicit EventsAnswer(std::vector<std::string> events) : events_(std::move(events)) {}
  void OnOpen(EventStream& stream) override {
    for (const std::string& e : events_) stream.Write(e);
    // Closing follows the last write, since the answer consists of exactly these events.
    stream.Close();
  }

 private:
  std::vector<std::string> events_;
};
}  // namespace

void AnswerWithEvents(Response& res, std::vector<std::string> events) {
  StartEventStream(res, std::make_shared<EventsAnswer>(std::move(events)));
}

bool IsDatastarRequest(const Request& req) { return req.Header("Datastar-Request") == "true"; }

// The exact lookup comes first so that of two keys differing only in case the requested spelling
// wins. Failing that, Matches gives the positions of the keys alike, and the first is used as an
// offset into the members. The result points into obj and is valid only as long as obj lives
// unchanged.
const json::Doc* Signals::FindKey(const json::Doc& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  const json::Doc::object_t& members = obj.get_ref<const json::Doc::object_t&>();
  if (auto it = members.find(key); it != members.end()) return &it->second;
  const std::vector<size_t> alike = members.Matches(key);
  return alike.empty() ? nullptr : &(members.begin() + static_cast<std::ptrdiff_t>(alike.front()))->second;
}

const nlohmann::json* Signals::FindKey(const nlohmann::json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  if (auto it = obj.find(key); it != obj.end()) return &*it;
  // This walk costs time in proportion to the number of keys. Capitals sort before small letters,
  // so "TABID" looked up among "tabid" and "TabID" finds "TabID".
  for (auto it = obj.begin(); it != obj.end(); ++it)
    if (str::EqualsFold(it.key(), key)) return &it.value();
  return nullptr;
}

Typed<std::string> Signals::String(std::string_view key) const {
  const json::Doc* v = Find(key);
  if (!v || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) return WrongType(key, "text");
  return std::optional<std::string>(v->get<std::string>());
}

Typed<double> Signals::Number(std::string_view key) const {
  const json::Doc* v = Find(key);
  if (!v || v->is_null()) return std::optional<double>();
  // Integers count as numbers too, so 1200 reads as 1200.0, but the text "12" is refused.
  if (!v->is_number()) return WrongType(key, "number");
  return std::optional<double>(v->get<double>());
}

Typed<std::int64_t> Signals::Int(std::string_view key) const {
  const json::Doc* v = Find(key);
  if (!v || v->is_null()) return std::optional<std::int64_t>();
  // Unsigned values need their own test first, because is_number_integer is true for them as well.
  // Converted directly, 18446744073709551615 would wrap to -1; here it is an error, while
  // 9223372036854775807 still fits.
  if (v->is_number_unsigned()) {
    auto u = v->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return WrongType(key, "integer");
    return std::optional<std::int64_t>(static_cast<std::int64_t>(u));
  }
  if (!v->is_number_integer()) return WrongType(key, "integer");
  return std::optional<std::int64_t>(v->get<std::int64_t>());
}

Typed<bool> Signals::Bool(std::string_view key) const {
  const json::Doc* v = Find(key);
  if (!v || v->is_null()) return std::optional<bool>();
  if (!v->is_boolean()) return WrongType(key, "boolean");
  return std::optional<bool>(v->get<bool>());
}

std::string Signals::StringOr(std::string_view key, std::string_view fallback) const {
  const json::Doc* v = Find(key);
  // Unlike String, a wrong type is no error here but yields the fallback. A signal that is present
  // as an empty string is returned empty.
  return v && v->is_string() ? v->get<std::string>() : std::string(fallback);
}

Result<Signals> ReadSignals(const Request& req) {
  // A DELETE carries them in the query; the standard client sends a DELETE's signals as its body.
  const bool in_body = req.method == "POST" || req.method == "PUT" || req.method == "PATCH" ||
                       (req.method == "DELETE" && !req.HasQuery("datastar") && !str::Trim(req.body).empty());
  // Declared outside the branch because text may view it and must stay valid until the parse
  // below.
  std::string query;
  std::string_view text = req.body;
  if (in_body) {
    if (str::Trim(req.body).empty()) return Fail("read signals: empty body", "bad_signals");
  } else {
    // A DELETE with neither the parameter nor a non-blank body ends here too, so its error names
    // the parameter and not the body.
    if (!req.HasQuery("datastar")) return Fail("read signals: missing datastar query parameter", "bad_signals");
    query = req.Query("datastar");
    text = query;
  }
  auto doc = json::Parse(text);
  if (!doc) {
    // Exceeded limits get their own messages; every other parse failure is reported as invalid
    // JSON.
    if (doc.error().kind == json::kTooDeep) return Fail("read signals: nested too deep", "bad_signals");
    if (doc.error().kind == json::kTooManyValues) return Fail("read signals: too many values", "bad_signals");
    return Fail("read signals: invalid json", "bad_signals");
  }
  if (!doc->is_object()) return Fail("read signals: not a json object", "bad_signals");
  return Signals(std::move(*doc));
}

}  // namespace kamvoral::http
