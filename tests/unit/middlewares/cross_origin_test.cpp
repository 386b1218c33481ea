#include "middlewares/cross_origin.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>
#include <string>
#include <vector>

#include "http/failure.hpp"
#include "server/response_head.hpp"
#include "test_request.hpp"

namespace quernix::middlewares {
namespace {

using test_support::HeaderList;
using test_support::make_request;

// Answers every request with a fixed response or failure and counts its calls.
class FakeHandler final : public http::Handler {
 public:
  FakeHandler(bool fails, int& calls) : fails_(fails), calls_(calls) {}
  boost::asio::awaitable<http::Outcome> handle(http::Request&) const override {
    ++calls_;
    if (fails_) co_return http::fail(http::Status::not_found, "missing");
    http::Response response;
    response.status = http::Status::ok;
    response.headers.set(http::Field::content_type, "text/html; charset=utf-8");
    response.body = http::Body::text("page");
    co_return response;
  }

 private:
  bool fails_;
  int& calls_;
};

http::Outcome run(const http::Handler& handler, http::Request& request) {
  boost::asio::io_context io;
  std::optional<http::Outcome> result;
  boost::asio::co_spawn(
      io, [&]() -> boost::asio::awaitable<void> { result = co_await handler.handle(request); },
      [](std::exception_ptr e) {
        if (e) std::rethrow_exception(e);
      });
  io.run();
  EXPECT_TRUE(result.has_value());
  return result ? std::move(*result) : http::Outcome(http::Response{});
}

struct Handled {
  http::Outcome outcome;
  int calls = 0;
  const http::ResponseFields& headers() const {
    return outcome ? outcome->headers : outcome.error().response.headers;
  }
};

Handled handle(http::Verb method, HeaderList headers, bool fails = false) {
  Handled r;
  CrossOriginWrapper wrapper(std::make_unique<FakeHandler>(fails, r.calls));
  http::Request request = make_request(method, "http://h/page", std::move(headers));
  r.outcome = run(wrapper, request);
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
  for (const Case& c : cases) {
    for (bool fails : {false, true}) {
      SCOPED_TRACE(c.what + (fails ? " failing" : ""));
      Handled r = handle(http::Verb::get, c.headers, fails);
      EXPECT_EQ(r.calls, 1);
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
