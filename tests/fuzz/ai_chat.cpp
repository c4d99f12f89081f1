// The chat-completion answer of the AI service, and the fenced JSON inside its content.
#include "features/tco/ai_client.h"
#include "tests/fuzz/input.h"

using namespace kamvoral;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body = fuzz::Text(data, size);
  if (auto answer = tco::DecodeChatAnswer(body)) {
    if (!answer->has_choice) KV_FUZZ_CHECK(answer->content.empty());
    (void)tco::stripJSONFences(answer->content);
  }
  KV_FUZZ_CHECK(tco::stripJSONFences(body).size() <= body.size());
  return 0;
}
