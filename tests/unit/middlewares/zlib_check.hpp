#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quernix::middlewares::test_support {

// Inflates raw DEFLATE data that must end exactly at the end of the stream; gives the bytes
// and how much of data they used, or nothing when the data is not one complete stream.
struct Inflated {
  std::string bytes;
  std::size_t used = 0;
};

inline std::optional<Inflated> inflate_raw(std::string_view data) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return std::nullopt;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  Inflated result;
  char buf[16384];
  int rc;
  do {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    result.bytes.append(buf, sizeof buf - z.avail_out);
  } while (rc == Z_OK);
  result.used = data.size() - z.avail_in;
  inflateEnd(&z);
  if (rc != Z_STREAM_END) return std::nullopt;
  return result;
}

inline std::uint32_t le32(std::string_view bytes) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[i]);
  return v;
}

// Checks one gzip member with the fixed header byte for byte and gives its content.
inline std::string gunzip_checked(std::string_view member) {
  static constexpr unsigned char kHeader[] = {0x1F, 0x8B, 0x08, 0, 0, 0, 0, 0, 0, 0xFF};
  EXPECT_GE(member.size(), 18u);
  if (member.size() < 18) return {};
  EXPECT_EQ(member.substr(0, 10), std::string_view(reinterpret_cast<const char*>(kHeader), 10));
  std::optional<Inflated> inflated = inflate_raw(member.substr(10));
  EXPECT_TRUE(inflated.has_value());
  if (!inflated) return {};
  std::string_view trailer = member.substr(10 + inflated->used);
  EXPECT_EQ(trailer.size(), 8u);
  if (trailer.size() != 8) return {};
  const std::string& bytes = inflated->bytes;
  auto crc =
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size()));
  EXPECT_EQ(le32(trailer.substr(0, 4)), static_cast<std::uint32_t>(crc));
  EXPECT_EQ(le32(trailer.substr(4, 4)), static_cast<std::uint32_t>(bytes.size()));
  return bytes;
}

}  // namespace quernix::middlewares::test_support
