#pragma once

#include "config/config.hpp"

namespace quernix::startup {

// The start-up sequence after the command line has been read: resolve the root, print the
// banner, build the chain and serve. Returns only when serving could not start.
int run_server(const config::Config& config);

}  // namespace quernix::startup
