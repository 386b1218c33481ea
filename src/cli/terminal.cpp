#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "cli/command_line.hpp"

namespace quernix::cli {

Terminal detect_terminal() {
  const char* term = std::getenv("TERM");
  const bool dumb = term != nullptr && std::string_view(term) == "dumb";
  return Terminal{!dumb && ::isatty(STDOUT_FILENO) == 1, !dumb && ::isatty(STDERR_FILENO) == 1};
}

}  // namespace quernix::cli
