#include "internal/base/files.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

namespace kamvoral::files {
namespace {

std::string Read(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Both ways of moving give the file its new name where none has it, and leave a file that has
// it as it was: the link is what runs where the file system takes no RENAME_NOREPLACE.
TEST(Files, AMoveNeverReplacesAFile) {
  char dir[] = "/tmp/kamvoral-files-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  struct {
    const char* name;
    int (*move)(const std::string&, const std::string&);
  } ways[] = {{"RenameNoReplace", RenameNoReplace}, {"LinkThenUnlink", LinkThenUnlink}};
  for (const auto& w : ways) {
    SCOPED_TRACE(w.name);
    const std::string from = std::string(dir) + "/" + w.name + ".new", to = std::string(dir) + "/" + w.name + ".db";
    std::ofstream(from) << "rebuilt";
    std::ofstream(to) << "someone else's";
    EXPECT_EQ(w.move(from, to), EEXIST);
    EXPECT_EQ(Read(from), "rebuilt");
    EXPECT_EQ(Read(to), "someone else's");

    ASSERT_EQ(::unlink(to.c_str()), 0);
    EXPECT_EQ(w.move(from, to), 0);
    EXPECT_FALSE(std::filesystem::exists(from));
    EXPECT_EQ(Read(to), "rebuilt");
    EXPECT_EQ(w.move(from, to), ENOENT);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kamvoral::files
