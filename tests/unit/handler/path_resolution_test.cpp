#include "handler/path_resolution.hpp"

#include <gtest/gtest.h>

namespace quernix::handler {
namespace {

struct Served {
  std::string target;
  std::vector<std::string> components;
};
struct Refused {
  unsigned status;
  std::string message;
};

struct Case {
  const char* root;
  const char* path;
  std::variant<Served, Refused> expected;
};

const Refused kOutside{403, "Permission Denied"};

void check(const Case& c) {
  SCOPED_TRACE(std::string("root ") + c.root + ", path " + c.path);
  auto result = resolve_request_path(c.path, RequestRoot(c.root));
  if (const auto* served = std::get_if<Served>(&c.expected)) {
    ASSERT_TRUE(result) << result.error().message();
    const auto* resolved = &*result;
    EXPECT_EQ(resolved->target, served->target);
    EXPECT_EQ(resolved->components(), served->components);
  } else {
    const auto& refused = std::get<Refused>(c.expected);
    ASSERT_FALSE(result) << result->target;
    const auto* failure = &result.error();
    EXPECT_EQ(http::status_code(failure->response.status), refused.status);
    EXPECT_EQ(failure->message(), refused.message);
    EXPECT_FALSE(failure->response.body.present());
  }
}

TEST(PathResolution, JoinsDecodedSegmentsBelowTheRoot) {
  for (const Case& c : std::initializer_list<Case>{
           {"/srv/www", "/", Served{"/srv/www", {}}},
           {"/srv/www", "", Served{"/srv/www", {}}},
           {"/srv/www", "//", Served{"/srv/www", {}}},
           {"/srv/www", "/a/b", Served{"/srv/www/a/b", {"a", "b"}}},
           {"/srv/www", "/a//b/", Served{"/srv/www/a/b", {"a", "b"}}},
           {"/srv/www", "/file.txt/", Served{"/srv/www/file.txt", {"file.txt"}}},
           {"/srv/www/", "/a", Served{"/srv/www/a", {"a"}}},
           {"/", "/a//b", Served{"/a/b", {"a", "b"}}},
           {"/", "/", Served{"/", {}}},
           {"/srv//www/.", "/a", Served{"/srv/www/a", {"a"}}},
           {"/srv/x/../www", "/a/", Served{"/srv/www/a", {"a"}}},
           // The root is a file-system path: its text is never decoded.
           {"/srv/my site", "/a", Served{"/srv/my site/a", {"a"}}},
           {"/srv/100%", "/a%20b", Served{"/srv/100%/a b", {"a b"}}},
           {"/srv/100%25", "/a/..", Served{"/srv/100%25", {}}},
           // A "/" inside a decoded segment separates components.
           {"/srv/www", "/a%2Fb", Served{"/srv/www/a/b", {"a", "b"}}},
           {"/srv/www", "/a%2F%2Fb%2F", Served{"/srv/www/a/b", {"a", "b"}}},
           {"/srv/www", "/a%20b+c", Served{"/srv/www/a b+c", {"a b+c"}}},
           {"/srv/www", "/%E2%82%AC.txt",
            Served{"/srv/www/\xE2\x82\xAC.txt", {"\xE2\x82\xAC.txt"}}},
           // A "%" without two hexadecimal digits stays as it is.
           {"/srv/www", "/100%/%zz/%4", Served{"/srv/www/100%/%zz/%4", {"100%", "%zz", "%4"}}},
           // Backslashes are ordinary name bytes, not separators.
           {"/srv/www", "/a\\b", Served{"/srv/www/a\\b", {"a\\b"}}},
           {"/srv/www", "/%5C..%5C..%5Cetc", Served{"/srv/www/\\..\\..\\etc", {"\\..\\..\\etc"}}},
       }) {
    check(c);
  }
}

TEST(PathResolution, NormalisesDotSegments) {
  for (const Case& c : std::initializer_list<Case>{
           {"/srv/www", "/sub/../file.txt", Served{"/srv/www/file.txt", {"file.txt"}}},
           {"/srv/www", "/./a/.", Served{"/srv/www/a", {"a"}}},
           {"/srv/www", "/a/b/..", Served{"/srv/www/a", {"a"}}},
           {"/srv/www", "/a/../", Served{"/srv/www", {}}},
           // Names made of or holding dots that are not "." or "..".
           {"/srv/www", "/.../a../..b/.c",
            Served{"/srv/www/.../a../..b/.c", {"...", "a..", "..b", ".c"}}},
           {"/srv/www", "/a/%2E%2E/b", Served{"/srv/www/b", {"b"}}},
           {"/srv/www", "/a/b/..%2F..", Served{"/srv/www", {}}},
           // Climbing out and back in again is still below the root.
           {"/srv/www", "/../www/x", Served{"/srv/www/x", {"x"}}},
           // At the file-system root ".." stays at the root.
           {"/", "/../../etc/passwd", Served{"/etc/passwd", {"etc", "passwd"}}},
       }) {
    check(c);
  }
}

TEST(PathResolution, AbsoluteSegmentReplacesTheRoot) {
  for (const Case& c : std::initializer_list<Case>{
           {"/srv/www", "/%2Fetc%2Fpasswd", kOutside},
           {"/srv/www", "/a/b/%2Fetc", kOutside},
           {"/srv/www", "/%2F", kOutside},
           // Replacing the root with a path inside it is allowed.
           {"/srv/www", "/x/%2Fsrv%2Fwww%2Fdocs", Served{"/srv/www/docs", {"docs"}}},
           {"/", "/a/%2Fetc", Served{"/etc", {"etc"}}},
       }) {
    check(c);
  }
}

TEST(PathResolution, RefusesPathsOutsideTheRoot) {
  for (const Case& c : std::initializer_list<Case>{
           {"/srv/www", "/..%2F..%2Fetc%2Fpasswd", kOutside},
           {"/srv/www", "/%2E%2E", kOutside},
           {"/srv/www", "/a/../../b", kOutside},
           // A sibling sharing the root's name as a prefix is outside.
           {"/srv/www", "/../www2/x", kOutside},
           {"/srv/www", "/%2Fsrv%2Fwww2", kOutside},
       }) {
    check(c);
  }
}

TEST(PathResolution, RefusesSegmentsThatAreNotUtf8) {
  for (const Case& c : std::initializer_list<Case>{
           {"/srv/www", "/%FF", Refused{400, "invalid path: %FF"}},
           // Overlong encoding of "." is not UTF-8, so it cannot sneak in a "..".
           {"/srv/www", "/%C0%AE%C0%AE/etc", Refused{400, "invalid path: %C0%AE%C0%AE"}},
           // The first bad segment is named, as it was received.
           {"/srv/www", "/ok/a%FFb/%FE", Refused{400, "invalid path: a%FFb"}},
           {"/srv/www", "/%ED%A0%80", Refused{400, "invalid path: %ED%A0%80"}},
           // Raw bytes are checked as decoded ones are.
           {"/srv/www", "/ok/a\xFF", Refused{400, "invalid path: a\xFF"}},
           // Decoding comes before confinement.
           {"/srv/www", "/..%2F..%2F%FF", Refused{400, "invalid path: ..%2F..%2F%FF"}},
       }) {
    check(c);
  }
}

TEST(PathResolution, RefusesNulBytesAsInvalidInput) {
  for (const Case& c : std::initializer_list<Case>{
           {"/srv/www", "/a%00b", Refused{500, std::string(kNulInPath)}},
           {"/srv/www", "/file.txt%00.png", Refused{500, std::string(kNulInPath)}},
           // Never cut at the NUL, even where normalisation would drop the component.
           {"/srv/www", "/%00/..", Refused{500, std::string(kNulInPath)}},
           // Outside the root stays a 403.
           {"/srv/www", "/..%2F..%2Fetc%00", kOutside},
       }) {
    check(c);
  }
  auto result = resolve_request_path("/%00", RequestRoot("/srv/www"));
  const auto& failure = result.error();
  ASSERT_TRUE(std::holds_alternative<util::IoError>(failure.error));
  EXPECT_EQ(std::get<util::IoError>(failure.error).kind(), util::IoErrorKind::invalid_input);
}

TEST(PathResolution, MarksPathsThroughUploadHiddenNames) {
  struct HiddenCase {
    const char* root;
    const char* path;
    const char* target;
    bool hidden;
  };
  for (const HiddenCase& c : std::initializer_list<HiddenCase>{
           {"/srv/www", "/.quernix-upload-abc", "/srv/www/.quernix-upload-abc", true},
           {"/srv/www", "/.quernix-upload-", "/srv/www/.quernix-upload-", true},
           {"/srv/www", "/dir/.quernix-upload-x", "/srv/www/dir/.quernix-upload-x", true},
           {"/srv/www", "/.quernix-upload-d/", "/srv/www/.quernix-upload-d", true},
           {"/srv/www", "/.quernix-upload-d/a.txt", "/srv/www/.quernix-upload-d/a.txt", true},
           {"/", "/.quernix-upload-abc", "/.quernix-upload-abc", true},
           // Decoded forms, and the normalised path rather than the segments as received.
           {"/srv/www", "/%2Equernix-upload-abc", "/srv/www/.quernix-upload-abc", true},
           {"/srv/www", "/%2equernix%2Dupload%2Dabc", "/srv/www/.quernix-upload-abc", true},
           {"/srv/www", "/dir%2F.quernix-upload-x", "/srv/www/dir/.quernix-upload-x", true},
           {"/srv/www", "/a/../.quernix-upload-abc", "/srv/www/.quernix-upload-abc", true},
           {"/srv/www", "/x/%2Fsrv%2Fwww%2F.quernix-upload-a", "/srv/www/.quernix-upload-a", true},
           {"/srv/./www", "/.quernix-upload-abc", "/srv/www/.quernix-upload-abc", true},
           {"/srv/www", "/.quernix-upload-abc/..", "/srv/www", false},
           // Names that hold the prefix later, or only part of it.
           {"/srv/www", "/a.quernix-upload-b", "/srv/www/a.quernix-upload-b", false},
           {"/srv/www", "/.quernix-upload", "/srv/www/.quernix-upload", false},
           {"/srv/www", "/%2Equernix-uploadx", "/srv/www/.quernix-uploadx", false},
           {"/srv/www", "/.QUERNIX-UPLOAD-a", "/srv/www/.QUERNIX-UPLOAD-a", false},
           // The root's own components are the operator's choice, not the request's.
           {"/srv/.quernix-upload-r", "/a", "/srv/.quernix-upload-r/a", false},
           {"/srv/.quernix-upload-r/.", "/a%20b", "/srv/.quernix-upload-r/a b", false},
           {"/srv/.quernix-upload-r", "/.quernix-upload-s",
            "/srv/.quernix-upload-r/.quernix-upload-s", true},
       }) {
    SCOPED_TRACE(std::string("root ") + c.root + ", path " + c.path);
    auto result = resolve_request_path(c.path, RequestRoot(c.root));
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->target, c.target);
    EXPECT_EQ(result->hidden, c.hidden);
  }
}

TEST(PathResolution, OutsideIsAPermissionDeniedIoError) {
  auto result = resolve_request_path("/%2Fetc", RequestRoot("/srv/www"));
  const auto& failure = result.error();
  ASSERT_TRUE(std::holds_alternative<util::IoError>(failure.error));
  EXPECT_EQ(std::get<util::IoError>(failure.error).kind(), util::IoErrorKind::permission_denied);
}

}  // namespace
}  // namespace quernix::handler
