#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace quernix::util {

// An error that has only a message.
class StringError {
 public:
  explicit StringError(std::string message) : message_(std::move(message)) {}
  const std::string& message() const { return message_; }
  // "StringError" followed by the message as a quoted, escaped literal in parentheses.
  std::string debug() const;

 private:
  std::string message_;
};

enum class IoErrorKind { not_found, permission_denied, invalid_input, other };

// An I/O error: an operating-system error code, or a kind with a text of its own.
class IoError {
 public:
  explicit IoError(std::error_code code) : code_(code) {}
  IoError(IoErrorKind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  static IoError from_errno(int err) {
    return IoError(std::error_code(err, std::system_category()));
  }

  IoErrorKind kind() const;
  const std::error_code& code() const { return code_; }
  // The operating system's text followed by " (os error N)", or the error's own text.
  std::string message() const;

 private:
  std::error_code code_;
  IoErrorKind kind_ = IoErrorKind::other;
  std::string text_;
};

// The display text of an operating-system error: its description and " (os error N)".
std::string os_error_text(int err);

}  // namespace quernix::util
