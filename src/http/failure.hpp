#pragma once

#include <string>
#include <variant>

#include "http/message.hpp"
#include "util/error.hpp"

namespace quernix::http {

// What a stage gives back instead of a response: an error value and a prepared response.
struct Failure {
  std::variant<util::IoError, util::StringError> error;
  Response response;

  std::string message() const;
};

// A failure with the given status and message and a prepared response without body.
Failure fail(Status status, std::string message);

// A failure owning the I/O error, with status 404, 403 or 500 by the error's kind.
Failure error_io2fail(util::IoError error);

}  // namespace quernix::http
