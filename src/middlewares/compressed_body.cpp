#include "middlewares/compressed_body.hpp"

#include <algorithm>
#include <limits>

namespace quernix::middlewares {

namespace {

constexpr int kLevel = 6;
constexpr int kMemLevel = 8;
constexpr int kRawWindowBits = -15;       // raw DEFLATE, 32 KiB window
constexpr int kGzipWindowBits = 15 + 16;  // the same wrapped as gzip
constexpr int kNoOperatingSystem = 255;

}  // namespace

// The input buffer is left uninitialised, as make_unique_for_overwrite would (which libc++ 14
// lacks).
DeflatingSource::DeflatingSource(std::unique_ptr<http::BodySource> inner, Format format)
    : inner_(std::move(inner)), input_(new char[kInputSize]) {
  int window_bits = format == Format::gzip ? kGzipWindowBits : kRawWindowBits;
  if (deflateInit2(&stream_, kLevel, Z_DEFLATED, window_bits, kMemLevel, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    error_ = std::make_error_code(std::errc::not_enough_memory);
    return;
  }
  initialised_ = true;
  if (format == Format::gzip) {
    // Modification time 0, no name, comment or extra field, operating system unnamed.
    gzip_header_.os = kNoOperatingSystem;
    if (deflateSetHeader(&stream_, &gzip_header_) != Z_OK) {
      error_ = std::make_error_code(std::errc::io_error);
    }
  }
}

DeflatingSource::~DeflatingSource() {
  if (initialised_) deflateEnd(&stream_);
}

std::size_t DeflatingSource::read(std::span<char> out, std::error_code& ec) {
  if (error_) {
    ec = error_;
    return 0;
  }
  if (finished_ || out.empty()) return 0;
  // zlib counts in uInt; a larger span is simply filled in part.
  std::size_t capacity = std::min<std::size_t>(out.size(), std::numeric_limits<uInt>::max());
  stream_.next_out = reinterpret_cast<Bytef*>(out.data());
  stream_.avail_out = static_cast<uInt>(capacity);
  while (stream_.avail_out > 0 && !finished_) {
    if (stream_.avail_in == 0 && !input_done_) {
      std::size_t n = inner_->read(std::span<char>(input_.get(), kInputSize), ec);
      if (ec) {
        error_ = ec;
        return 0;
      }
      if (n == 0) {
        input_done_ = true;
      } else {
        stream_.next_in = reinterpret_cast<Bytef*>(input_.get());
        stream_.avail_in = static_cast<uInt>(n);
      }
    }
    int rc = deflate(&stream_, input_done_ ? Z_FINISH : Z_NO_FLUSH);
    if (rc == Z_STREAM_END) {
      finished_ = true;
    } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
      error_ = ec = std::make_error_code(std::errc::io_error);
      return 0;
    }
  }
  return capacity - stream_.avail_out;
}

}  // namespace quernix::middlewares
