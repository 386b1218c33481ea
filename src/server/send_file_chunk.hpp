#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quernix::server {

// A file body sent from the page cache to a socket without passing through user space: the
// head in front of it, then the file a chunk at a time. Both work on a non-blocking socket
// and never wait.

enum class SendResult {
  progress,     // all the bytes asked for went out: the socket may take more at once
  filled,       // fewer went out: the socket buffer is full, wait before the next call
  would_block,  // nothing went out
  failed,
  file_ended,
};

// Sends what the socket takes at once of `head`, told that more follows, so that the head
// leaves in the same segment as the file's first bytes; gives how much went out, or nothing
// when the socket failed.
std::optional<std::size_t> send_head_before_file(int socket, std::string_view head);

// Sends the next bytes of a file from `offset` to a non-blocking socket without copying
// them through user space where the system allows it, and advances offset and length.
SendResult send_file_chunk(int socket, int file, std::uint64_t& offset, std::uint64_t& length);

}  // namespace quernix::server
