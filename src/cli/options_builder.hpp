#pragma once

#include <optional>
#include <string>

#include "cli/reader.hpp"
#include "config/config.hpp"

namespace quernix::cli {

struct BuiltConfig {
  std::optional<config::Config> config;
  Arg refused = Arg::root;  // when config is absent: the argument refused
  std::string refusal;      // and the refusal message
};

// Validates every given value and converts the lot into the configuration record, or gives
// the first refusal. An option not given takes its default from the option table, converted
// like a given value.
BuiltConfig build_config(const GivenArgs& given);

}  // namespace quernix::cli
