#include "startup/chain_builder.hpp"

#include "middlewares/auth_checker.hpp"
#include "middlewares/compression_handler.hpp"
#include "middlewares/cross_origin.hpp"
#include "middlewares/request_logger.hpp"

namespace quernix::startup {

handler::MainHandlerConfig handler_config(const cli::Options& options, std::filesystem::path root) {
  handler::MainHandlerConfig config;
  config.root = std::move(root);
  config.redirect_to = options.redirect;
  if (options.compress) {
    std::vector<std::string> endings;
    for (const auto& value : *options.compress) endings.push_back("." + value);
    config.compress = std::move(endings);
  }
  if (options.try_file_404) config.try_file_404 = std::filesystem::path(*options.try_file_404);
  config.upload_size_limit = options.upload_size_limit;
  config.index = options.index;
  config.upload = options.upload;
  config.cache = !options.nocache;
  config.range = !options.norange;
  config.sort = !options.nosort;
  return config;
}

std::unique_ptr<http::Chain> build_chain(const cli::Options& options,
                                         handler::MainHandlerConfig config) {
  bool compressing = config.compress && !config.compress->empty();
  std::unique_ptr<http::Handler> handler =
      std::make_unique<handler::MainHandler>(std::move(config));
  if (options.cors) handler = std::make_unique<middlewares::CrossOriginWrapper>(std::move(handler));

  std::vector<std::unique_ptr<http::BeforeStage>> before;
  if (options.auth) {
    // The command line has refused every value that the checker could not take.
    auto checker = middlewares::AuthChecker::create(*options.auth);
    before.push_back(
        std::make_unique<middlewares::AuthChecker>(std::get<middlewares::AuthChecker>(checker)));
  }

  std::vector<std::unique_ptr<http::AfterStage>> after;
  if (compressing) after.push_back(std::make_unique<middlewares::CompressionHandler>());
  if (!options.silent) after.push_back(std::make_unique<middlewares::RequestLogger>());
  return std::make_unique<http::Chain>(std::move(before), std::move(handler), std::move(after));
}

}  // namespace quernix::startup
