#include <csignal>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "cli/options.hpp"
#include "cli/command_line.hpp"
#include "startup/descriptor_limit.hpp"
#include "startup/startup.hpp"

namespace {

void write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // A client that goes away must fail its own connection, not end the process.
  std::signal(SIGPIPE, SIG_IGN);

  std::vector<std::string> args(argv, argv + argc);
  quernix::cli::ParseResult parsed =
      quernix::cli::parse_command_line(args, quernix::cli::detect_terminal());
  write_all(STDOUT_FILENO, parsed.out);
  write_all(STDERR_FILENO, parsed.err);
  if (!parsed.options) return parsed.exit_status;

  quernix::startup::raise_descriptor_limit();
  return quernix::startup::run_server(*parsed.options);
}
