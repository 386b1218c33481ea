#pragma once

#include <string>

#include "http/message.hpp"
#include "util/open_file.hpp"

namespace quernix::handler {

// Opens a file to answer `request` with, shared with the other requests of its worker's pass.
inline util::Result<util::OpenFile, util::IoError> open_for_request(const http::Request& request,
                                                                    const std::string& path) {
  return request.services().open_file(path);
}

}  // namespace quernix::handler
