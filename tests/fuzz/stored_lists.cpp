// The JSON list columns of entries and booklet records (positions, service tags, catalogue
// keys): reading never fails, and what was read writes back into text that reads the same.
#include "internal/model/json.h"
#include "tests/fuzz/input.h"

using namespace kamvoral;

namespace {

bool Same(const model::EntryPosition& a, const model::EntryPosition& b) {
  return a.Description == b.Description && (a.Amount == b.Amount || (a.Amount != a.Amount && b.Amount != b.Amount)) &&
         a.Kind == b.Kind && a.CatalogItems == b.CatalogItems && a.Reason == b.Reason;
}

bool Same(const model::ServiceItemTag& a, const model::ServiceItemTag& b) {
  return a.Item == b.Item && a.Reason == b.Reason && a.Set == b.Set && a.Mounted == b.Mounted && a.DOT == b.DOT &&
         (a.TreadMm == b.TreadMm || (a.TreadMm != a.TreadMm && b.TreadMm != b.TreadMm)) && a.Notes == b.Notes;
}

template <class T>
bool SameList(const std::vector<T>& a, const std::vector<T>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    if (!Same(a[i], b[i])) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::Text(data, size);

  auto positions = model::PositionsFromJSON(text);
  KV_FUZZ_CHECK(SameList(model::PositionsFromJSON(model::PositionsToJSON(positions)), positions));

  auto tags = model::ServiceItemsFromJSON(text);
  KV_FUZZ_CHECK(SameList(model::ServiceItemsFromJSON(model::ServiceItemsToJSON(tags)), tags));

  auto keys = model::StringListFromJSON(text);
  KV_FUZZ_CHECK(model::StringListFromJSON(model::StringListToJSON(keys)) == keys);
  return 0;
}
