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

// What a client can tell an answer by: its status, a failure's message, the fields and the
// body.
struct Seen {
  unsigned status = 0;
  std::string message;
  std::vector<std::string> fields;  // "name: value", in order
  std::string length;
  std::string body;
  bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Seen& s) {
  out << s.status << " \"" << s.message << "\" length " << s.length << " [";
  for (const std::string& f : s.fields) out << f << "; ";
  return out << "] body of " << s.body.size() << " bytes";
}

Seen seen(http::Outcome outcome) {
  Seen s;
  http::Response* r = outcome ? &*outcome : &outcome.error().response;
  if (!outcome) s.message = outcome.error().message();
  s.status = http::status_code(r->status);
  for (const auto& field : r->headers) {
    s.fields.push_back(std::string(field.name_string()) + ": " + std::string(field.value()));
  }
  if (r->content_length) s.length = std::to_string(*r->content_length);
  if (r->body.present()) s.body = listing_testing::body_text(r->body);
  return s;
}

class HandleHidden : public Handle {
 protected:
  HandleHidden() {
    tree_.file(".quernix-upload-abc", 5);
    tree_.directory("dir");
    tree_.file("dir/.quernix-upload-x", 6);
    tree_.directory(".quernix-upload-d");
    tree_.file(".quernix-upload-d/inner.txt", 7);
    tree_.file("a.quernix-upload-b", 3);
    tree_.file(".quernix-upload", 4);
  }
};

TEST_F(HandleHidden, UploadHiddenNamesAnswerAsMissingOnes) {
  config::Config plain = config();
  config::Config uploads = config();
  uploads.upload = true;
  config::Config fallback = config();
  fallback.try_file_404 = tree_.file("404.html", 77);
  config::Config both = fallback;
  both.upload = true;
  const char* const kHidden[] = {
      "/.quernix-upload-abc",
      "/dir/.quernix-upload-x",
      "/%2Equernix-upload-abc",
      "/dir/%2equernix%2Dupload-x",
      "/dir/../.quernix-upload-abc",
      "/.quernix-upload-d",
      "/.quernix-upload-d/",
      "/.quernix-upload-d/inner.txt",
      "/.quernix-upload-d/missing",
      // Below a hidden file: missing, where a lookup would say "not a directory".
      "/.quernix-upload-abc/x",
  };
  for (const config::Config* c : {&plain, &uploads, &fallback, &both}) {
    // PUT, and POST without uploads, are refused for a file that exists (405) but not for a
    // missing one (404, or the fallback's 405); a POST with uploads on is an upload, tested
    // with the upload.
    for (http::Verb verb : {http::Verb::get, http::Verb::head, http::Verb::put, http::Verb::post}) {
      if (c->upload && verb == http::Verb::post) continue;
      const Seen missing = seen(request(*c, verb, "/missing-name"));
      const bool reads = verb == http::Verb::get || verb == http::Verb::head;
      EXPECT_EQ(missing.status, !c->try_file_404 ? 404u : reads ? 200u : 405u);
      for (const char* target : kHidden) {
        SCOPED_TRACE(std::string(boost::beast::http::to_string(verb)) + " " + target +
                     (c->upload ? " uploads on" : "") + (c->try_file_404 ? " fallback" : ""));
        EXPECT_EQ(seen(request(*c, verb, target)), missing);
      }
    }
  }
}

TEST_F(HandleHidden, NamesHoldingThePrefixLaterAreServed) {
  struct Case {
    const char* target;
    Expected expected;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"/a.quernix-upload-b", {200, "3"}},
           {"/%61.quernix-upload-b", {200, "3"}},
           {"/.quernix-upload", {200, "4"}},
           {"/dir/../a.quernix-upload-b", {200, "3"}},
       }) {
    SCOPED_TRACE(c.target);
    expect(get(c.target), c.expected);
    expect(request(config(), http::Verb::head, c.target), c.expected);
  }
  // A hidden name that ".." removes is never looked up: the root is listed.
  http::Outcome listed = get("/.quernix-upload-d/..");
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->status, http::Status::ok);
}

TEST_F(HandleHidden, ListingsLeaveHiddenNamesOut) {
  http::Outcome outcome = get("/");
  ASSERT_TRUE(outcome);
  const std::string page = listing_testing::body_text(outcome->body);
  for (const char* hidden : {".quernix-upload-abc", ".quernix-upload-d"}) {
    EXPECT_EQ(page.find(hidden), std::string::npos) << hidden;
  }
  EXPECT_NE(page.find("a.quernix-upload-b"), std::string::npos);
  EXPECT_NE(page.find("/.quernix-upload\""), std::string::npos) << page;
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
