#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "handler/file_validators.hpp"
#include "handler/range.hpp"

namespace quernix::handler {

// The request's fields that decide a file answer's conditions and range, as far as the
// answer lets them count: the caller leaves the range fields out for HEAD or with ranges
// off, and If-Modified-Since out with validators off.
struct ConditionalFields {
  std::optional<std::string_view> range;              // the first "Range" field
  std::optional<std::string> if_match;                // every "If-Match" field, as one list
  std::optional<std::string_view> if_modified_since;  // the first field
  std::optional<std::string_view> if_range;           // the first field
};

// What the conditions are checked against.
struct FileValidators {
  EntityTag etag;
  std::int64_t mtime;  // whole seconds
  std::uint64_t size;
};

// What the file answer does: send the whole file (200), send one span of it (206), answer
// with a bare 304, or fail with 416 and the message.
struct SendWholeFile {};
struct NotModified {};
struct RangeRefused {
  std::string message;
};
using ConditionalAnswer = std::variant<SendWholeFile, ByteSpan, NotModified, RangeRefused>;

// Checks the conditions one after another, in the order that decides between them (see the
// definition for where it follows RFC 9110 section 13.2.2 and where it departs). The 416
// messages are "Etag not matched", "Invalid range type", "Empty range set" and those of
// resolve_range.
ConditionalAnswer evaluate_preconditions(const ConditionalFields& request,
                                         const FileValidators& file);

}  // namespace quernix::handler
