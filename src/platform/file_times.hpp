#pragma once

#include <time.h>

namespace quernix::platform {

// The modification time of a stat record, to the nanosecond: the POSIX field st_mtim (Linux
// and most systems) or st_mtimespec (macOS), chosen by which field the record has rather than
// by the system's name.
template <class Stat>
timespec modification_time(const Stat& st) {
  if constexpr (requires { st.st_mtim; }) {
    return st.st_mtim;
  } else {
    return st.st_mtimespec;
  }
}

}  // namespace quernix::platform
