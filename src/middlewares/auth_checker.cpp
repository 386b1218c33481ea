#include "middlewares/auth_checker.hpp"

#include "middlewares/basic_credentials.hpp"
#include "middlewares/constant_time.hpp"

namespace quernix::middlewares {

namespace {

constexpr std::string_view kFailureMessage = "authorization error";

// No usable credentials: ask the client for them.
http::Failure missing_credentials() {
  http::Failure failure = http::fail(http::Status::unauthorized, std::string(kFailureMessage));
  failure.response.headers.set(http::Field::www_authenticate, "Basic realm=\"main\"");
  return failure;
}

http::Failure wrong_credentials() {
  http::Failure failure = http::fail(http::Status::unauthorized, std::string(kFailureMessage));
  failure.response.body = http::Body::text("Wrong username or password.");
  return failure;
}

}  // namespace

util::Result<AuthChecker, util::StringError> AuthChecker::create(std::string_view user_password) {
  std::size_t colon = user_password.find(':');
  if (colon == std::string_view::npos) {
    return util::StringError("not valid format user & password");
  }
  return AuthChecker(std::string(user_password.substr(0, colon)),
                     std::string(user_password.substr(colon + 1)));
}

util::Result<void, http::Failure> AuthChecker::before(const http::Request& request) const {
  std::optional<Credentials> credentials = read_basic_credentials(request.headers());
  if (!credentials) return missing_credentials();
  // Both comparisons always run, so the time taken does not tell which part was wrong.
  bool user_ok = constant_time_equal(credentials->username, username_);
  bool password_ok = constant_time_equal(credentials->password.value_or(""), password_);
  if (user_ok & password_ok & credentials->password.has_value()) return {};
  return wrong_credentials();
}

}  // namespace quernix::middlewares
