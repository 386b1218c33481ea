#pragma once

#include <memory>

#include "cli/options.hpp"
#include "handler/main_handler.hpp"
#include "http/chain.hpp"

namespace quernix::startup {

// The serving configuration of MainHandler from the options and the resolved root.
handler::MainHandlerConfig handler_config(const cli::Options& options, std::filesystem::path root);

// The middleware chain around the handler, as the options ask for it.
std::unique_ptr<http::Chain> build_chain(const cli::Options& options,
                                         handler::MainHandlerConfig config);

}  // namespace quernix::startup
