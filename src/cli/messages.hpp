#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cli/option_table.hpp"

namespace quernix::cli {

// The usage line of an error message: the help's usage line when nothing was accepted yet,
// otherwise the executable name and the display forms of the accepted arguments.
std::string error_usage_line(std::string_view executable, std::span<const Arg> accepted);

// The texts for standard error, each ending in a line feed; colour per the terminal rule.
std::string unknown_argument_message(std::string_view argument,
                                     std::optional<std::string_view> suggestion,
                                     std::string_view usage, bool colour);
std::string missing_value_message(const ArgSpec& decl, std::string_view usage, bool colour);
std::string duplicate_message(const ArgSpec& decl, std::string_view usage, bool colour);
std::string invalid_utf8_message(std::string_view usage, bool colour);
std::string invalid_value_message(const ArgSpec& decl, std::string_view refusal, bool colour);

}  // namespace quernix::cli
