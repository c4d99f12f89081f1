// The static tree: the browser-side files (stylesheet, sprite, fonts, scripts, browser
// libraries, service worker, offline page, site icons) compiled into the executable as one
// read-only tree. Paths are relative to the tree's root with "/" as separator
// ("vendor/datastar.js").
#pragma once

#include <string_view>
#include <vector>

namespace kamvoral::assets {

struct File {
  std::string_view path;
  std::string_view data;
};

class Tree {
 public:
  // Takes the files in any order; they are kept sorted by path.
  explicit Tree(std::vector<File> files);

  // The file at path, or nullptr when the tree holds none (directories are not files).
  const File* Find(std::string_view path) const;
  // The files in lexical order of their paths.
  const std::vector<File>& Files() const { return files_; }
  bool Empty() const { return files_.empty(); }

 private:
  std::vector<File> files_;
};

// The tree built from resources/static and the npm-provided files.
const Tree& StaticTree();

}  // namespace kamvoral::assets
