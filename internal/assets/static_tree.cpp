/*
 * Turns the files embedded in the executable into one Tree, built on the first call and shared by
 * later ones.
 */
#include <vector>

#include "internal/assets/tree.h"
#include "internal/base/embedded.h"

KV_EMBEDDED_SET(kv_static)

namespace kamvoral::assets {

const Tree& StaticTree() {
  static const Tree tree = [] {
    std::vector<File> files;
    for (const EmbeddedFile& f : embedded::kv_static()) files.push_back(File{f.name, f.data});
    return Tree(std::move(files));
  }();
  return tree;
}

}  // namespace kamvoral::assets
