// Entity tags and the conditional headers "If-Match", "If-Range" and "If-Modified-Since".
#include <cstdint>
#include <string>

#include "date_range.hpp"
#include "fuzz_check.hpp"
#include "fuzz_input.hpp"
#include "handler/file_validators.hpp"
#include "web/http_date.hpp"

namespace quernix::fuzz {
namespace {

using handler::EntityTag;

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

void run(Input input) {
  const std::uint64_t size = input.number(8);
  const std::int64_t mtime = date_seconds(input.number(8));
  const bool weak = input.byte() & 1;
  std::string_view value = input.rest();

  // A tag that parses is exactly its own written form.
  if (auto tag = handler::parse_entity_tag(value)) {
    check(handler::format_entity_tag(*tag) == trim_blanks(value), "a tag writes back as read",
          value);
  }

  // The file's own tag, weak as sent or strong as a client might echo it.
  const handler::FileTag file_tag(size, mtime);
  const std::string_view opaque = file_tag.opaque();
  const EntityTag current{weak, opaque};
  const std::string written = handler::format_entity_tag(current);
  auto reparsed = handler::parse_entity_tag(written);
  check(reparsed && reparsed->weak == weak && reparsed->opaque == opaque,
        "the file's tag parses back", written);

  // If-Match: any value followed by the current strong tag passes, since a list holding it
  // matches and a malformed list counts as no header; a weak tag never matches strongly.
  bool passes = handler::if_match_passes(value, current);
  if (!weak) {
    check(handler::if_match_passes(std::string(value) + "," + written, current),
          "If-Match passes with the current tag listed", value);
  } else if (handler::parse_entity_tag(value)) {
    check(!passes, "a single tag never strongly matches a weak one", value);
  }

  // If-Range: the current tag and any date from mtime on let the range be used.
  handler::if_range_passes(value, current, mtime);
  check(handler::if_range_passes(written, current, mtime), "If-Range passes on the current tag",
        written);
  const std::string at_mtime = web::format_http_date(mtime);
  check(handler::if_range_passes(at_mtime, current, mtime), "If-Range passes at mtime", at_mtime);

  // If-Modified-Since: current from mtime on, outdated a second before.
  handler::not_modified_since(value, mtime);
  check(handler::not_modified_since(at_mtime, mtime), "a copy from mtime is current", at_mtime);
  if (mtime > kFirstDateSeconds) {
    const std::string before = web::format_http_date(mtime - 1);
    check(!handler::not_modified_since(before, mtime), "an older copy is outdated", before);
    check(!handler::if_range_passes(before, current, mtime), "If-Range fails before mtime", before);
  }
}

}  // namespace
}  // namespace quernix::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quernix::fuzz::run(quernix::fuzz::Input(data, size));
  return 0;
}
