#include "web/media_types.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "util/packed_bytes.hpp"
#include "util/utf8.hpp"

namespace quernix::web {

namespace {

struct MediaTypeEntry {
  std::string_view extension;  // lowercase
  std::string_view type;
};

constexpr MediaTypeEntry kMediaTypes[] = {
#include "web/media_types_table.inc"
};

constexpr bool by_extension(const MediaTypeEntry& a, const MediaTypeEntry& b) {
  return a.extension < b.extension;
}

static_assert(std::is_sorted(std::begin(kMediaTypes), std::end(kMediaTypes), by_extension));

constexpr std::size_t longest_extension() {
  std::size_t n = 0;
  for (const auto& entry : kMediaTypes) n = std::max(n, entry.extension.size());
  return n;
}

constexpr std::size_t kMaxExtension = longest_extension();

constexpr std::string_view kOctetStream = "application/octet-stream";

// Extensions of up to eight bytes, packed into one number each (first byte highest, zeros
// after the end) so that a lookup compares numbers instead of strings. Packing keeps the
// order of the strings, so the table's order holds for the keys too.
constexpr std::size_t kPacked = 8;

struct PackedEntry {
  std::uint64_t key;
  std::string_view type;
};

constexpr std::size_t count_short() {
  std::size_t n = 0;
  for (const auto& entry : kMediaTypes) n += entry.extension.size() <= kPacked;
  return n;
}

constexpr auto kPackedEntries = [] {
  std::array<PackedEntry, count_short()> out{};
  std::size_t i = 0;
  for (const auto& entry : kMediaTypes) {
    if (entry.extension.size() <= kPacked)
      out[i++] = {util::packed_bytes(entry.extension), entry.type};
  }
  return out;
}();

static_assert(std::is_sorted(kPackedEntries.begin(), kPackedEntries.end(),
                             [](const PackedEntry& a, const PackedEntry& b) {
                               return a.key < b.key;
                             }));

}  // namespace

std::string_view file_extension(std::string_view file_name) {
  std::size_t slash = file_name.rfind('/');
  std::string_view name = slash == std::string_view::npos ? file_name : file_name.substr(slash + 1);
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

std::string_view media_type_for(std::string_view file_name) {
  std::string_view ext = file_extension(file_name);
  if (ext.empty() || ext.size() > kMaxExtension || !util::is_valid_utf8(ext)) return kOctetStream;
  // The table holds ASCII only, so lowering ASCII letters is enough to ignore case.
  std::array<char, kMaxExtension> buffer;
  bool has_nul = false;  // which a packed key could not tell from its end
  for (std::size_t i = 0; i < ext.size(); ++i) {
    char c = ext[i];
    has_nul |= c == '\0';
    buffer[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  std::string_view key(buffer.data(), ext.size());
  if (key.size() <= kPacked && !has_nul) {
    std::uint64_t packed = util::packed_bytes(key);
    const auto* it =
        std::lower_bound(kPackedEntries.begin(), kPackedEntries.end(), packed,
                         [](const PackedEntry& entry, std::uint64_t k) { return entry.key < k; });
    return it != kPackedEntries.end() && it->key == packed ? it->type : kOctetStream;
  }
  const auto* it = std::lower_bound(std::begin(kMediaTypes), std::end(kMediaTypes),
                                    MediaTypeEntry{key, {}}, by_extension);
  if (it == std::end(kMediaTypes) || it->extension != key) return kOctetStream;
  return it->type;
}

}  // namespace quernix::web
