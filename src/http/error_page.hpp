#pragma once

#include <string_view>

#include "http/message.hpp"

namespace quernix::http {

// The HTML error page for a status and a message.
http::Response error_resp(http::Status status, std::string_view message);

}  // namespace quernix::http
