// The command line: any argv, split from the input at NUL bytes, gives options or a message,
// never a crash.
#include <cstdint>
#include <string>
#include <vector>

#include "cli/command_line.hpp"
#include "fuzz_check.hpp"
#include "fuzz_input.hpp"

namespace quernix::fuzz {
namespace {

void run(Input input) {
  const std::uint8_t flags = input.byte();
  const cli::Terminal terminal{(flags & 1) != 0, (flags & 2) != 0};
  std::vector<std::string> args;
  for (std::string_view piece : split_at_nul(input.rest())) args.emplace_back(piece);
  // Without any NUL the input is one argument; the program name then comes first.
  if (args.size() == 1) args.insert(args.begin(), "quernix");

  cli::ParseResult result = cli::parse_command_line(args, terminal);
  std::string argv;
  for (const auto& a : args) argv += a + " | ";
  if (result.config) {
    check(result.exit_status == 0 && result.out.empty() && result.err.empty(),
          "accepted options come without a message", argv);
  } else if (result.exit_status == 0) {
    check(!result.out.empty() && result.err.empty(), "help and version print to stdout", argv);
  } else {
    check(result.exit_status == 1 && !result.err.empty() && result.out.empty(),
          "a refusal exits with 1 and a message on stderr", argv);
  }
}

}  // namespace
}  // namespace quernix::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quernix::fuzz::run(quernix::fuzz::Input(data, size));
  return 0;
}
