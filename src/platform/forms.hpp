#pragma once

namespace quernix::platform {

// True when this build uses the POSIX fallbacks rather than the Linux forms: the sockets then
// tell no unsent or acknowledged byte counts, and temporary files have names.
bool portable_fallbacks();

}  // namespace quernix::platform
