#pragma once

namespace quernix::platform {

// Names the calling thread for tools outside the process (top -H, perf), where the system
// lets a thread name itself; elsewhere it does nothing. Linux keeps 15 bytes of the name.
void name_this_thread(const char* name);

}  // namespace quernix::platform
