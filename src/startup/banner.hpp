#pragma once

#include <optional>
#include <string>
#include <vector>

#include "color/printer.hpp"
#include "config/config.hpp"

namespace quernix::startup {

// "enabled" or "disabled".
std::string enable_string(bool flag);

// "disabled", or the patterns *<ending> as a bracketed list of quoted, escaped texts.
std::string compression_text(const std::optional<std::vector<std::string>>& endings);

// The seven-line configuration banner on standard output; root is the resolved root as
// UTF-8 text, address the served scheme://host:port.
void print_banner(const color::Printer& printer, const config::Config& config,
                  const std::string& root, const std::string& address);

// "ERROR: Can not bind on <address>, <reason>" on standard error.
void print_bind_failure(const color::Printer& printer, const std::string& address,
                        const std::string& reason);

}  // namespace quernix::startup
