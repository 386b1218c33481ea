#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "http/failure.hpp"
#include "util/result.hpp"

namespace quernix::handler {

// Where a request path leads below the root.
struct ResolvedPath {
  std::string target;         // normalised; the root itself or a path below it
  std::size_t root_size = 0;  // the root's length at the start of target ("/" counts none)
  // Whether a component below the root starts with kUploadTempPrefix: the path goes through
  // an upload's hidden file, which no request may reach, so it is answered as a missing one.
  bool hidden = false;

  // The components of target below the root. Only a listing needs them, so they are not
  // kept: a file answer has no use for them.
  std::vector<std::string> components() const;
};

// The directory that request paths resolve below, with what every resolution asks of it
// worked out once: its components with "." and ".." applied, and whether its text is already
// that normal form ("/" or "/a/b").
class RequestRoot {
 public:
  explicit RequestRoot(std::filesystem::path root);
  const std::filesystem::path& path() const { return path_; }
  std::span<const std::string> components() const { return components_; }
  // The length of the normal form, none for "/".
  std::size_t normal_size() const { return normal_size_; }
  // Whether the text is the normal form itself: a plain request path then joins it as it is.
  bool normal() const { return normal_; }

 private:
  std::filesystem::path path_;
  std::vector<std::string> components_;
  std::size_t normal_size_ = 0;
  bool normal_ = false;
};

// Maps the raw (percent-encoded) path of a request URL onto the file system, without looking
// at it. Empty segments are skipped and each other segment is percent-decoded; a decoded
// segment starting with "/" replaces everything before it, also `root`. The joined path is
// normalised lexically ("." dropped, ".." removes the component before it) and must lie
// within `root`, compared component by component. A component of the result below the root
// that names an upload's hidden file marks it `hidden`.
//
// Failures: 400 "invalid path: <segment as received>" for a segment that does not decode to
// UTF-8; 403 permission-denied "Permission Denied" for a path outside the root; 500
// invalid-input for a decoded path holding a NUL byte, which no file name can contain.
util::Result<ResolvedPath, http::Failure> resolve_request_path(std::string_view raw_path,
                                                               const RequestRoot& root);

// The same for a path whose plainness (web::is_plain_path) is known already, as a request's
// is: a plain path below a normal root skips decoding and normalising.
util::Result<ResolvedPath, http::Failure> resolve_request_path(std::string_view raw_path,
                                                               bool plain, const RequestRoot& root);

// The message of the failure for a decoded path holding a NUL byte.
inline constexpr std::string_view kNulInPath = "Path contains a NUL byte";

}  // namespace quernix::handler
