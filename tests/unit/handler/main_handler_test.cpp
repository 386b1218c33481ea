#include "handler/main_handler.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "../support/unprivileged.hpp"
#include "body_text.hpp"
#include "default_config.hpp"
#include "handler/path_resolution.hpp"
#include "served_tree.hpp"

namespace quernix::handler {
namespace {

using file_testing::make_request;
using file_testing::run_handle;
using file_testing::ServedTree;
namespace listing_testing = quernix::handler::testing;

class Handle : public ::testing::Test {
 protected:
  Handle() {
    tree_.file("file.txt", 1234);
    tree_.directory("docs/sub");
    tree_.file("docs/sub/page.html", 10);
  }

  config::Config config() const { return config_testing::default_config(); }

  http::Outcome request(const config::Config& c, http::Verb verb, const std::string& target) {
    MainHandler handler(c, tree_.root());
    http::Request r = make_request(verb, target);
    return run_handle(handler, r);
  }
  http::Outcome get(const std::string& target) {
    return request(config(), http::Verb::get, target);
  }

  ServedTree tree_;
};

struct Expected {
  unsigned status;
  std::string detail;  // Content-Length of an answer, or the message of a failure
};

void expect(const http::Outcome& outcome, const Expected& want) {
  if (!outcome) {
    EXPECT_EQ(http::status_code(outcome.error().response.status), want.status);
    EXPECT_EQ(outcome.error().message(), want.detail);
  } else {
    const auto& response = *outcome;
    EXPECT_EQ(http::status_code(response.status), want.status);
    EXPECT_EQ(response.content_length ? std::to_string(*response.content_length) : "", want.detail);
  }
}

TEST_F(Handle, RedirectAnswersEveryRequestAlike) {
  config::Config c = config();
  c.redirect = "https://example.com/else?x=1";
  c.upload = true;
  for (http::Verb verb : {http::Verb::get, http::Verb::post, http::Verb::head}) {
    for (const char* target : {"/file.txt", "/missing", "/%FF", "/%2Fetc"}) {
      http::Outcome outcome = request(c, verb, target);
      const auto& r = *outcome;
      EXPECT_EQ(r.status, http::Status::permanent_redirect) << target;
      EXPECT_EQ(r.headers[http::Field::location], "https://example.com/else?x=1");
      EXPECT_EQ(std::distance(r.headers.begin(), r.headers.end()), 1);
      EXPECT_FALSE(r.body.present());
    }
  }
}

TEST_F(Handle, ResolvesAndDispatches) {
  struct Case {
    const char* target;
    Expected expected;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"/file.txt", {200, "1234"}},
           {"/file.txt/", {200, "1234"}},
           {"//file.txt", {200, "1234"}},
           {"/sub/../file.txt", {200, "1234"}},
           {"/file.txt?q=%FF", {200, "1234"}},
           {"/docs/sub/page.html", {200, "10"}},
           {"/missing", {404, util::os_error_text(ENOENT)}},
           {"/file.txt/x", {500, util::os_error_text(ENOTDIR)}},
           {"/%FF", {400, "invalid path: %FF"}},
           {"/file.txt%00", {500, std::string(kNulInPath)}},
           {"/..%2F..%2Fetc%2Fpasswd", {403, "Permission Denied"}},
           {"/%2Fetc%2Fpasswd", {403, "Permission Denied"}},
       }) {
    SCOPED_TRACE(c.target);
    expect(get(c.target), c.expected);
  }
}

TEST_F(Handle, DirectoriesAreListedWithTheirComponents) {
  for (const char* target : {"/docs/sub", "/docs/sub/", "/docs/../docs/sub"}) {
    http::Outcome outcome = get(target);
    ASSERT_TRUE(outcome) << target;
    http::Response* r = &*outcome;
    EXPECT_EQ(http::status_code(r->status), 200u);
    const std::string page = listing_testing::body_text(r->body);
    // The breadcrumb links the directories on the way down from the root.
    EXPECT_NE(page.find("<a href=\"/docs/\"><strong>docs</strong></a>"), std::string::npos)
        << target;
    EXPECT_NE(page.find("page.html"), std::string::npos) << target;
  }
}

TEST_F(Handle, FallbackForMissingPaths) {
  auto fallback = tree_.file("404.html", 77);
  struct Case {
    std::filesystem::path fallback;
    const char* target;
    Expected expected;
  };
  for (const Case& c : std::initializer_list<Case>{
           {fallback, "/missing", {200, "77"}},
           {fallback, "/docs/missing/deeper", {200, "77"}},
           {tree_.root() / "no-such-fallback", "/missing", {404, util::os_error_text(ENOENT)}},
           {tree_.root() / "docs", "/missing", {404, util::os_error_text(ENOENT)}},
           // Only a missing path falls back.
           {fallback, "/file.txt/x", {500, util::os_error_text(ENOTDIR)}},
           {fallback, "/%2Fetc", {403, "Permission Denied"}},
       }) {
    SCOPED_TRACE(std::string(c.target) + " with " + c.fallback.native());
    config::Config cfg = config();
    cfg.try_file_404 = c.fallback;
    expect(request(cfg, http::Verb::get, c.target), c.expected);
  }
}

TEST_F(Handle, FallbackAnswersLikeAnyFile) {
  auto fallback = tree_.file("404.html", 77);
  config::Config cfg = config();
  cfg.try_file_404 = fallback;
  expect(request(cfg, http::Verb::put, "/missing"), {405, ""});
  http::Outcome outcome = request(cfg, http::Verb::get, "/missing");
  EXPECT_EQ(outcome->headers[http::Field::content_type], "text/html");
}

TEST_F(Handle, PostIsAnUploadOnlyWithUploadsOn) {
  config::Config off = config();
  expect(request(off, http::Verb::post, "/file.txt"), {405, ""});
  // With uploads on, a POST goes to the upload branch even for a file, which refuses the
  // body that is not multipart.
  config::Config on = config();
  on.upload = true;
  http::Outcome outcome = request(on, http::Verb::post, "/file.txt");
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(http::status_code(outcome->status), 400u);
}

TEST_F(Handle, SymbolicLinksBelowTheRootAreFollowed) {
  ServedTree outside;
  auto target = outside.file("secret.txt", 5);
  ASSERT_EQ(::symlink(target.c_str(), (tree_.root() / "link.txt").c_str()), 0);
  expect(get("/link.txt"), {200, "5"});
}

using HandleUnprivileged = quernix::testing::Unprivileged<Handle>;

TEST_F(HandleUnprivileged, RefusedLookupIsA403WithTheSystemText) {
  auto locked = tree_.directory("locked");
  tree_.file("locked/inner.txt", 1);
  ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
  expect(get("/locked/inner.txt"), {403, util::os_error_text(EACCES)});
  ::chmod(locked.c_str(), 0700);
}

}  // namespace
}  // namespace quernix::handler
