#pragma once

#include <span>

namespace quernix::platform {

// The programs that open a URL in the user's browser, in the order to try them: open on macOS,
// elsewhere the desktop's launchers (xdg-open first).
std::span<const char* const> browser_launchers();

}  // namespace quernix::platform
