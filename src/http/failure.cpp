#include "http/failure.hpp"

namespace quernix::http {

std::string Failure::message() const {
  return std::visit([](const auto& e) -> std::string { return e.message(); }, error);
}

Failure fail(Status status, std::string message) {
  Failure failure{util::StringError(std::move(message)), Response{}};
  failure.response.status = status;
  return failure;
}

Failure error_io2fail(util::IoError error) {
  Status status = Status::internal_server_error;
  switch (error.kind()) {
    case util::IoErrorKind::not_found:
      status = Status::not_found;
      break;
    case util::IoErrorKind::permission_denied:
      status = Status::forbidden;
      break;
    default:
      break;
  }
  Failure failure{std::move(error), Response{}};
  failure.response.status = status;
  return failure;
}

}  // namespace quernix::http
