#pragma once

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "http/body.hpp"

namespace quernix::handler::testing {

// Everything a source yields, read `span` bytes at a time; a read error fails the test.
inline std::string drain(http::BodySource& source, std::size_t span = 128 * 1024) {
  std::string out;
  std::vector<char> buffer(span);
  for (;;) {
    std::error_code ec;
    std::size_t n = source.read(buffer, ec);
    if (ec) {
      ADD_FAILURE() << "read failed: " << ec.message();
      return out;
    }
    if (n == 0) return out;
    out.append(buffer.data(), n);
  }
}

// The whole text of a response body: a text, a source's output, or a file segment's bytes.
inline std::string body_text(http::Body& body) {
  if (const std::string* text = body.as_text()) return *text;
  if (http::BodySource* source = body.as_stream()) return drain(*source);
  if (body.as_file()) return drain(*std::move(body).into_source());
  ADD_FAILURE() << "the body is absent";
  return {};
}

}  // namespace quernix::handler::testing
