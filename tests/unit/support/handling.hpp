#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <utility>
#include <variant>

#include "http/chain.hpp"

namespace quernix::test_support {

// The outcome of a handler's answer: the one made at once, or that of its coroutine, run to
// the end on an event loop of its own.
inline http::Outcome outcome_of(http::Handling handling) {
  if (auto* now = std::get_if<http::Outcome>(&handling)) return std::move(*now);
  boost::asio::io_context io;
  auto result = boost::asio::co_spawn(
      io, std::move(std::get<boost::asio::awaitable<http::Outcome>>(handling)),
      boost::asio::use_future);
  io.run();
  return result.get();
}

}  // namespace quernix::test_support
