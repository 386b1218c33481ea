#pragma once

#include <cstddef>
#include <optional>

namespace quernix::server {

// How many bytes the socket still holds for sending (written but not yet taken by the peer),
// or nothing where the system does not tell.
std::optional<std::size_t> send_queue_bytes(int socket);

}  // namespace quernix::server
