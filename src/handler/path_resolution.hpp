#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "http/failure.hpp"
#include "util/result.hpp"

namespace quernix::handler {

// Where a request path leads below the root.
struct ResolvedPath {
  std::string target;                   // normalised; the root itself or a path below it
  std::vector<std::string> components;  // the components of target below the root
};

// Maps the raw (percent-encoded) path of a request URL onto the file system, without looking
// at it. Empty segments are skipped and each other segment is percent-decoded; a decoded
// segment starting with "/" replaces everything before it, also `root`. The joined path is
// normalised lexically ("." dropped, ".." removes the component before it) and must lie
// within `root`, compared component by component.
//
// Failures: 400 "invalid path: <segment as received>" for a segment that does not decode to
// UTF-8; 403 permission-denied "Permission Denied" for a path outside the root; 500
// invalid-input for a decoded path holding a NUL byte, which no file name can contain.
util::Result<ResolvedPath, http::Failure> resolve_request_path(std::string_view raw_path,
                                                               const std::filesystem::path& root);

// The message of the failure for a decoded path holding a NUL byte.
inline constexpr std::string_view NUL_IN_PATH = "Path contains a NUL byte";

}  // namespace quernix::handler
