#pragma once

namespace quernix::platform {

// Flushes a file's data and metadata to stable storage: fcntl(F_FULLFSYNC) where the system
// has it (there fsync only reaches the drive's cache), else fsync. 0, or the error number.
int flush_file(int fd);

// The same for a directory, making the renames and links in it durable. A file system that
// cannot flush a directory says EINVAL; its entries are as durable as it makes them, and that
// counts as done.
int flush_directory(int fd);

}  // namespace quernix::platform
