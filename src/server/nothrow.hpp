#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quernix::server {

// The completion token of the engine's awaited socket operations: each completes with its
// error code (and byte count) as values, so that a failed read or write is a result to look
// at rather than an exception.
inline constexpr auto kNothrow = boost::asio::as_tuple(boost::asio::use_awaitable);

}  // namespace quernix::server
