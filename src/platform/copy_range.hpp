#pragma once

#include <cstdint>

namespace quernix::platform {

// Copies `length` bytes of `from`, starting at `offset`, to the current position of `to`. The
// kernel copies them where it can (copy_file_range: no pass through this process, and a
// shared extent on file systems that have them); elsewhere, or between files it will not copy
// between, they are read and written in pieces. 0, or the error number that stopped it; a
// source shorter than asked is EIO.
int copy_range(int from, std::uint64_t offset, int to, std::uint64_t length);

}  // namespace quernix::platform
