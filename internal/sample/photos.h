// The pictures of the sample vehicles, compiled into the program from seed_assets/: a thumbnail
// "seed_assets/<id>-thumb.jpg" and a full size "seed_assets/<id>-full.jpg" per pictured vehicle.
#pragma once

#include <string_view>

namespace kamvoral::sample {

// The bytes of the named file ("seed_assets/pug-thumb.jpg"); empty when the program has none.
std::string_view SeedAsset(std::string_view name);

}  // namespace kamvoral::sample
