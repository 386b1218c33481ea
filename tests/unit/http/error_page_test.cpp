#include "http/error_page.hpp"

#include <gtest/gtest.h>

#include "http/failure.hpp"
#include "util/error.hpp"

namespace quernix::http {
namespace {

TEST(ErrorPage, IsTheFixedPageWithEscapedMessage) {
  http::Response r = error_resp(http::Status::not_found, "<b> & \"q\" 'a'");
  EXPECT_EQ(r.status, http::Status::not_found);
  EXPECT_EQ(r.headers[http::Field::content_type], "text/html; charset=utf-8");
  ASSERT_NE(r.body.as_text(), nullptr);
  EXPECT_EQ(*r.body.as_text(),
            "<!DOCTYPE html>\n<html>\n<head>\n  <meta charset=\"utf-8\">\n</head>\n<body>\n"
            "  <a href=\"/\"><strong>[Root]</strong></a>\n  <hr />\n"
            "  <div>[<strong style=color:red;>ERROR 404</strong>]: "
            "&lt;b&gt; &amp; &quot;q&quot; &#x27;a&#x27;</div>\n</body>\n</html>\n");
}

TEST(ErrorPage, EmptyMessage) {
  http::Response r = error_resp(http::Status::internal_server_error, "");
  const std::string& page = *r.body.as_text();
  EXPECT_NE(page.find("ERROR 500</strong>]: </div>\n"), std::string::npos);
}

TEST(Failure, StatusFollowsIoErrorKind) {
  struct Case {
    int err;
    unsigned status;
  };
  for (Case c : {Case{ENOENT, 404}, Case{EACCES, 403}, Case{EPERM, 403}, Case{EISDIR, 500}}) {
    Failure f = error_io2fail(util::IoError::from_errno(c.err));
    EXPECT_EQ(http::status_code(f.response.status), c.status) << c.err;
    EXPECT_FALSE(f.response.body.present());
    EXPECT_EQ(f.message(), util::os_error_text(c.err));
  }
  EXPECT_EQ(error_io2fail(util::IoError(util::IoErrorKind::permission_denied, "Permission Denied"))
                .response.status,
            http::Status::forbidden);
  EXPECT_EQ(error_io2fail(util::IoError(util::IoErrorKind::invalid_input, "nul")).response.status,
            http::Status::internal_server_error);
}
}  // namespace
}  // namespace quernix::http
