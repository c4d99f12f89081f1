/*
 * Sorts the files by path once, on construction, so that Find can search by halving; a missing
 * path lands on its successor or the end and gives nullptr.
 */
#include "internal/assets/tree.h"

#include <algorithm>

namespace kamvoral::assets {

Tree::Tree(std::vector<File> files) : files_(std::move(files)) {
  std::sort(files_.begin(), files_.end(), [](const File& a, const File& b) { return a.path < b.path; });
}

const File* Tree::Find(std::string_view path) const {
  auto it = std::lower_bound(files_.begin(), files_.end(), path,
                             [](const File& f, std::string_view p) { return f.path < p; });
  if (it == files_.end() || it->path != path) return nullptr;
  return &*it;
}

}  // namespace kamvoral::assets
