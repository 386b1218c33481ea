#pragma once

#include <string>
#include <string_view>

#include "http/chain.hpp"
#include "http/failure.hpp"
#include "util/error.hpp"
#include "util/result.hpp"

namespace quernix::middlewares {

// The before stage of Basic authentication: a request goes on only with the configured user
// name and password; any other is answered with 401.
class AuthChecker final : public http::BeforeStage {
 public:
  // From the "username:password" option value, split at its first ":". Fails with
  // "not valid format user & password" when there is no ":".
  static util::Result<AuthChecker, util::StringError> create(std::string_view user_password);

  util::Result<void, http::Failure> before(const http::Request& request) const override;

  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }

 private:
  AuthChecker(std::string username, std::string password)
      : username_(std::move(username)), password_(std::move(password)) {}

  std::string username_;
  std::string password_;
};

}  // namespace quernix::middlewares
