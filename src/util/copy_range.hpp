#pragma once

#include <sys/types.h>

#include <cstdint>
#include <system_error>

namespace quernix::util {

// Copies `length` bytes of `from`, starting at `offset`, to the current position of `to`. The
// kernel copies them where it can (copy_file_range: no pass through this process, and a
// shared extent on file systems that have them); elsewhere they are read and written in
// pieces. Gives the error that stopped it; a source shorter than asked is an I/O error.
std::error_code copy_range(int from, std::uint64_t offset, int to, std::uint64_t length);

}  // namespace quernix::util
