#pragma once

#include <string_view>

namespace quernix::web {

// The extension of the final component of `file_name`: the text after its last ".", or
// nothing when it has no "." or its only "." is its first character (".profile").
std::string_view file_extension(std::string_view file_name);

// The media type of a file by the extension of its name, ignoring letter case: the first type
// that the system's media-types table lists for it, or "application/octet-stream" for no
// extension, an unknown one or one that is not valid UTF-8.
std::string_view media_type_for(std::string_view file_name);

}  // namespace quernix::web
