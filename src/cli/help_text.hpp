#pragma once

#include <string>
#include <string_view>

namespace quernix::cli {

inline constexpr std::string_view kProgramName = "Quernix";
inline constexpr std::string_view kVersion = "0.6.1";

// "quernix [FLAGS] [OPTIONS] [--] [root]" for the executable name quernix.
std::string usage_line(std::string_view executable);

// The text of --help, laid out for 120 columns; coloured when colour is set.
std::string help_text(std::string_view executable, bool colour);

// "Quernix 0.6.1" and a line feed.
std::string version_text();

}  // namespace quernix::cli
