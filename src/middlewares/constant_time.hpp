#pragma once

#include <string_view>

namespace quernix::middlewares {

// Whether received equals expected, byte for byte. The time taken depends only on the length
// of received: no early exit at the first difference, and none for a length difference.
bool constant_time_equal(std::string_view received, std::string_view expected);

}  // namespace quernix::middlewares
