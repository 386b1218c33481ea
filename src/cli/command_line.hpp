#pragma once

#include <optional>
#include <span>
#include <string>

#include "config/config.hpp"

namespace quernix::cli {

// Whether help goes to a colour terminal (standard output) and errors do (standard error).
struct Terminal {
  bool stdout_colour = false;
  bool stderr_colour = false;
};

// Each stream counts as a colour terminal when it is a terminal and TERM is not "dumb".
Terminal detect_terminal();

struct ParseResult {
  std::optional<config::Config> config;  // set when start-up may continue
  int exit_status = 0;                   // otherwise: 0 for help/version, 1 for errors
  std::string out, err;                  // text for standard output / standard error
};

// args holds the whole argv, argv[0] first (its last path component is the usage name).
ParseResult parse_command_line(std::span<const std::string> args, Terminal terminal);

}  // namespace quernix::cli
