#include "middlewares/constant_time.hpp"

#include <cstddef>

namespace quernix::middlewares {

bool constant_time_equal(std::string_view received, std::string_view expected) {
  static constexpr char kNoByte = 0;
  const std::size_t n = expected.size();
  const char* base = n == 0 ? &kNoByte : expected.data();
  // A volatile accumulator keeps the compiler from turning the loop into an early exit.
  volatile std::size_t difference = received.size() ^ n;
  for (std::size_t i = 0; i < received.size(); ++i) {
    // Past the end of expected the index stays in bounds and the byte is masked to zero;
    // the length difference above already decides the result.
    std::size_t in_range = i < n;
    auto mask = static_cast<unsigned char>(0u - in_range);
    auto e = static_cast<unsigned char>(base[i * in_range] & mask);
    difference = difference | (static_cast<unsigned char>(received[i]) ^ e);
  }
  return difference == 0;
}

}  // namespace quernix::middlewares
