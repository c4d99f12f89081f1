// The signals of an action: a JSON body for POST, PUT and PATCH, else the datastar query
// parameter; then the typed reads every handler makes.
#include "internal/http/datastar.h"
#include "tests/fuzz/input.h"

using namespace kamvoral;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::Text(data, size);
  if (text.empty()) return 0;
  http::Request req;
  const bool in_body = (text[0] & 1) != 0;
  req.method = in_body ? "POST" : "GET";
  if (in_body) {
    req.body.assign(text.substr(1));
  } else {
    req.raw_query.assign(text.substr(1));
  }
  auto signals = http::ReadSignals(req);
  if (!signals) {
    KV_FUZZ_CHECK(signals.error().message.rfind("read signals: ", 0) == 0);
    return 0;
  }
  KV_FUZZ_CHECK(signals->Json().is_object());
  // Every key read as each type, as the handlers do, and once by another letter case.
  for (const auto& [key, value] : signals->Json().items()) {
    (void)value;
    (void)signals->String(key);
    (void)signals->Number(key);
    auto i = signals->Int(key);
    if (i && *i && value.is_number_float()) KV_FUZZ_CHECK(false);  // no integer from a fraction
    (void)signals->Bool(key);
    (void)signals->StringOr(key, "x");
    std::string upper(key);
    for (char& c : upper) c = (c >= 'a' && c <= 'z') ? char(c - 32) : c;
    KV_FUZZ_CHECK(signals->Find(upper) != nullptr);
  }
  // Handlers keep copies of the signals and write them back out.
  http::Signals copy = *signals;
  (void)copy.Json().dump();
  return 0;
}
