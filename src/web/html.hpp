#pragma once

#include <string>
#include <string_view>

namespace quernix::web {

// Replaces & < > " ' by their entities; every other byte is copied unchanged.
std::string html_escape(std::string_view text);

}  // namespace quernix::web
