/*
 * Linux's call takes the thread to name, Apple's only ever names the calling one, hence two
 * branches.
 */
#include "platform/thread_name.hpp"

#include <pthread.h>

#include "platform/linux_forms.hpp"

namespace quernix::platform {

void name_this_thread([[maybe_unused]] const char* name) {
#if QUERNIX_LINUX_FORMS
  pthread_setname_np(pthread_self(), name);
#elif defined(__APPLE__)
  pthread_setname_np(name);
#endif
}

}  // namespace quernix::platform
