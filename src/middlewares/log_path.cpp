#include "middlewares/log_path.hpp"

#include "util/console.hpp"
#include "util/utf8.hpp"
#include "web/percent.hpp"

namespace quernix::middlewares {

std::string log_path_text(std::string_view encoded_path) {
  return util::escape_control_bytes(util::to_utf8_lossy(web::percent_decode(encoded_path)));
}

}  // namespace quernix::middlewares
