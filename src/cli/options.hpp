#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quernix::cli {

// The validated command line.
struct Options {
  std::optional<std::string> root;  // as written
  bool index = false, upload = false, nosort = false, nocache = false, norange = false;
  bool cors = false, silent = false, open = false;
  std::optional<std::string> redirect;  // the parsed URL's serialisation (href)
  std::optional<std::string> cert, certpass, auth, try_file_404;
  std::optional<std::vector<std::string>> compress;  // the values as given, without "."
  std::uint64_t upload_size_limit = 8000000;
  std::string ip = "0.0.0.0";
  std::uint16_t port = 8000;
  std::uint8_t threads = 3;
};

}  // namespace quernix::cli
