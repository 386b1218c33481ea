#include "handler/upload_intake.hpp"

namespace quernix::handler {

UploadIntake::Step UploadIntake::feed(std::span<const char> piece) {
  if (stop_) return *stop_;
  parser_.feed(piece);
  return drain();
}

UploadIntake::Step UploadIntake::finish() {
  if (stop_) return *stop_;
  parser_.finish();
  return drain();
}

UploadIntake::Step UploadIntake::drain() {
  using multipart::EventKind;
  for (;;) {
    multipart::Event event = parser_.next();
    switch (event.kind) {
      case EventKind::need_more:
      case EventKind::body_end:
        return {};
      case EventKind::part_begin: {
        if (++parts_ > limits_.parts) {
          return halt(http::Status::payload_too_large,
                      "Too many parts: at most " + std::to_string(limits_.parts));
        }
        part_bytes_ = 0;
        const auto& filename = parser_.part().filename;
        file_part_ = filename.has_value();
        if (file_part_) store_.begin_file(*filename);
        break;
      }
      case EventKind::part_data:
        part_bytes_ += event.data.size();
        if (part_bytes_ > limits_.part_bytes) {
          return halt(
              http::Status::payload_too_large,
              "Upload size limit exceeded: " + std::to_string(limits_.part_bytes) + " bytes");
        }
        if (file_part_) store_.write(event.data);
        break;
      case EventKind::part_end:
        if (file_part_) store_.end_file();
        file_part_ = false;
        break;
      case EventKind::error:
        return halt(http::Status::bad_request, "Malformed multipart body: " + parser_.error());
    }
  }
}

UploadIntake::Step UploadIntake::halt(http::Status status, std::string message) {
  stop_ = UploadStop{status, std::move(message)};
  return *stop_;
}

}  // namespace quernix::handler
