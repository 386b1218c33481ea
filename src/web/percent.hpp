#pragma once

#include <string>
#include <string_view>

namespace quernix::web {

// Every "%" followed by two hexadecimal digits becomes that byte; anything else, "+" and a
// lone "%" included, is copied unchanged.
std::string percent_decode(std::string_view text);

}  // namespace quernix::web
