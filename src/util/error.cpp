#include "util/error.hpp"

#include <cerrno>

#include "platform/error_text.hpp"
#include "util/quoted.hpp"

namespace quernix::util {

std::string StringError::debug() const {
  return "StringError(" + quoted(message_) + ")";
}

IoErrorKind IoError::kind() const {
  if (!code_) return kind_;
  // The system's own codes are told apart by number, without a call into the category.
  if (code_.category() == std::generic_category() || code_.category() == std::system_category()) {
    switch (code_.value()) {
      case ENOENT:
        return IoErrorKind::not_found;
      case EACCES:
      case EPERM:
        return IoErrorKind::permission_denied;
      case EINVAL:
        return IoErrorKind::invalid_input;
      default:
        return IoErrorKind::other;
    }
  }
  if (code_ == std::errc::no_such_file_or_directory) return IoErrorKind::not_found;
  if (code_ == std::errc::permission_denied || code_ == std::errc::operation_not_permitted)
    return IoErrorKind::permission_denied;
  if (code_ == std::errc::invalid_argument) return IoErrorKind::invalid_input;
  return IoErrorKind::other;
}

std::string IoError::message() const {
  if (!code_) return text_;
  return os_error_text(code_.value());
}

std::string os_error_text(int err) {
  return platform::error_text(err) + " (os error " + std::to_string(err) + ")";
}

}  // namespace quernix::util
