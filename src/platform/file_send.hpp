#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace quernix::platform {

// Sends up to `length` bytes of `file` from `offset` to a socket, without a copy through this
// process where the system allows it (sendfile), else read and sent in a bounded piece. Gives
// the bytes sent, 0 at the end of the file, or -1 with errno set. Never raises SIGPIPE.
ssize_t send_file_piece(int socket, int file, std::uint64_t offset, std::size_t length);

// Sends what the socket takes of `data`, told that more follows (MSG_MORE) where the system
// has the flag, so that it may leave in one segment with what is sent next. Gives the bytes
// sent or -1 with errno set. Never raises SIGPIPE.
ssize_t send_more_follows(int socket, const void* data, std::size_t size);

}  // namespace quernix::platform
