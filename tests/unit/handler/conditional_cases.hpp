#pragma once

#include <initializer_list>

// Conditional headers against one file, and what the file answer does with them: the same
// table drives the file answer itself and the function that decides it. The file has 1234
// bytes, was modified at 1600000000 (Sun, 13 Sep 2020 12:26:40 GMT) and has the weak tag
// W/"4d2-5f5e1000.0"; ranges and validators are on.
namespace quernix::handler::conditional_testing {

constexpr const char* ETAG = "W/\"4d2-5f5e1000.0\"";
constexpr const char* LAST_MODIFIED = "Sun, 13 Sep 2020 12:26:40 GMT";
constexpr const char* EARLIER = "Sun, 13 Sep 2020 12:26:39 GMT";

struct ConditionalCase {
  const char* range = nullptr;
  const char* if_match = nullptr;
  const char* if_unmodified_since = nullptr;
  const char* if_none_match = nullptr;
  const char* if_modified_since = nullptr;
  const char* if_range = nullptr;
  // "200" (whole file), "206 bytes a-b/1234", "304" (bare) or "416 <message>".
  const char* outcome = nullptr;
};

inline const std::initializer_list<ConditionalCase> kConditionalCases = {
    {.outcome = "200"},
    {.range = "bytes=0-1", .outcome = "206 bytes 0-1/1234"},
    {.if_modified_since = LAST_MODIFIED, .outcome = "304"},
    {.if_modified_since = EARLIER, .outcome = "200"},
    {.if_modified_since = "not a date", .outcome = "200"},

    // If-Match counts only beside a Range that parses, and fails with 416.
    {.if_match = "\"x\"", .outcome = "200"},
    {.range = "bytes=abc", .if_match = "\"x\"", .outcome = "200"},
    {.range = "bytes=0-1", .if_match = "\"x\"", .outcome = "416 Etag not matched"},
    {.range = "bytes=0-1", .if_match = ETAG, .outcome = "416 Etag not matched"},
    {.range = "bytes=0-1", .if_match = "*", .outcome = "206 bytes 0-1/1234"},
    {.range = "bytes=0-1", .if_match = "junk", .outcome = "206 bytes 0-1/1234"},
    {.range = "items=0-1", .if_match = "\"x\"", .outcome = "416 Etag not matched"},
    {.range = "bytes=1234-", .if_match = "\"x\"", .outcome = "416 Etag not matched"},

    // If-Match before If-Range, If-Range before the range's own failures.
    {.range = "bytes=0-1",
     .if_match = "\"x\"",
     .if_range = "\"other\"",
     .outcome = "416 Etag not matched"},
    {.range = "bytes=0-1", .if_match = "*", .if_range = ETAG, .outcome = "206 bytes 0-1/1234"},
    {.range = "bytes=0-1", .if_range = EARLIER, .outcome = "200"},
    {.range = "bytes=5000-", .if_range = "\"other\"", .outcome = "200"},
    {.range = "items=0-1", .if_range = "\"other\"", .outcome = "200"},
    {.range = "bytes=", .if_range = ETAG, .outcome = "416 Empty range set"},
    {.range = "items=0-1", .if_range = LAST_MODIFIED, .outcome = "416 Invalid range type"},

    // If-Modified-Since after everything the range decides: a range that is served, or
    // dropped by If-Range, gives way to 304; a range that fails keeps its 416.
    {.range = "bytes=0-1", .if_modified_since = LAST_MODIFIED, .outcome = "304"},
    {.range = "bytes=0-1",
     .if_modified_since = LAST_MODIFIED,
     .if_range = "\"other\"",
     .outcome = "304"},
    {.range = "bytes=5000-",
     .if_modified_since = LAST_MODIFIED,
     .if_range = "\"other\"",
     .outcome = "304"},
    {.if_match = "\"x\"", .if_modified_since = LAST_MODIFIED, .outcome = "304"},
    {.range = "bytes=0-1",
     .if_match = "\"x\"",
     .if_modified_since = LAST_MODIFIED,
     .outcome = "416 Etag not matched"},
    {.range = "bytes=1234-",
     .if_modified_since = LAST_MODIFIED,
     .outcome = "416 Range::AllFrom to large (x=1234), Content-Length: 1234)"},
    {.range = "items=0-1", .if_modified_since = LAST_MODIFIED, .outcome = "416 Invalid range type"},
    {.range = "bytes=-0",
     .if_modified_since = LAST_MODIFIED,
     .outcome = "416 Suffix range selects no bytes (n=0, Content-Length: 1234)"},

    // If-Unmodified-Since and If-None-Match are never looked at: no 412, and If-None-Match
    // neither gives 304 nor keeps If-Modified-Since from giving it.
    {.if_unmodified_since = EARLIER, .outcome = "200"},
    {.range = "bytes=0-1", .if_unmodified_since = EARLIER, .outcome = "206 bytes 0-1/1234"},
    {.if_none_match = ETAG, .outcome = "200"},
    {.if_none_match = "*", .outcome = "200"},
    {.if_none_match = "\"other\"", .if_modified_since = LAST_MODIFIED, .outcome = "304"},
    {.if_none_match = ETAG, .if_modified_since = EARLIER, .outcome = "200"},
};

}  // namespace quernix::handler::conditional_testing
