#pragma once

#include <zlib.h>

#include <memory>
#include <span>
#include <system_error>

#include "http/body.hpp"

namespace quernix::middlewares {

// A body source that compresses an inner source with zlib at level 6 while it is read. It
// holds one fixed input buffer and the encoder's state, whatever the size of the body.
class DeflatingSource : public http::BodySource {
 public:
  DeflatingSource(const DeflatingSource&) = delete;
  DeflatingSource& operator=(const DeflatingSource&) = delete;
  ~DeflatingSource() override;

  std::size_t read(std::span<char> out, std::error_code& ec) override;

 protected:
  enum class Format { gzip, raw_deflate };
  DeflatingSource(std::unique_ptr<http::BodySource> inner, Format format);

 private:
  static constexpr std::size_t kInputSize = 64 * 1024;

  std::unique_ptr<http::BodySource> inner_;
  std::unique_ptr<char[]> input_;
  z_stream stream_{};
  gz_header gzip_header_{};  // read by zlib until the header is out
  bool initialised_ = false;
  bool input_done_ = false;
  bool finished_ = false;
  std::error_code error_;  // kept, so that a failed body keeps failing
};

// One gzip member: the header 1F 8B 08 00 00 00 00 00 00 FF, DEFLATE data, then the CRC-32
// and the length of the uncompressed bytes.
class GzipBody final : public DeflatingSource {
 public:
  explicit GzipBody(std::unique_ptr<http::BodySource> inner)
      : DeflatingSource(std::move(inner), Format::gzip) {}
};

// Bare DEFLATE data, without the zlib header and checksum.
class DeflateBody final : public DeflatingSource {
 public:
  explicit DeflateBody(std::unique_ptr<http::BodySource> inner)
      : DeflatingSource(std::move(inner), Format::raw_deflate) {}
};

}  // namespace quernix::middlewares
