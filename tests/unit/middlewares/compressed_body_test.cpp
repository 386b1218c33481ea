#include "middlewares/compressed_body.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "zlib_check.hpp"

namespace quernix::middlewares {
namespace {

using test_support::gunzip_checked;
using test_support::inflate_raw;

std::unique_ptr<http::BodySource> text_source(std::string text) {
  return http::Body::text(std::move(text)).into_source();
}

// Reads a source to its end through spans of the given size.
std::string drain(http::BodySource& source, std::size_t span, std::error_code& ec) {
  std::string out;
  std::vector<char> buf(span);
  for (;;) {
    std::size_t n = source.read(buf, ec);
    if (ec || n == 0) return out;
    EXPECT_LE(n, span);
    out.append(buf.data(), n);
  }
}

std::string drain(http::BodySource& source, std::size_t span = 4096) {
  std::error_code ec;
  std::string out = drain(source, span, ec);
  EXPECT_FALSE(ec) << ec.message();
  return out;
}

// Text that compresses somewhat, but not to nothing.
std::string sample(std::size_t size) {
  std::string out;
  std::uint32_t x = 12345;
  while (out.size() < size) {
    x = x * 1103515245u + 12345u;
    out += "word" + std::to_string((x >> 16) % 1000) + (x & 0x100 ? " " : "\n");
  }
  out.resize(size);
  return out;
}

TEST(GzipBody, RoundTrips) {
  for (std::size_t size : {0u, 1u, 257u, 10000u, 300000u}) {
    std::string original = sample(size);
    GzipBody body(text_source(original));
    EXPECT_EQ(gunzip_checked(drain(body)), original) << size;
  }
}

TEST(DeflateBody, IsBareDeflateData) {
  for (std::size_t size : {0u, 1u, 257u, 10000u, 300000u}) {
    std::string original = sample(size);
    DeflateBody body(text_source(original));
    std::string out = drain(body);
    auto inflated = inflate_raw(out);
    ASSERT_TRUE(inflated.has_value()) << size;
    EXPECT_EQ(inflated->used, out.size()) << "bytes after the DEFLATE data";
    EXPECT_EQ(inflated->bytes, original) << size;
  }
}

TEST(GzipBody, UsesLevelSix) {
  std::string original = sample(100000);
  std::string expected(compressBound(original.size()), '\0');
  z_stream z{};
  ASSERT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  z.next_in = reinterpret_cast<Bytef*>(original.data());
  z.avail_in = static_cast<uInt>(original.size());
  z.next_out = reinterpret_cast<Bytef*>(expected.data());
  z.avail_out = static_cast<uInt>(expected.size());
  ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  expected.resize(z.total_out);
  deflateEnd(&z);

  DeflateBody deflated(text_source(original));
  EXPECT_EQ(drain(deflated), expected);
  GzipBody gzipped(text_source(original));
  EXPECT_EQ(drain(gzipped).substr(10, expected.size()), expected);
}

TEST(GzipBody, TinyOutputSpans) {
  // Header and trailer must survive being handed out a byte at a time.
  std::string original = sample(5000);
  for (std::size_t span : {1u, 3u, 7u}) {
    GzipBody gzipped(text_source(original));
    EXPECT_EQ(gunzip_checked(drain(gzipped, span)), original) << span;
    DeflateBody deflated(text_source(original));
    auto inflated = inflate_raw(drain(deflated, span));
    ASSERT_TRUE(inflated.has_value());
    EXPECT_EQ(inflated->bytes, original);
  }
}

// Produces size bytes on demand without holding them, and fails at fail_at if set.
class GeneratedSource final : public http::BodySource {
 public:
  explicit GeneratedSource(std::uint64_t size, std::uint64_t fail_at = UINT64_MAX)
      : size_(size), fail_at_(fail_at) {}
  std::size_t read(std::span<char> out, std::error_code& ec) override {
    if (pos_ >= fail_at_) {
      ec = std::make_error_code(std::errc::io_error);
      return 0;
    }
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), size_ - pos_));
    for (std::size_t i = 0; i < n; ++i) out[i] = byte_at(pos_ + i);
    pos_ += n;
    return n;
  }
  static char byte_at(std::uint64_t i) {
    std::uint64_t block = i / 64;
    return static_cast<char>('a' + (block * 2654435761u >> 7) % 26);
  }

 private:
  std::uint64_t size_, fail_at_, pos_ = 0;
};

TEST(GzipBody, StreamsALargeBody) {
  // 64 MiB, checked while it streams through 1000-byte spans.
  constexpr std::uint64_t kSize = 64ull << 20;
  GzipBody body(std::make_unique<GeneratedSource>(kSize));
  z_stream z{};
  ASSERT_EQ(inflateInit2(&z, 16 + 15), Z_OK);
  char in[1000], out[65536];
  std::uint64_t total = 0;
  bool mismatch = false;
  int rc = Z_OK;
  std::error_code ec;
  while (rc == Z_OK) {
    std::size_t n = body.read(in, ec);
    ASSERT_FALSE(ec);
    if (n == 0) break;
    z.next_in = reinterpret_cast<Bytef*>(in);
    z.avail_in = static_cast<uInt>(n);
    while (z.avail_in > 0 && rc == Z_OK) {
      z.next_out = reinterpret_cast<Bytef*>(out);
      z.avail_out = sizeof out;
      rc = inflate(&z, Z_NO_FLUSH);
      std::size_t produced = sizeof out - z.avail_out;
      for (std::size_t i = 0; i < produced && !mismatch; ++i) {
        mismatch = out[i] != GeneratedSource::byte_at(total + i);
      }
      total += produced;
    }
  }
  inflateEnd(&z);
  EXPECT_EQ(rc, Z_STREAM_END);  // the trailer's CRC and length were checked by zlib
  EXPECT_FALSE(mismatch);
  EXPECT_EQ(total, kSize);
}

TEST(DeflatingSource, ReportsAnInnerError) {
  for (bool gzip : {true, false}) {
    auto inner = std::make_unique<GeneratedSource>(1 << 20, 200000);
    std::unique_ptr<http::BodySource> body;
    if (gzip) {
      body = std::make_unique<GzipBody>(std::move(inner));
    } else {
      body = std::make_unique<DeflateBody>(std::move(inner));
    }
    std::error_code ec;
    drain(*body, 4096, ec);
    EXPECT_EQ(ec, std::errc::io_error);
    // The body stays failed; it never pretends to end normally.
    std::error_code again;
    char buf[16];
    EXPECT_EQ(body->read(buf, again), 0u);
    EXPECT_EQ(again, std::errc::io_error);
  }
}

}  // namespace
}  // namespace quernix::middlewares
