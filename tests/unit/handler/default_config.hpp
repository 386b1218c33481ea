#pragma once

#include "cli/options_builder.hpp"
#include "config/config.hpp"

namespace quernix::handler::config_testing {

// The configuration of a command line that gives no argument: every option at the option
// table's default, as the server runs without options.
inline config::Config default_config() {
  return *cli::build_config(cli::GivenArgs{}).config;
}

}  // namespace quernix::handler::config_testing
