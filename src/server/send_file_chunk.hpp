#pragma once

#include <cstdint>

namespace quernix::server {

enum class SendResult {
  progress,     // all the bytes asked for went out: the socket may take more at once
  filled,       // fewer went out: the socket buffer is full, wait before the next call
  would_block,  // nothing went out
  failed,
  file_ended,
};

// Sends the next bytes of a file from `offset` to a non-blocking socket without copying
// them through user space where the system allows it, and advances offset and length.
SendResult send_file_chunk(int socket, int file, std::uint64_t& offset, std::uint64_t& length);

}  // namespace quernix::server
