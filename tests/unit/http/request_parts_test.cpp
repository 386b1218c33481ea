#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "../support/test_services.hpp"
#include "http/message.hpp"
#include "web/url_text.hpp"

namespace quernix::http {
namespace {

TEST(RequestParts, PathAndQueryOfTheUrl) {
  struct Case {
    const char* url;
    const char* path;
    const char* query;
  };
  for (Case c : {
           Case{"http://h/a/b?x=1&y", "/a/b", "x=1&y"},
           Case{"http://h:8000/", "/", ""},
           Case{"https://[::1]:9/%41%2F?", "/%41%2F", ""},
           Case{"http://h/p?q#frag", "/p", "q"},
           Case{"http://h/p#frag", "/p", ""},
           Case{"http://h", "/", ""},  // no path reads as the root
           Case{"http://h?q", "/", "q"},
       }) {
    test_support::TestServices services;
    Request request(services);
    request.set_url(web::locate_url(c.url));
    EXPECT_EQ(request.url(), c.url);
    EXPECT_EQ(request.path(), c.path) << c.url;
    EXPECT_EQ(request.query(), c.query) << c.url;
  }
}

// The parts belong to the URL they were found in: a later URL replaces them, and a copy or a
// moved-to request reads its own text (a short URL lives inside the string object itself).
TEST(RequestParts, FollowTheirOwnUrl) {
  test_support::TestServices services;
  Request request(services);
  request.set_url(web::locate_url("http://h/long/path/of/some/length?with=query"));
  request.set_url(web::locate_url("http://h/a?b"));
  EXPECT_EQ(request.path(), "/a");
  EXPECT_EQ(request.query(), "b");

  Request copy = request;
  Request moved = std::move(request);
  request.set_url(web::locate_url("http://h/zz?yy"));
  for (const Request* r : {&copy, &moved}) {
    EXPECT_EQ(r->path(), "/a");
    EXPECT_EQ(r->query(), "b");
    EXPECT_GE(r->path().data(), r->url().data());
    EXPECT_LE(r->path().data() + r->path().size(), r->url().data() + r->url().size());
  }
}

}  // namespace
}  // namespace quernix::http
