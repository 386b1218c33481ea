#include "middlewares/cross_origin.hpp"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "../support/handling.hpp"
#include "http/failure.hpp"
#include "server/response_head.hpp"
#include "test_request.hpp"

namespace quernix::middlewares {
namespace {

using test_support::HeaderList;
using test_support::make_request;

// Answers every request with a fixed response or failure, at once or through a coroutine, and
// counts its calls.
class FakeHandler final : public http::Handler {
 public:
  FakeHandler(bool fails, bool waits, int& calls) : fails_(fails), waits_(waits), calls_(calls) {}
  http::Handling handle(http::Request&) const override {
    ++calls_;
    if (waits_) return answer_later(fails_);
    return answer(fails_);
  }

 private:
  static http::Outcome answer(bool fails) {
    if (fails) return http::fail(http::Status::not_found, "missing");
    http::Response response;
    response.status = http::Status::ok;
    response.headers.set(http::Field::content_type, "text/html; charset=utf-8");
    response.body = http::Body::text("page");
    return response;
  }
  static boost::asio::awaitable<http::Outcome> answer_later(bool fails) {
    co_await boost::asio::post(co_await boost::asio::this_coro::executor,
                               boost::asio::use_awaitable);
    co_return answer(fails);
  }

  bool fails_;
  bool waits_;
  int& calls_;
};

struct Handled {
  http::Outcome outcome;
  int calls = 0;
  bool waited = false;  // the wrapper's answer came through a coroutine
  const http::ResponseFields& headers() const {
    return outcome ? outcome->headers : outcome.error().response.headers;
  }
};

Handled handle(http::Verb method, HeaderList headers, bool fails = false, bool waits = false) {
  Handled r;
  CrossOriginWrapper wrapper(std::make_unique<FakeHandler>(fails, waits, r.calls));
  http::Request request = make_request(method, "http://h/page", std::move(headers));
  http::Handling handling = wrapper.handle(request);
  r.waited = std::holds_alternative<boost::asio::awaitable<http::Outcome>>(handling);
  r.outcome = quernix::test_support::outcome_of(std::move(handling));
  return r;
}

const std::string_view kOrigin = "http://example.test:8080";

TEST(CrossOriginWrapper, AddsTheHeaderOnlyForRealOrigins) {
  struct Case {
    std::string what;
    HeaderList headers;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"no origin", {}, false},
      {"origin", {{http::Field::origin, std::string(kOrigin)}}, true},
      {"null origin", {{http::Field::origin, "null"}}, false},
      {"no scheme", {{http::Field::origin, "example.test"}}, false},
      {"two origins",
       {{http::Field::origin, std::string(kOrigin)}, {http::Field::origin, std::string(kOrigin)}},
       false},
  };
  // The inner handler fails or not, and answers at once or waits first: the wrapper keeps its
  // answer at once when it is, so that such answers need no coroutine.
  for (const Case& c : cases) {
    for (auto [fails, waits] :
         {std::pair{false, false}, {true, false}, {false, true}, {true, true}}) {
      SCOPED_TRACE(c.what + (fails ? " failing" : "") + (waits ? " after a wait" : ""));
      Handled r = handle(http::Verb::get, c.headers, fails, waits);
      EXPECT_EQ(r.calls, 1);
      EXPECT_EQ(r.waited, waits);
      ASSERT_EQ(r.outcome.has_value(), !fails);
      EXPECT_EQ(r.headers().count(http::Field::access_control_allow_origin), c.allowed ? 1u : 0u);
      if (c.allowed) {
        EXPECT_EQ(r.headers()[http::Field::access_control_allow_origin], "*");
      }
      EXPECT_EQ(r.headers().count(http::Field::access_control_allow_methods), 0u);
      if (fails) {
        const http::Failure& failure = r.outcome.error();
        EXPECT_EQ(failure.message(), "missing");
        EXPECT_EQ(failure.response.status, http::Status::not_found);
      } else {
        const http::Response& response = *r.outcome;
        EXPECT_EQ(response.status, http::Status::ok);
        EXPECT_EQ(response.headers[http::Field::content_type], "text/html; charset=utf-8");
        EXPECT_EQ(*response.body.as_text(), "page");
      }
    }
  }
}

TEST(CrossOriginWrapper, AnswersPreflightsItself) {
  Handled r = handle(http::Verb::options,
                     {{http::Field::origin, std::string(kOrigin)},
                      {http::Field::access_control_request_method, "PUT"},
                      {http::Field::access_control_request_headers, "content-type, x-custom"}});
  EXPECT_EQ(r.calls, 0);
  EXPECT_FALSE(r.waited);
  ASSERT_TRUE(r.outcome.has_value());
  const http::Response& response = *r.outcome;
  EXPECT_EQ(response.status, http::Status::ok);
  // An empty body of announced length: the HTTP layer then types it "text/plain" and sends
  // "Content-Length" 0 rather than an empty chunked body.
  ASSERT_NE(response.body.as_text(), nullptr);
  EXPECT_EQ(*response.body.as_text(), "");
  EXPECT_EQ(response.content_length, 0u);
  std::vector<std::pair<std::string, std::string>> fields;
  for (const auto& field : response.headers)
    fields.emplace_back(field.name_string(), field.value());
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Access-Control-Allow-Origin", "*"},
      {"Access-Control-Allow-Methods", "PUT"},
      {"Access-Control-Allow-Headers", "content-type, x-custom"},
  };
  EXPECT_EQ(fields, expected);
  // Without a type of its own, the length goes out ahead of the fields.
  server::ResponseContext context{false, true, true, "D"};
  EXPECT_EQ(server::complete_response(response, context).text,
            "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nAccess-Control-Allow-Origin: *\r\n"
            "Access-Control-Allow-Methods: PUT\r\n"
            "Access-Control-Allow-Headers: content-type, x-custom\r\nDate: D\r\n"
            "Content-Type: text/plain\r\n\r\n");
}

TEST(CrossOriginWrapper, PreflightWithoutRequestedHeaders) {
  Handled r = handle(http::Verb::options, {{http::Field::origin, std::string(kOrigin)},
                                           {http::Field::access_control_request_method, "DELETE"}});
  EXPECT_EQ(r.calls, 0);
  EXPECT_EQ(r.headers()[http::Field::access_control_allow_methods], "DELETE");
  EXPECT_EQ(r.headers().count(http::Field::access_control_allow_headers), 0u);
  EXPECT_EQ(r.headers().count(http::Field::access_control_max_age), 0u);
}

TEST(CrossOriginWrapper, OtherOptionsRequestsReachTheHandler) {
  struct Case {
    std::string what;
    http::Verb method;
    HeaderList headers;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"no requested method",
       http::Verb::options,
       {{http::Field::origin, std::string(kOrigin)}},
       true},
      {"null origin",
       http::Verb::options,
       {{http::Field::origin, "null"}, {http::Field::access_control_request_method, "PUT"}},
       false},
      {"not OPTIONS",
       http::Verb::post,
       {{http::Field::origin, std::string(kOrigin)},
        {http::Field::access_control_request_method, "PUT"}},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Handled r = handle(c.method, c.headers);
    EXPECT_EQ(r.calls, 1);
    EXPECT_EQ(r.headers().count(http::Field::access_control_allow_origin), c.allowed ? 1u : 0u);
    EXPECT_EQ(r.headers().count(http::Field::access_control_allow_methods), 0u);
  }
}

}  // namespace
}  // namespace quernix::middlewares
