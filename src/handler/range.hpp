#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "util/result.hpp"

namespace quernix::handler {

// One byte range as a "Range" header asks for it.
struct FromTo {  // bytes=x-y, both inclusive
  std::uint64_t first;
  std::uint64_t last;
};
struct From {  // bytes=x-
  std::uint64_t first;
};
struct Last {  // bytes=-n
  std::uint64_t count;
};
using ByteRangeSpec = std::variant<FromTo, From, Last>;

// A "Range" header that parses: its unit is bytes, or another unit that is not served.
struct RangeHeader {
  bool bytes_unit = true;
  std::optional<ByteRangeSpec> first;  // the first range of the list; empty for an empty list
};

// Parses a "Range" value: a unit token, "=" and, for bytes, a comma-separated list of ranges
// (empty elements are skipped). Empty when the value is malformed, which counts as no header.
// A range whose last position is before its first parses; resolving it fails.
std::optional<RangeHeader> parse_range_header(std::string_view value);

// The bytes start to end (inclusive) of a file.
struct ByteSpan {
  std::uint64_t start;
  std::uint64_t end;
  std::uint64_t length() const { return end - start + 1; }
};

// Resolves a range against the file size, giving the span or the message of the 416 answer.
util::Result<ByteSpan, std::string> resolve_range(const ByteRangeSpec& form, std::uint64_t size);

}  // namespace quernix::handler
