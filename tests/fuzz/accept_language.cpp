// Accept-Language: whatever the header, the answer is one of the four languages.
#include "internal/i18n/locale.h"
#include "tests/fuzz/input.h"

using namespace kamvoral;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string lang = i18n::ParseAcceptLanguage(fuzz::Text(data, size));
  KV_FUZZ_CHECK(lang == "de" || lang == "fr" || lang == "it" || lang == "en");
  return 0;
}
