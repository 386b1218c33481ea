#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quernix::middlewares {

// Decodes base64 with the standard alphabet and "=" padding, strictly: the length must be a
// multiple of four, so the final padding is required; "=" may stand only at the end; the
// unused bits before the padding must be zero; any other byte, white space included, makes
// the text invalid. Empty when the text is not valid.
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace quernix::middlewares
