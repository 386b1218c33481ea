#pragma once

#include <string>
#include <string_view>

namespace quernix::util {

// The text between double quotes with '"', '\', line feed, carriage return and tab written
// as backslash escapes, the way a string literal shows it.
std::string quoted(std::string_view text);

}  // namespace quernix::util
