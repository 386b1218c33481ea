#include "cli/command_line.hpp"

#include <string_view>

#include "cli/help_text.hpp"
#include "cli/messages.hpp"
#include "cli/options_builder.hpp"
#include "cli/reader.hpp"

namespace quernix::cli {
namespace {

constexpr std::string_view kDefaultExecutable = "quernix";

std::string executable_name(std::span<const std::string> args) {
  if (args.empty()) return std::string(kDefaultExecutable);
  std::string_view path = args.front();
  std::string_view name = path.substr(path.rfind('/') + 1);
  return std::string(name.empty() ? kDefaultExecutable : name);
}

ParseResult error(std::string text) {
  ParseResult result;
  result.exit_status = 1;
  result.err = std::move(text);
  return result;
}

}  // namespace

ParseResult parse_command_line(std::span<const std::string> args, Terminal terminal) {
  const std::string executable = executable_name(args);
  const ReadResult read = read_arguments(args.empty() ? args : args.subspan(1));
  const GivenArgs& given = read.given;
  const bool colour = terminal.stderr_colour;
  const auto usage = [&] { return error_usage_line(executable, given.accepted); };

  switch (read.stop) {
    case ReadStop::help: {
      ParseResult result;
      result.out = help_text(executable, terminal.stdout_colour);
      return result;
    }
    case ReadStop::version: {
      ParseResult result;
      result.out = version_text();
      return result;
    }
    case ReadStop::unknown_argument:
      return error(unknown_argument_message(read.unknown, read.suggestion, usage(), colour));
    case ReadStop::missing_value:
      return error(missing_value_message(spec_of(read.missing), usage(), colour));
    case ReadStop::invalid_utf8:
      return error(invalid_utf8_message(usage(), colour));
    case ReadStop::done:
      break;
  }

  for (const ArgSpec& decl : arg_specs())
    if (!decl.multiple && given.count(decl.id) > 1)
      return error(duplicate_message(decl, usage(), colour));

  BuiltConfig built = build_config(given);
  if (!built.config)
    return error(invalid_value_message(spec_of(built.refused), built.refusal, colour));
  ParseResult result;
  result.config = std::move(built.config);
  return result;
}

}  // namespace quernix::cli
