#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "http/message.hpp"

namespace quernix::server {

// Most request heads have the plainest form: a request line of HTTP/1.0 or HTTP/1.1, fields
// on one line each, no Transfer-Encoding, at most a single Content-Length of digits and a
// Connection of "close" or "keep-alive". Such a head is read here in one pass, as the full
// parser would read it; any other head is left to that parser, which also gives the errors.
enum class HeadScan : unsigned char {
  complete,    // a whole head of that form: the request holds it
  incomplete,  // the bytes so far begin such a head, which goes on past them
  declined,    // another form, or not a valid head: the full parser reads it
};

struct ScannedHead {
  HeadScan outcome = HeadScan::declined;
  std::size_t size = 0;  // with complete: the head's bytes, its empty line included
  bool keep_alive = false;
  std::optional<std::uint64_t> content_length;
};

// Reads the head at the start of `bytes` into `request` (its line and fields cleared first).
// With another outcome than complete, what the request holds is to be cleared again.
ScannedHead scan_common_head(std::string_view bytes, http::Request& request);

}  // namespace quernix::server
