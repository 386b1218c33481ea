/*
 * Reads a connection's running byte counts, acknowledged by the peer and received from it, out of
 * the kernel's TCP record. Gives nothing off Linux or when the query fails.
 */
#include "server/socket_totals.hpp"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>

#if defined(__linux__)
#include <linux/tcp.h>
#endif

namespace quernix::server {

std::optional<SocketTotals> socket_totals(int socket) {
#if defined(__linux__)
  if (socket < 0) return std::nullopt;
  tcp_info info{};
  socklen_t size = sizeof info;
  // The call sets size to the bytes it filled in, which the length check below relies on.
  if (::getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return std::nullopt;
  // Kernels older than the two counters give a shorter record.
  if (size < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received) {
    return std::nullopt;
  }
  return SocketTotals{info.tcpi_bytes_acked, info.tcpi_bytes_received};
#else
  (void)socket;
  return std::nullopt;
#endif
}

}  // namespace quernix::server
