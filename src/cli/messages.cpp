#include "cli/messages.hpp"

#include "cli/help_text.hpp"
#include "cli/style.hpp"

namespace quernix::cli {
namespace {

// "error:", the message, and the usage block with the pointer to --help.
std::string with_usage(const Style& style, std::string_view message, std::string_view usage) {
  std::string out = style.bold_red("error:");
  out += message;
  out += "\n\nUSAGE:\n    ";
  out += usage;
  out += "\n\nFor more information try ";
  out += style.green("--help");
  out += '\n';
  return out;
}

}  // namespace

std::string error_usage_line(std::string_view executable, std::span<const Arg> accepted) {
  if (accepted.empty()) return usage_line(executable);
  std::string out(executable);
  for (Arg id : accepted) {
    out += ' ';
    out += display_form(spec_of(id));
  }
  return out;
}

std::string unknown_argument_message(std::string_view argument,
                                     std::optional<std::string_view> suggestion,
                                     std::string_view usage, bool colour) {
  const Style style(colour);
  std::string message = " Found argument '" + style.yellow(argument) +
                        "' which wasn't expected, or isn't valid in this context";
  if (suggestion) {
    message += "\n\tDid you mean --";
    message += *suggestion;
    message += '?';
  }
  return with_usage(style, message, usage);
}

std::string missing_value_message(const ArgSpec& decl, std::string_view usage, bool colour) {
  const Style style(colour);
  return with_usage(style,
                    " The argument '" + style.yellow(display_form(decl)) +
                        "' requires a value but none was supplied",
                    usage);
}

std::string duplicate_message(const ArgSpec& decl, std::string_view usage, bool colour) {
  const Style style(colour);
  return with_usage(style,
                    " The argument '" + style.yellow(display_form(decl)) +
                        "' was provided more than once, but cannot be used multiple times",
                    usage);
}

std::string invalid_utf8_message(std::string_view usage, bool colour) {
  return with_usage(Style(colour), " Invalid UTF-8 was detected in one or more arguments", usage);
}

std::string invalid_value_message(const ArgSpec& decl, std::string_view refusal, bool colour) {
  const Style style(colour);
  std::string out = style.bold_red("error:");
  out += " Invalid value for '";
  out += style.yellow(display_form(decl));
  out += "': ";
  out += refusal;
  out += '\n';
  return out;
}

}  // namespace quernix::cli
