#include "middlewares/auth_checker.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "middlewares/base64.hpp"
#include "middlewares/basic_credentials.hpp"
#include "middlewares/constant_time.hpp"
#include "test_request.hpp"

namespace quernix::middlewares {
namespace {

using test_support::HeaderList;
using test_support::make_request;

TEST(Base64, DecodesStrictly) {
  struct Case {
    std::string_view text;
    std::optional<std::string> decoded;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"Zm9vYg==", "foob"},
      {"dXNlcjpwYXNz", "user:pass"},
      {"+/+/", "\xFB\xFF\xBF"},
      {"AAAA", std::string(3, '\0')},
      // Missing final padding is refused.
      {"Zg", std::nullopt},
      {"Zm8", std::nullopt},
      {"Zm9vYg", std::nullopt},
      // Padding elsewhere than at the end, or too much of it.
      {"Zg==Zg==", std::nullopt},
      {"Z===", std::nullopt},
      {"====", std::nullopt},
      {"Zg=a", std::nullopt},
      // Unused bits that are not zero.
      {"Zh==", std::nullopt},
      {"Zm9=", std::nullopt},
      // Bytes outside the standard alphabet, white space included.
      {"Zm9v YmFy", std::nullopt},
      {"Zm9v\tYmFy", std::nullopt},
      {"Zm9v\nYmFy", std::nullopt},
      {"Zm9vYmFy ", std::nullopt},
      {"-_-_", std::nullopt},
      {"Zm9\x80", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_base64(c.text), c.decoded) << c.text;
}

TEST(ConstantTimeEqual, ComparesExactly) {
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  const std::vector<Case> cases = {
      {"", "", true},
      {"secret", "secret", true},
      {"secret", "Secret", false},
      {"secret", "secreT", false},
      {"secret", "secrets", false},
      {"secrets", "secret", false},
      {"", "x", false},
      {"x", "", false},
      {std::string_view("a\0b", 3), "a", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(constant_time_equal(c.a, c.b), c.equal) << c.a << " / " << c.b;
  }
}

TEST(BasicCredentials, ParsesTheHeaderValue) {
  struct Case {
    std::string value;
    std::optional<Credentials> credentials;
  };
  const std::vector<Case> cases = {
      {"Basic dXNlcjpwYXNz", Credentials{"user", "pass"}},
      {"Basic dXNlcjpwOmE6c3M=", Credentials{"user", "p:a:ss"}},  // user:p:a:ss
      {"Basic dXNlcg==", Credentials{"user", std::nullopt}},      // user
      {"Basic OnBhc3M=", Credentials{"", "pass"}},                // :pass
      {"Basic dXNlcjo=", Credentials{"user", ""}},                // user:
      {"Basic w6k6w7w=", Credentials{"\xC3\xA9", "\xC3\xBC"}},    // é:ü
      // The character after the scheme is not looked at, even when it is not a blank.
      {"BasicXdXNlcjpwYXNz", Credentials{"user", "pass"}},
      {"Basic\xC3\xA9"
       "dXNlcjpwYXNz",
       Credentials{"user", "pass"}},
      {"Basic  dXNlcjpwYXNz", std::nullopt},  // the second blank is part of the text
      {"basic dXNlcjpwYXNz", std::nullopt},
      {"BASIC dXNlcjpwYXNz", std::nullopt},
      {"Bearer dXNlcjpwYXNz", std::nullopt},
      {"Basic ", std::nullopt},
      {"Basic", std::nullopt},
      {"Basic x", std::nullopt},
      {"Basic dXNlcjpwYXNz\xFF", std::nullopt},  // the value is not UTF-8
      {"Basic /w==", std::nullopt},              // decodes to a lone 0xFF
      {"Basic dXNl cjpwYXNz", std::nullopt},
      {"Basic dXNlcjpwYXNz\r\n", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_basic_credentials(c.value), c.credentials) << c.value;
}

TEST(AuthChecker, CreateSplitsAtTheFirstColon) {
  struct Case {
    std::string_view value;
    std::string username, password;
  };
  const std::vector<Case> cases = {
      {"user:pass", "user", "pass"},
      {"user:pa:ss:", "user", "pa:ss:"},
      {":pass", "", "pass"},
      {"user:", "user", ""},
  };
  for (const Case& c : cases) {
    auto created = AuthChecker::create(c.value);
    ASSERT_TRUE(created) << c.value;
    EXPECT_EQ(created->username(), c.username);
    EXPECT_EQ(created->password(), c.password);
  }
  auto refused = AuthChecker::create("userpass");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "not valid format user & password");
}

enum class Answer { pass, ask, wrong };

Answer check(const AuthChecker& checker, HeaderList headers) {
  http::Request request = make_request(http::Verb::get, "http://h/", std::move(headers));
  auto passed = checker.before(request);
  if (passed) return Answer::pass;
  EXPECT_EQ(passed.error().message(), "authorization error");
  const http::Response& response = passed.error().response;
  EXPECT_EQ(response.status, http::Status::unauthorized);
  EXPECT_EQ(response.headers.count(http::Field::content_type), 0u);
  EXPECT_EQ(response.content_length, std::nullopt);
  if (response.headers.count(http::Field::www_authenticate) > 0) {
    EXPECT_EQ(response.headers[http::Field::www_authenticate], "Basic realm=\"main\"");
    EXPECT_FALSE(response.body.present());
    return Answer::ask;
  }
  const std::string* body = response.body.as_text();
  EXPECT_NE(body, nullptr);
  if (body) {
    EXPECT_EQ(*body, "Wrong username or password.");
  }
  return Answer::wrong;
}

TEST(AuthChecker, AnswersEveryKindOfRequest) {
  AuthChecker checker = *AuthChecker::create("user:p:ss");
  auto auth = [](std::string value) { return HeaderList{{http::Field::authorization, value}}; };
  struct Case {
    std::string what;
    HeaderList headers;
    Answer answer;
  };
  const std::vector<Case> cases = {
      {"matching", auth("Basic dXNlcjpwOnNz"), Answer::pass},  // user:p:ss
      {"no header", {}, Answer::ask},
      {"two headers",
       {{http::Field::authorization, "Basic dXNlcjpwOnNz"},
        {http::Field::authorization, "Basic dXNlcjpwOnNz"}},
       Answer::ask},
      {"scheme case", auth("basic dXNlcjpwOnNz"), Answer::ask},
      {"other scheme", auth("Digest dXNlcjpwOnNz"), Answer::ask},
      {"not base64", auth("Basic dXNlcjpwOnNz!"), Answer::ask},
      {"wrong password", auth("Basic dXNlcjpwOnN6"), Answer::wrong},       // user:p:sz
      {"password prefix", auth("Basic dXNlcjpwOnM="), Answer::wrong},      // user:p:s
      {"longer password", auth("Basic dXNlcjpwOnNzcw=="), Answer::wrong},  // user:p:sss
      {"wrong user", auth("Basic VXNlcjpwOnNz"), Answer::wrong},           // User:p:ss
      {"no colon", auth("Basic dXNlcg=="), Answer::wrong},                 // user
      {"empty password", auth("Basic dXNlcjo="), Answer::wrong},           // user:
      {"empty text", auth("Basic\xC3\xA9"), Answer::wrong},                // decodes to nothing
  };
  for (const Case& c : cases) EXPECT_EQ(check(checker, c.headers), c.answer) << c.what;
}

TEST(AuthChecker, MissingPaddingIsNoCredentials) {
  AuthChecker checker = *AuthChecker::create("user:pw");
  EXPECT_EQ(check(checker, {{http::Field::authorization, "Basic dXNlcjpwdw=="}}), Answer::pass);
  EXPECT_EQ(check(checker, {{http::Field::authorization, "Basic dXNlcjpwdw"}}), Answer::ask);
}

TEST(AuthChecker, EmptyConfiguredPasswordNeedsAColon) {
  AuthChecker checker = *AuthChecker::create("user:");
  EXPECT_EQ(check(checker, {{http::Field::authorization, "Basic dXNlcjo="}}), Answer::pass);
  EXPECT_EQ(check(checker, {{http::Field::authorization, "Basic dXNlcg=="}}), Answer::wrong);
}

}  // namespace
}  // namespace quernix::middlewares
