#pragma once

#include <optional>
#include <string>
#include <vector>

#include "color/printer.hpp"

namespace quernix::startup {

// What the banner shows, gathered by start-up.
struct BannerValues {
  bool index = false, upload = false, cache = true, cors = false, range = true, sort = true;
  unsigned threads = 3;
  std::optional<std::string> auth_user;
  std::optional<std::vector<std::string>> compress;  // option values as given
  std::optional<std::string> cert;
  bool certpass = false;
  std::string root;
  std::optional<std::string> try_file;
  std::string address;  // scheme://host:port
};

// "enabled" or "disabled".
std::string enable_string(bool flag);

// "disabled", or the patterns *.<value> as a bracketed list of quoted, escaped texts.
std::string compression_text(const std::optional<std::vector<std::string>>& compress);

// The seven-line configuration banner on standard output.
void print_banner(const color::Printer& printer, const BannerValues& values);

// "ERROR: Can not bind on <address>, <reason>" on standard error.
void print_bind_failure(const color::Printer& printer, const std::string& address,
                        const std::string& reason);

}  // namespace quernix::startup
