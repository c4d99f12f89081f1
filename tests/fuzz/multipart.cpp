// Multipart form bodies: line 1 is the Content-Type header, the rest the body.
#include "internal/http/multipart.h"
#include "tests/fuzz/input.h"

using namespace kamvoral;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto f = fuzz::Fields(fuzz::Text(data, size), 2);
  http::Request req;
  req.method = "POST";
  req.headers.Add("Content-Type", fuzz::Field(f, 0));
  req.body.assign(fuzz::Field(f, 1));
  (void)http::HeaderParam(fuzz::Field(f, 0), "boundary");
  auto form = http::ParseMultipart(req, 50);
  if (!form) return 0;
  KV_FUZZ_CHECK(form->parts.size() <= 50);
  const char* begin = req.body.data();
  const char* end = begin + req.body.size();
  for (const http::FormPart& p : form->parts) {
    // Every part is a view into the body.
    KV_FUZZ_CHECK(p.data.empty() || (p.data.data() >= begin && p.data.data() + p.data.size() <= end));
    (void)form->File(p.name);
    (void)form->Value(p.name);
  }
  return 0;
}
