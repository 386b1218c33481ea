/*
 * Asks the kernel how much written data a socket still holds, with the query chosen at compile
 * time for the platform. A failed call or a negative count gives nothing rather than zero, which
 * would read as an empty queue.
 */
#include "server/send_queue.hpp"

#include <sys/ioctl.h>
#include <sys/socket.h>

#if defined(__linux__)
#include <linux/sockios.h>
#endif

namespace quernix::server {

std::optional<std::size_t> send_queue_bytes(int socket) {
#if defined(__linux__)
  // Bytes not yet acknowledged by the peer.
  int queued = 0;
  if (::ioctl(socket, SIOCOUTQ, &queued) == 0 && queued >= 0) {
    return static_cast<std::size_t>(queued);
  }
#elif defined(SO_NWRITE)
  int queued = 0;
  socklen_t size = sizeof queued;
  if (::getsockopt(socket, SOL_SOCKET, SO_NWRITE, &queued, &size) == 0 && queued >= 0) {
    return static_cast<std::size_t>(queued);
  }
#else
  (void)socket;
#endif
  return std::nullopt;
}

}  // namespace quernix::server
