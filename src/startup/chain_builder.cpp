#include "startup/chain_builder.hpp"

#include "handler/main_handler.hpp"
#include "middlewares/auth_checker.hpp"
#include "middlewares/compression_handler.hpp"
#include "middlewares/cross_origin.hpp"
#include "middlewares/request_logger.hpp"

namespace quernix::startup {

std::unique_ptr<http::Chain> build_chain(const config::Config& config, std::filesystem::path root) {
  std::unique_ptr<http::Handler> handler =
      std::make_unique<handler::MainHandler>(config, std::move(root));
  if (config.cors) handler = std::make_unique<middlewares::CrossOriginWrapper>(std::move(handler));

  std::vector<std::unique_ptr<http::BeforeStage>> before;
  if (config.auth) {
    // The command line has refused every value that the checker could not take.
    auto checker = middlewares::AuthChecker::create(*config.auth);
    before.push_back(std::make_unique<middlewares::AuthChecker>(std::move(*checker)));
  }

  std::vector<std::unique_ptr<http::AfterStage>> after;
  if (config.compress && !config.compress->empty())
    after.push_back(std::make_unique<middlewares::CompressionHandler>());
  if (!config.silent) after.push_back(std::make_unique<middlewares::RequestLogger>());
  return std::make_unique<http::Chain>(std::move(before), std::move(handler), std::move(after));
}

}  // namespace quernix::startup
