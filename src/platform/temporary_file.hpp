#pragma once

#include <sys/types.h>

#include <string>

namespace quernix::platform {

// A temporary file made in a directory: unnamed (O_TMPFILE) where the system and the file
// system have such files, else under a fresh name from the caller, created exclusively and
// never through a symbolic link.
struct TemporaryFile {
  int fd = -1;       // the open file, owned by the caller; -1 when it could not be made
  std::string name;  // the name it was created under; empty for an unnamed file
  int error = 0;     // why it could not be made
};

enum class Linkable : bool {
  no,   // the file is never given a name (an unnamed one cannot be linked)
  yes,  // link_temporary_file may give an unnamed one a name
};

// Gives a fresh name for a named temporary, random enough that a clash is a matter of
// retrying.
using FreshName = std::string (*)();

// Makes a temporary file in `dir_fd` open with `access` (O_WRONLY or O_RDWR) and `mode`,
// unnamed if `try_unnamed` and the file system allows.
TemporaryFile make_temporary_file(int dir_fd, int access, mode_t mode, Linkable linkable,
                                  bool try_unnamed, FreshName fresh_name);

// Gives the unnamed, linkable file `fd` the name `name` in `dir_fd`: by its descriptor
// (AT_EMPTY_PATH) while `by_descriptor`, which is cleared when the process may not (that takes
// CAP_DAC_READ_SEARCH), else by its /proc/self/fd path. 0, or the error number; EEXIST when
// the name is taken. Where the system has no unnamed files there is none to link: EOPNOTSUPP.
int link_temporary_file(int fd, int dir_fd, const std::string& name, bool& by_descriptor);

}  // namespace quernix::platform
