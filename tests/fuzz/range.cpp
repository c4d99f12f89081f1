// Byte ranges and the conditional headers of a static file: line 1 is Range, line 2 If-Range,
// line 3 If-Match, line 4 If-None-Match; the rest is the file. A 206 answer carries exactly the
// bytes its Content-Range names.
#include <charconv>

#include "internal/assets/static.h"
#include "tests/fuzz/input.h"

using namespace kamvoral;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto f = fuzz::Fields(fuzz::Text(data, size), 5);
  http::Request req;
  req.method = "GET";
  const char* names[] = {"Range", "If-Range", "If-Match", "If-None-Match"};
  for (size_t i = 0; i < 4; i++) {
    if (i < f.size() - 1 && !f[i].empty()) req.headers.Add(names[i], f[i]);
  }
  const std::string_view file = f.size() == 5 ? f[4] : std::string_view("0123456789");
  http::Response res;
  assets::ServeContent(req, res, file, "text/plain", "\"0123456789abcdef\"");
  KV_FUZZ_CHECK(res.status == 200 || res.status == 206 || res.status == 304 || res.status == 412 ||
                res.status == 416);
  if (res.status == 200) KV_FUZZ_CHECK(res.body == file);
  if (res.status == 206) {
    const std::string_view cr = res.headers.Get("Content-Range");
    if (!cr.empty()) {  // one range: "bytes a-b/size"
      uint64_t a = 0, b = 0;
      const char* p = cr.data() + 6;
      auto r1 = std::from_chars(p, cr.data() + cr.size(), a);
      KV_FUZZ_CHECK(r1.ec == std::errc() && *r1.ptr == '-');
      auto r2 = std::from_chars(r1.ptr + 1, cr.data() + cr.size(), b);
      KV_FUZZ_CHECK(r2.ec == std::errc() && a <= b && b < file.size());
      KV_FUZZ_CHECK(res.body == file.substr(a, b - a + 1));
    }
  }
  return 0;
}
