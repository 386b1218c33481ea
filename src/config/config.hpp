#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quernix::config {

// The server's configuration, built once from the command line (cli::build_config) and read
// by start-up, the banner, the chain builder and the handler. Every field is set there:
// defaults come from the option table, and the "no..." flags are already turned around, so
// no field here carries a default of its own (a value-initialised record is all off and zero).
struct Config {
  std::optional<std::string> root;  // as written; start-up resolves it
  bool index{}, upload{}, cors{}, silent{}, open{};
  bool sort{}, cache{}, range{};        // off with --nosort, --nocache, --norange
  std::optional<std::string> redirect;  // the parsed URL's serialisation (href)
  std::optional<std::string> cert, certpass;
  std::optional<std::string> auth;  // "user:password"
  // The file-name endings that select compression: each --compress value with a "." before it.
  std::optional<std::vector<std::string>> compress;
  std::optional<std::filesystem::path> try_file_404;  // as written
  std::uint64_t upload_size_limit{};                  // bytes
  std::string ip;
  std::uint16_t port{};
  std::uint8_t threads{};
};

}  // namespace quernix::config
