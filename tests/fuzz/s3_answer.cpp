// The XML answers of the object store, read element by element as a listing is.
#include "internal/backup/s3.h"
#include "tests/fuzz/input.h"

using namespace kamvoral;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view xml = fuzz::Text(data, size);
  for (std::string_view tag : {"Key", "Code", "Message", "IsTruncated", "NextContinuationToken"}) {
    size_t pos = 0;
    size_t count = 0;
    while (auto v = backup::XmlElement(xml, tag, pos)) {
      KV_FUZZ_CHECK(v->size() <= xml.size() && pos <= xml.size());
      KV_FUZZ_CHECK(++count <= xml.size());
    }
  }
  return 0;
}
