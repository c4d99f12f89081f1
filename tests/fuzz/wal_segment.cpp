// A log segment as the restore reads it back from the bucket: frames of 512-byte pages, checked
// whole and as two segments of one generation, cut at a frame in the middle.
#include "internal/backup/wal.h"
#include "tests/fuzz/input.h"

using namespace kamvoral;
using namespace kamvoral::backup;

namespace {

constexpr uint32_t kPage = 512;
constexpr size_t kFrame = wal::kFrameHeaderSize + kPage;

void CheckAccepted(std::string_view frames) {
  KV_FUZZ_CHECK(!frames.empty() && frames.size() % kFrame == 0);
  const auto* last = reinterpret_cast<const unsigned char*>(frames.data() + frames.size() - kFrame);
  KV_FUZZ_CHECK(wal::ParseFrameHeader(last).commit_size != 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in = fuzz::Text(data, size);
  wal::Chain whole;
  if (wal::CheckFrames(in, kPage, whole)) CheckAccepted(in);

  const size_t cut = (in.size() / kFrame / 2) * kFrame;
  wal::Chain chain;
  if (wal::CheckFrames(in.substr(0, cut), kPage, chain)) {
    CheckAccepted(in.substr(0, cut));
    if (wal::CheckFrames(in.substr(cut), kPage, chain)) CheckAccepted(in.substr(cut));
  }
  return 0;
}
