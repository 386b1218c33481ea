#include "startup/startup.hpp"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>

#include "http/server.hpp"
#include "http/tls.hpp"
#include "startup/banner.hpp"
#include "startup/browser.hpp"
#include "startup/chain_builder.hpp"
#include "util/error.hpp"
#include "util/utf8.hpp"

namespace quernix::startup {

namespace {

// The root as the handler holds it: the canonical path of the argument, or the working
// directory as the system reports it.
std::optional<std::filesystem::path> resolve_root(const cli::Options& options) {
  std::error_code ec;
  if (options.root) {
    auto root = std::filesystem::canonical(*options.root, ec);
    if (!ec) return root;
    std::cerr << "Cannot resolve the root directory " << *options.root << ": "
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

BannerValues banner_values(const cli::Options& o, const std::filesystem::path& root,
                           const std::string& url) {
  BannerValues v;
  v.index = o.index;
  v.upload = o.upload;
  v.cache = !o.nocache;
  v.cors = o.cors;
  v.range = !o.norange;
  v.sort = !o.nosort;
  v.threads = o.threads;
  if (o.auth) v.auth_user = o.auth->substr(0, o.auth->find(':'));
  v.compress = o.compress;
  v.cert = o.cert;
  v.certpass = o.certpass.has_value();
  v.root = util::to_utf8_lossy(root.native());
  v.try_file = o.try_file_404;
  v.address = url;
  return v;
}

}  // namespace

int run_server(const cli::Options& options) {
  auto root = resolve_root(options);
  if (!root) return 1;

  color::Printer printer;
  std::string address = options.ip + ":" + std::to_string(options.port);
  std::string url = std::string(options.cert ? "https" : "http") + "://" + address;

  if (options.open) open_browser(url);

  if (!options.silent) print_banner(printer, banner_values(options, *root, url));

  auto chain = build_chain(options, handler_config(options, *root));
  http::Server server(*chain, http::ServerSettings{options.threads});

  std::shared_ptr<boost::asio::ssl::context> tls;
  if (options.cert) {
    auto loaded = http::load_pkcs12_context(*options.cert, options.certpass.value_or(""));
    if (auto* reason = std::get_if<std::string>(&loaded)) {
      std::cerr << "Cannot load the TLS identity: " << *reason << "\n";
      return 1;
    }
    tls = std::get<std::shared_ptr<boost::asio::ssl::context>>(loaded);
  }

  if (std::error_code ec = server.listen(address, tls)) {
    print_bind_failure(printer, address, error_text(ec));
    return 1;
  }
  server.run();
  return 0;
}

}  // namespace quernix::startup
