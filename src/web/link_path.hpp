#pragma once

#include <span>
#include <string>
#include <string_view>

namespace quernix::web {

// Appends one path segment with every byte of the link-segment set written as "%XX"
// (uppercase hex): control bytes, bytes 0x80 to 0xFF, and space " # % / < > ? ` { } & \.
void append_link_segment(std::string& out, std::string_view segment);

// The segments, each escaped as above, joined with "/"; no "/" at the start or the end.
void append_link_path(std::string& out, std::span<const std::string> segments);

std::string encode_link_path(std::span<const std::string> segments);

}  // namespace quernix::web
