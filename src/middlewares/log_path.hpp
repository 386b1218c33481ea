#pragma once

#include <string>
#include <string_view>

namespace quernix::middlewares {

// The request path as a log line shows it: percent-decoded ("+" kept), invalid UTF-8 replaced
// by U+FFFD, and control bytes (below 0x20, and 0x7F) written as "\xNN" so that a request
// cannot send escape sequences to the console.
std::string log_path_text(std::string_view encoded_path);

// The same, without a copy for a plain path (web::is_plain_path, as a request knows it), which
// shows as it is: the text is then encoded_path itself, else it is built in storage.
std::string_view log_path_text(std::string_view encoded_path, bool plain, std::string& storage);

}  // namespace quernix::middlewares
