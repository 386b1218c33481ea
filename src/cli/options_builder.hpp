#pragma once

#include <optional>
#include <string>

#include "cli/options.hpp"
#include "cli/reader.hpp"

namespace quernix::cli {

struct BuiltOptions {
  std::optional<Options> options;
  Arg refused = Arg::root;  // when options is absent: the argument refused
  std::string refusal;      // and the refusal message
};

// Validates every given value and converts the lot, or gives the first refusal.
BuiltOptions build_options(const GivenArgs& given);

}  // namespace quernix::cli
