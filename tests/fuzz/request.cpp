// The parts of a request that handlers read themselves: query parameters (percent-decoded) and
// cookies. Line 1 is the query, line 2 a Cookie header, line 3 the name looked up.
#include "internal/http/message.h"
#include "tests/fuzz/input.h"

using namespace kamvoral;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto f = fuzz::Fields(fuzz::Text(data, size), 3);
  http::Request req;
  req.raw_query.assign(fuzz::Field(f, 0));
  req.headers.Add("Cookie", fuzz::Field(f, 1));
  const std::string_view name = fuzz::Field(f, 2);
  for (std::string_view n : {name, std::string_view("datastar"), std::string_view("session")}) {
    const bool has = req.HasQuery(n);
    const std::string value = req.Query(n);
    if (!has) KV_FUZZ_CHECK(value.empty());
    if (auto c = req.Cookie(n)) KV_FUZZ_CHECK(c->size() <= fuzz::Field(f, 1).size());
  }
  return 0;
}
