#pragma once

#include <filesystem>
#include <memory>

#include "config/config.hpp"
#include "http/chain.hpp"

namespace quernix::startup {

// The middleware chain around the handler, as the configuration asks for it; the handler
// serves the files below root, the resolved form of config.root.
std::unique_ptr<http::Chain> build_chain(const config::Config& config, std::filesystem::path root);

}  // namespace quernix::startup
