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
// after the end, never 0), are looked up in a table of open addressing: one or two slots
// read, where a binary search over the table's entries takes a dozen unpredictable steps.
constexpr std::size_t kPacked = 8;
constexpr unsigned kSlotBits = 12;
constexpr std::size_t kSlots = std::size_t{1} << kSlotBits;  // over twice the short extensions

// The top bits of the key times a large odd number, which spreads keys that differ only in
// their last bytes.
constexpr std::size_t slot_of(std::uint64_t key) {
  return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15u) >> (64 - kSlotBits));
}

struct Slots {
  std::array<std::uint64_t, kSlots> keys{};     // 0 for a free slot
  std::array<std::uint16_t, kSlots> entries{};  // the index into kMediaTypes
};

constexpr Slots kShortExtensions = [] {
  static_assert(std::size(kMediaTypes) <= UINT16_MAX);
  Slots slots;
  std::size_t taken = 0;
  for (std::size_t i = 0; i < std::size(kMediaTypes); ++i) {
    std::string_view extension = kMediaTypes[i].extension;
    if (extension.size() > kPacked) continue;
    std::uint64_t key = util::packed_bytes(extension);
    std::size_t at = slot_of(key);
    while (slots.keys[at] != 0) at = (at + 1) % kSlots;
    slots.keys[at] = key;
    slots.entries[at] = static_cast<std::uint16_t>(i);
    ++taken;
  }
  // Made while compiling, where a throw fails the build.
  if (2 * taken > kSlots) throw "too many extensions for the slots";
  return slots;
}();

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
    for (std::size_t at = slot_of(packed);; at = (at + 1) % kSlots) {
      if (kShortExtensions.keys[at] == packed)
        return kMediaTypes[kShortExtensions.entries[at]].type;
      if (kShortExtensions.keys[at] == 0) return kOctetStream;
    }
  }
  const auto* it = std::lower_bound(std::begin(kMediaTypes), std::end(kMediaTypes),
                                    MediaTypeEntry{key, {}}, by_extension);
  if (it == std::end(kMediaTypes) || it->extension != key) return kOctetStream;
  return it->type;
}

}  // namespace quernix::web
