#include "handler/preconditions.hpp"

namespace quernix::handler {

ConditionalAnswer evaluate_preconditions(const ConditionalFields& request,
                                         const FileValidators& file) {
  // The steps named below are those of RFC 9110 section 13.2.2, in the order they run here.
  // A "Range" that does not parse counts as absent, and so do If-Match and If-Range with it.
  std::optional<RangeHeader> range;
  if (request.range) range = parse_range_header(*request.range);

  // Step 1, If-Match. Departs: looked at only beside a Range that parses, and a failure is
  // 416, not 412. A value that is no list of tags counts as no header.
  if (range && request.if_match && !if_match_passes(*request.if_match, file.etag)) {
    return RangeRefused{"Etag not matched"};
  }

  // Step 2, If-Unmodified-Since: never looked at, so it never gives 412.
  // Step 3, If-None-Match: never looked at; it neither gives 304 itself nor keeps
  // If-Modified-Since below from giving it.

  // Step 5, If-Range, and then the range itself. Departs: both come before If-Modified-Since
  // (step 4), so a range that cannot be served fails with 416 even where the client's copy is
  // current. If-Range passes on a weakly equal tag, or a date not earlier than the
  // modification time (the RFC asks for a strong tag or an exactly equal date). When it
  // fails, the range is dropped and the whole file is sent.
  std::optional<ByteSpan> span;
  if (range && (!request.if_range || if_range_passes(*request.if_range, file.etag, file.mtime))) {
    if (!range->bytes_unit) return RangeRefused{"Invalid range type"};
    if (!range->first) return RangeRefused{"Empty range set"};
    auto resolved = resolve_range(*range->first, file.size);
    if (!resolved) return RangeRefused{std::move(resolved).error()};
    span = *resolved;
  }

  // Step 4, If-Modified-Since, for GET and HEAD alike, last. Departs: the 304 is bare, with
  // none of the validators and "Cache-Control" a 200 would have carried.
  if (request.if_modified_since && not_modified_since(*request.if_modified_since, file.mtime)) {
    return NotModified{};
  }
  if (span) return *span;
  return SendWholeFile{};
}

}  // namespace quernix::handler
