/*
 * Looks up a sample picture by file name in the set embedded as kv_seed_photos.
 */
#include "internal/sample/photos.h"

#include "internal/base/embedded.h"

KV_EMBEDDED_SET(kv_seed_photos)

namespace kamvoral::sample {

std::string_view SeedAsset(std::string_view name) { return FindEmbedded(embedded::kv_seed_photos(), name); }

}  // namespace kamvoral::sample
