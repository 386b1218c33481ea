#pragma once

#include "http/chain.hpp"

namespace quernix::middlewares {

// The after stage that compresses answers marked with a "Content-Encoding" of gzip or
// deflate: a body of at most 256 bytes is sent as it is, unmarked; a larger one loses its
// "Content-Length" and is compressed while it is sent.
class CompressionHandler final : public http::AfterStage {
 public:
  static constexpr unsigned long long kMaxUncompressedLength = 256;

  http::Response after(const http::Request& request, http::Response response) const override;
};

}  // namespace quernix::middlewares
