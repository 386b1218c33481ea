#pragma once

#include <boost/asio/ssl/context.hpp>
#include <memory>
#include <string>

#include "util/result.hpp"

namespace quernix::server {

// A TLS server context from a PKCS#12 file (certificate, private key and chain) and its
// password, with TLS 1.2 and 1.3 and the ciphers of Mozilla's intermediate level, offering
// the protocols "h2" and "http/1.1" by ALPN.
// On failure, the reason as text.
util::Result<std::shared_ptr<boost::asio::ssl::context>, std::string> load_pkcs12_context(
    const std::string& path, const std::string& password);

}  // namespace quernix::server
