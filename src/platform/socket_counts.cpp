#include "platform/socket_counts.hpp"

#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include "platform/linux_forms.hpp"

#if QUERNIX_LINUX_FORMS
#include <linux/sockios.h>
#include <linux/tcp.h>
#endif

namespace quernix::platform {

std::optional<std::size_t> unsent_bytes(int socket) {
  int queued = 0;
#if QUERNIX_LINUX_FORMS
  if (::ioctl(socket, SIOCOUTQ, &queued) == 0 && queued >= 0) {
    return static_cast<std::size_t>(queued);
  }
#elif defined(SO_NWRITE)
  socklen_t size = sizeof queued;
  if (::getsockopt(socket, SOL_SOCKET, SO_NWRITE, &queued, &size) == 0 && queued >= 0) {
    return static_cast<std::size_t>(queued);
  }
#else
  (void)socket;
  (void)queued;
#endif
  return std::nullopt;
}

std::optional<TcpTotals> tcp_totals(int socket) {
#if QUERNIX_LINUX_FORMS
  if (socket < 0) return std::nullopt;
  tcp_info info{};
  socklen_t size = sizeof info;
  if (::getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return std::nullopt;
  // Kernels older than the two counters give a shorter record.
  if (size < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received) {
    return std::nullopt;
  }
  return TcpTotals{info.tcpi_bytes_acked, info.tcpi_bytes_received};
#else
  (void)socket;
  return std::nullopt;
#endif
}

}  // namespace quernix::platform
