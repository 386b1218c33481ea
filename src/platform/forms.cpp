#include "platform/forms.hpp"

#include "platform/linux_forms.hpp"

namespace quernix::platform {

bool portable_fallbacks() {
  return !QUERNIX_LINUX_FORMS;
}

}  // namespace quernix::platform
