#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace quernix::cli::testing_support {

// A temporary directory holding a regular file, a subdirectory, a subdirectory whose name
// starts with a hyphen, a link to the subdirectory and a link loop; removed again at the end.
class TempTree {
 public:
  TempTree() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quernix-cli-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    std::filesystem::create_directory(root_ / "dir");
    std::filesystem::create_directory(root_ / "-dash");
    std::ofstream(root_ / "file.txt") << "x";
    std::filesystem::create_directory_symlink(root_ / "dir", root_ / "dir-link");
    std::filesystem::create_symlink(root_ / "loop", root_ / "loop");
  }
  ~TempTree() { std::filesystem::remove_all(root_); }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  std::string path(const std::string& name) const { return (root_ / name).string(); }

 private:
  std::filesystem::path root_;
};

}  // namespace quernix::cli::testing_support
