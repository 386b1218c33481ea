#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "handler/upload_store.hpp"
#include "http/message.hpp"
#include "multipart/parser.hpp"
#include "util/result.hpp"

namespace quernix::handler {

// Parts per request, file parts and plain fields alike; a request with this many is accepted.
inline constexpr std::size_t kUploadPartLimit = 256;

struct UploadLimits {
  std::uint64_t part_bytes;  // content bytes of any one part
  std::size_t parts = kUploadPartLimit;
};

// Why an upload ends before it is saved: the answer's status and message.
struct UploadStop {
  http::Status status;
  std::string message;
};

// Takes a multipart/form-data body piece by piece, checks the limits, and hands the content
// of every part that has a file name to the store. Plain form fields count towards the part
// limit and the size limit, and their content is dropped.
class UploadIntake {
 public:
  // Taken, or why the upload stopped.
  using Step = util::Result<void, UploadStop>;

  UploadIntake(std::string_view boundary, UploadLimits limits, UploadStore& store)
      : parser_(boundary), limits_(limits), store_(store) {}

  // Takes the next piece of the body. Fails once the upload has stopped, with the same stop
  // every time: the rest of the body is not needed.
  Step feed(std::span<const char> piece);
  // Marks the end of the body. Fails when the upload has stopped, also for a body that ends
  // before its closing boundary.
  Step finish();

 private:
  Step drain();
  Step halt(http::Status status, std::string message);

  multipart::Parser parser_;
  UploadLimits limits_;
  UploadStore& store_;
  std::size_t parts_ = 0;
  std::uint64_t part_bytes_ = 0;
  bool file_part_ = false;
  std::optional<UploadStop> stop_;
};

}  // namespace quernix::handler
