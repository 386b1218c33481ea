#include "startup/startup.hpp"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>

#include "server/server.hpp"
#include "server/tls.hpp"
#include "startup/banner.hpp"
#include "startup/browser.hpp"
#include "startup/chain_builder.hpp"
#include "util/error.hpp"
#include "util/utf8.hpp"

namespace quernix::startup {

namespace {

// The root as the handler holds it: the canonical path of the argument, or the working
// directory as the system reports it.
std::optional<std::filesystem::path> resolve_root(const config::Config& config) {
  std::error_code ec;
  if (config.root) {
    auto root = std::filesystem::canonical(*config.root, ec);
    if (!ec) return root;
    std::cerr << "Cannot resolve the root directory " << *config.root << ": "
              << util::os_error_text(ec.value()) << "\n";
    return std::nullopt;
  }
  auto cwd = std::filesystem::current_path(ec);
  if (!ec) return cwd;
  std::cerr << "Cannot read the working directory: " << util::os_error_text(ec.value()) << "\n";
  return std::nullopt;
}

std::string error_text(const std::error_code& ec) {
  if (ec.category() == std::system_category() || ec.category() == boost::system::system_category())
    return util::os_error_text(ec.value());
  return ec.message();
}

}  // namespace

int run_server(const config::Config& config) {
  auto root = resolve_root(config);
  if (!root) return 1;

  color::Printer printer;
  std::string address = config.ip + ":" + std::to_string(config.port);
  std::string url = std::string(config.cert ? "https" : "http") + "://" + address;

  if (config.open) open_browser(url);

  if (!config.silent) print_banner(printer, config, util::to_utf8_lossy(root->native()), url);

  auto chain = build_chain(config, *root);
  server::Server server(*chain, server::ServerSettings{config.threads});

  std::shared_ptr<boost::asio::ssl::context> tls;
  if (config.cert) {
    auto loaded = server::load_pkcs12_context(*config.cert, config.certpass.value_or(""));
    if (!loaded) {
      std::cerr << "Cannot load the TLS identity: " << loaded.error() << "\n";
      return 1;
    }
    tls = std::move(*loaded);
  }

  if (std::error_code ec = server.listen(address, tls)) {
    print_bind_failure(printer, address, error_text(ec));
    return 1;
  }
  server.run();
  return 0;
}

}  // namespace quernix::startup
