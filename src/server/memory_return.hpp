#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <span>

#include "server/worker.hpp"

namespace quernix::server {

// When a crowd of connections has gone, what they held is free in the C library's allocator,
// spread over the arenas of the workers' threads, which keep it for later: each wave of a
// crowd could leave the process larger. This watches the connections of all `workers` and,
// once their number has fallen to half its highest since the last time (and by a crowd's
// worth), gives the allocator's free memory back to the system, on the first worker's lane
// of the blocking pool. Runs on the first worker's loop until the loop ends.
boost::asio::awaitable<void> return_memory_after_crowds(
    std::span<const std::unique_ptr<Worker>> workers);

}  // namespace quernix::server
