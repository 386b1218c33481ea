#pragma once

#include "util/error.hpp"
#include "util/result.hpp"
#include "util/unique_fd.hpp"

namespace quernix::handler {

// A new, empty file open for reading and writing in the directory `dir_fd` that no name refers
// to: it goes with its last descriptor, so nothing is left on disk by any path. Unnamed from
// the start where the file system has such files (and `try_unnamed` allows), else created
// under a fresh hidden name, which no listing shows and no client can ask for, and unlinked at
// once.
util::Result<util::UniqueFd, util::IoError> open_anonymous_file(int dir_fd,
                                                                bool try_unnamed = true);

// The same in $TMPDIR (or /tmp).
util::Result<util::UniqueFd, util::IoError> open_anonymous_file();

}  // namespace quernix::handler
