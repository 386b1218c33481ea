#include "platform/launchers.hpp"

#include <array>

namespace quernix::platform {

namespace {

#if defined(__APPLE__)
constexpr std::array<const char*, 1> kLaunchers{"open"};
#else
constexpr std::array<const char*, 4> kLaunchers{"xdg-open", "gnome-open", "kde-open", "wslview"};
#endif

}  // namespace

std::span<const char* const> browser_launchers() {
  return kLaunchers;
}

}  // namespace quernix::platform
