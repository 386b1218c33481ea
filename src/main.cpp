#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/command_line.hpp"
#include "startup/descriptor_limit.hpp"
#include "startup/startup.hpp"
#include "util/console.hpp"

int main(int argc, char** argv) {
  // A client that goes away must fail its own connection, not end the process.
  std::signal(SIGPIPE, SIG_IGN);

  std::vector<std::string> args(argv, argv + argc);
  quernix::cli::ParseResult parsed =
      quernix::cli::parse_command_line(args, quernix::cli::detect_terminal());
  quernix::util::write_all(STDOUT_FILENO, parsed.out);
  quernix::util::write_all(STDERR_FILENO, parsed.err);
  if (!parsed.config) return parsed.exit_status;

  quernix::startup::raise_descriptor_limit();
  return quernix::startup::run_server(*parsed.config);
}
