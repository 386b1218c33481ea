#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace quernix::platform {

// How many bytes written to `socket` the peer has not yet acknowledged (SIOCOUTQ, SO_NWRITE),
// or nothing where the system does not tell. Nothing is the neutral answer: a caller that
// watches the peer's progress by it then judges a write by its own completion alone, as the
// write's time limit does without the count.
std::optional<std::size_t> unsent_bytes(int socket);

// What a TCP connection has carried since it was opened, as its kernel counts it.
struct TcpTotals {
  std::uint64_t acknowledged = 0;  // bytes sent and acknowledged by the peer
  std::uint64_t received = 0;      // bytes that arrived from the peer
};

// The totals of `socket` (TCP_INFO), or nothing where the system does not tell: a caller
// then has no measure of the peer's rate and sets no floor on it.
std::optional<TcpTotals> tcp_totals(int socket);

}  // namespace quernix::platform
