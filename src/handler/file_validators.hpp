#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quernix::handler {

// An entity tag: its opaque text (without the quotes) and whether it is weak.
struct EntityTag {
  bool weak = false;
  std::string_view opaque;
};

// A file's weak tag built in place: its header text W/"opaque" and the opaque part, for the
// answer to a file without a string of its own. The opaque part is the size and modification
// time in lowercase hexadecimal, a negative time as its 64-bit two's complement, and ".0"
// ("4d2-5f5e1000.0").
class FileTag {
 public:
  FileTag(std::uint64_t size, std::int64_t mtime);
  EntityTag tag() const { return {true, opaque()}; }
  std::string_view opaque() const { return {text_ + 3, size_ - 4}; }
  std::string_view text() const { return {text_, size_}; }

 private:
  char text_[48];  // W/" 16 digits - 16 digits .0 "
  std::size_t size_;
};

// The tag as written in a header: W/"opaque" when weak, "opaque" otherwise.
std::string format_entity_tag(EntityTag tag);

// One entity tag and nothing else (surrounding blanks aside).
std::optional<EntityTag> parse_entity_tag(std::string_view text);

// Strong comparison: both strong and the same opaque text.
bool strong_match(EntityTag a, EntityTag b);
// Weak comparison: the same opaque text, weakness ignored.
bool weak_match(EntityTag a, EntityTag b);

// Whether a ranged request may go on under its "If-Match" value: "*" passes, a list of tags
// (empty included) passes only with a tag strongly equal to `current`. A value that does not
// parse counts as no header and passes.
bool if_match_passes(std::string_view value, EntityTag current);

// Whether an "If-Range" value lets the range be used: a date not earlier than `mtime`, or a
// tag weakly equal to `current`. A value that is neither does not.
bool if_range_passes(std::string_view value, EntityTag current, std::int64_t mtime);

// Whether an "If-Modified-Since" value that parses as a date is not earlier than `mtime`, so
// the client's copy is current. A value that does not parse is ignored (false).
bool not_modified_since(std::string_view value, std::int64_t mtime);

}  // namespace quernix::handler
