#include "middlewares/log_path.hpp"

#include "util/console.hpp"
#include "util/utf8.hpp"
#include "web/percent.hpp"

namespace quernix::middlewares {

std::string log_path_text(std::string_view encoded_path) {
  return util::escape_control_bytes(util::to_utf8_lossy(web::percent_decode(encoded_path)));
}

std::string_view log_path_text(std::string_view encoded_path, bool plain, std::string& storage) {
  // Nothing to decode, nothing beyond ASCII and no control byte: every step keeps it as it is.
  if (plain) return encoded_path;
  storage = log_path_text(encoded_path);
  return storage;
}

}  // namespace quernix::middlewares
