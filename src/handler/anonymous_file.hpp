#pragma once

#include "util/error.hpp"
#include "util/result.hpp"
#include "util/unique_fd.hpp"

namespace quernix::handler {

// A new, empty temporary file open for reading and writing that no name refers to, in $TMPDIR
// (or /tmp): it goes with its last descriptor, so nothing is left on disk by any path. Made
// with O_TMPFILE where the file system has it, else created under a unique name and unlinked
// at once.
util::Result<util::UniqueFd, util::IoError> open_anonymous_file();

}  // namespace quernix::handler
