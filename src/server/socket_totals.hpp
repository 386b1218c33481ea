#pragma once

#include <cstdint>
#include <optional>

namespace quernix::server {

// What a TCP connection has carried since it was opened, as its kernel counts it.
struct SocketTotals {
  std::uint64_t sent = 0;      // bytes the peer has acknowledged: gone from the send queue
  std::uint64_t received = 0;  // bytes that arrived from the peer
};

// The totals of `socket`, or nothing where the system does not tell.
std::optional<SocketTotals> socket_totals(int socket);

}  // namespace quernix::server
