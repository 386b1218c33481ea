#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "conditional_cases.hpp"
#include "default_config.hpp"
#include "handler/main_handler.hpp"
#include "served_tree.hpp"

namespace quernix::handler {
namespace {

using file_testing::body_bytes;
using file_testing::make_request;
using file_testing::pattern_bytes;
using file_testing::ServedTree;

constexpr const char* ETAG = "W/\"4d2-5f5e1000.0\"";
constexpr const char* LAST_MODIFIED = "Sun, 13 Sep 2020 12:26:40 GMT";

// The fields the head will carry: the response's own and its announced length.
std::map<std::string, std::string> header_map(const http::Response& response) {
  std::map<std::string, std::string> out;
  for (const auto& f : response.headers) out[std::string(f.name_string())] = f.value();
  EXPECT_EQ(out.count("Content-Length"), 0u) << "the length is a number, not a field";
  if (response.content_length) out["Content-Length"] = std::to_string(*response.content_length);
  return out;
}

class SendFile : public ::testing::Test {
 protected:
  SendFile() : file_(tree_.file("file.txt", 1234)) {}

  MainHandler handler(bool range = true, bool cache = true) const {
    config::Config config = config_testing::default_config();
    config.range = range;
    config.cache = cache;
    return MainHandler(config, tree_.root());
  }

  http::Outcome get(const MainHandler& h,
                    std::initializer_list<std::pair<http::Field, std::string>> fields = {}) const {
    return h.send_file(make_request(http::Verb::get, "/file.txt", fields), file_);
  }
  http::Outcome get(std::initializer_list<std::pair<http::Field, std::string>> fields = {}) const {
    return get(handler(), fields);
  }

  ServedTree tree_;
  std::filesystem::path file_;
};

http::Response& response_of(http::Outcome& outcome) {
  if (!outcome) ADD_FAILURE() << "failure: " << outcome.error().message();
  return *outcome;
}

TEST_F(SendFile, WholeFileWithValidators) {
  http::Outcome outcome = get();
  http::Response& r = response_of(outcome);
  EXPECT_EQ(r.status, http::Status::ok);
  EXPECT_EQ(header_map(r), (std::map<std::string, std::string>{
                               {"Accept-Ranges", "bytes"},
                               {"Cache-Control", "public, max-age=604800"},
                               {"Content-Length", "1234"},
                               {"Content-Type", "text/plain"},
                               {"ETag", ETAG},
                               {"Last-Modified", LAST_MODIFIED},
                           }));
  ASSERT_NE(r.body.as_file(), nullptr);
  EXPECT_EQ(r.body.as_file()->offset, 0u);
  EXPECT_EQ(r.body.as_file()->length, 1234u);
  EXPECT_EQ(body_bytes(r), pattern_bytes(0, 1234));
}

TEST_F(SendFile, SingleRanges) {
  struct Case {
    const char* range;
    std::uint64_t start;
    std::uint64_t length;
  };
  for (Case c : {
           Case{"bytes=0-499", 0, 500},
           Case{"bytes=1000-5000", 1000, 234},
           Case{"bytes=-100", 1134, 100},
           Case{"bytes=-5000", 0, 1234},
           Case{"bytes=1200-", 1200, 34},
           Case{"bytes=0-1,5-9", 0, 2},
       }) {
    SCOPED_TRACE(c.range);
    http::Outcome outcome = get({{http::Field::range, c.range}});
    http::Response& r = response_of(outcome);
    EXPECT_EQ(r.status, http::Status::partial_content);
    std::uint64_t end = c.start + c.length - 1;
    EXPECT_EQ(r.headers[http::Field::content_range],
              "bytes " + std::to_string(c.start) + "-" + std::to_string(end) + "/1234");
    EXPECT_EQ(r.content_length, c.length);
    EXPECT_EQ(r.headers[http::Field::etag], ETAG);
    EXPECT_EQ(body_bytes(r), pattern_bytes(c.start, c.length));
  }
}

TEST_F(SendFile, UnsatisfiableRangesFailWith416) {
  struct Case {
    std::initializer_list<std::pair<http::Field, std::string>> fields;
    const char* message;
  };
  for (const Case& c : std::initializer_list<Case>{
           {{{http::Field::range, "bytes=1234-1240"}}, "Invalid range(x=1234, y=1240)"},
           {{{http::Field::range, "bytes=1234-"}},
            "Range::AllFrom to large (x=1234), Content-Length: 1234)"},
           {{{http::Field::range, "bytes=-0"}},
            "Suffix range selects no bytes (n=0, Content-Length: 1234)"},
           {{{http::Field::range, "items=0-1"}}, "Invalid range type"},
           {{{http::Field::range, "bytes="}}, "Empty range set"},
           {{{http::Field::range, "bytes=0-1"}, {http::Field::if_match, ETAG}}, "Etag not matched"},
           {{{http::Field::range, "bytes=0-1"}, {http::Field::if_match, "\"4d2-5f5e1000.0\""}},
            "Etag not matched"},
           // If-Match is looked at before the unit.
           {{{http::Field::range, "items=0-1"}, {http::Field::if_match, "\"x\""}},
            "Etag not matched"},
       }) {
    http::Outcome outcome = get(c.fields);
    ASSERT_FALSE(outcome) << c.message;
    const http::Failure* failure = &outcome.error();
    EXPECT_EQ(failure->response.status, http::Status::range_not_satisfiable);
    EXPECT_EQ(failure->message(), c.message);
    ASSERT_TRUE(std::holds_alternative<util::StringError>(failure->error));
    EXPECT_EQ(failure->response.headers.begin(), failure->response.headers.end());
    EXPECT_FALSE(failure->response.body.present());
  }
}

TEST_F(SendFile, ConditionsOnRanges) {
  struct Case {
    std::initializer_list<std::pair<http::Field, std::string>> fields;
    unsigned status;
  };
  for (const Case& c : std::initializer_list<Case>{
           {{{http::Field::range, "bytes=0-1"}, {http::Field::if_match, "*"}}, 206},
           // Without a range, If-Match is not looked at.
           {{{http::Field::if_match, "\"x\""}}, 200},
           {{{http::Field::range, "bytes=0-1"}, {http::Field::if_range, ETAG}}, 206},
           {{{http::Field::range, "bytes=0-1"}, {http::Field::if_range, "\"other\""}}, 200},
           {{{http::Field::range, "bytes=0-1"}, {http::Field::if_range, LAST_MODIFIED}}, 206},
           {{{http::Field::range, "bytes=0-1"},
             {http::Field::if_range, "Sun, 13 Sep 2020 12:26:39 GMT"}},
            200},
           {{{http::Field::range, "bytes=0-1"}, {http::Field::if_range, "garbage"}}, 200},
           // A failed If-Range sends the whole file, even for a range that cannot be served.
           {{{http::Field::range, "bytes=5000-"}, {http::Field::if_range, "\"other\""}}, 200},
           // A malformed Range counts as absent.
           {{{http::Field::range, "bytes=abc"}}, 200},
           {{{http::Field::range, "bytes=0-1,junk"}}, 200},
       }) {
    http::Outcome outcome = get(c.fields);
    http::Response& r = response_of(outcome);
    EXPECT_EQ(http::status_code(r.status), c.status);
    if (c.status == 200) {
      EXPECT_EQ(r.content_length, 1234u);
      EXPECT_EQ(r.headers.count(http::Field::content_range), 0u);
    }
  }
}

TEST_F(SendFile, IfModifiedSince) {
  for (const char* date : {LAST_MODIFIED, "Sun, 13 Sep 2020 12:26:41 GMT"}) {
    http::Outcome outcome = get({{http::Field::if_modified_since, date}});
    http::Response& r = response_of(outcome);
    EXPECT_EQ(r.status, http::Status::not_modified) << date;
    EXPECT_EQ(r.headers.begin(), r.headers.end()) << date;
    EXPECT_FALSE(r.body.present()) << date;
  }
  for (const char* date : {"Sun, 13 Sep 2020 12:26:39 GMT", "not a date"}) {
    http::Outcome outcome = get({{http::Field::if_modified_since, date}});
    http::Response& r = response_of(outcome);
    EXPECT_EQ(r.status, http::Status::ok) << date;
    EXPECT_EQ(r.headers[http::Field::etag], ETAG) << date;
  }
}

// The outcome in the words of the conditional table: status, then the failure's message or
// the "Content-Range"; anything a 304 or a whole-file answer must not have is spelled out.
std::string describe(const http::Outcome& outcome) {
  if (!outcome) {
    return std::to_string(http::status_code(outcome.error().response.status)) + " " +
           outcome.error().message();
  }
  const auto& r = *outcome;
  std::string out = std::to_string(http::status_code(r.status));
  if (auto it = r.headers.find(http::Field::content_range); it != r.headers.end()) {
    out += " " + std::string(it->value());
  }
  if (r.status == http::Status::not_modified &&
      (r.headers.begin() != r.headers.end() || r.body.present() || r.content_length)) {
    out += " with headers or a body";
  }
  if (r.status == http::Status::ok && r.content_length != 1234u) {
    out += " of length " + (r.content_length ? std::to_string(*r.content_length) : "none");
  }
  return out;
}

TEST_F(SendFile, ConditionalHeadersInCombination) {
  MainHandler h = handler();
  for (const auto& c : conditional_testing::kConditionalCases) {
    http::Request request = make_request(http::Verb::get, "/file.txt");
    std::string trace;
    for (auto [field, value] : {std::pair{http::Field::range, c.range},
                                {http::Field::if_match, c.if_match},
                                {http::Field::if_unmodified_since, c.if_unmodified_since},
                                {http::Field::if_none_match, c.if_none_match},
                                {http::Field::if_modified_since, c.if_modified_since},
                                {http::Field::if_range, c.if_range}}) {
      if (value == nullptr) continue;
      request.headers().add(field, value);
      trace += std::string(boost::beast::http::to_string(field)) + ": " + value + "; ";
    }
    EXPECT_EQ(describe(h.send_file(request, file_)), c.outcome) << trace;
  }
}

// What the switches, the method and repeated fields do to the same conditions.
TEST_F(SendFile, ConditionalHeadersByMethodSwitchesAndRepeatedFields) {
  using conditional_testing::EARLIER;
  struct Case {
    http::Verb method;
    bool range;
    bool cache;
    std::initializer_list<std::pair<http::Field, std::string>> fields;
    const char* outcome;
  };
  for (const Case& c : std::initializer_list<Case>{
           // HEAD looks at no range, so neither at If-Match, but it is conditional.
           {http::Verb::head,
            true,
            true,
            {{http::Field::range, "bytes=1234-"}, {http::Field::if_modified_since, LAST_MODIFIED}},
            "304"},
           {http::Verb::head,
            true,
            true,
            {{http::Field::range, "bytes=1234-"}, {http::Field::if_match, "\"x\""}},
            "200"},
           // Without ranges, a range that would fail gives way to 304.
           {http::Verb::get,
            false,
            true,
            {{http::Field::range, "bytes=1234-"},
             {http::Field::if_match, "\"x\""},
             {http::Field::if_modified_since, LAST_MODIFIED}},
            "304"},
           // Without validators, If-Modified-Since is not looked at.
           {http::Verb::get,
            true,
            false,
            {{http::Field::range, "bytes=1234-"}, {http::Field::if_modified_since, LAST_MODIFIED}},
            "416 Range::AllFrom to large (x=1234), Content-Length: 1234)"},
           {http::Verb::get,
            true,
            false,
            {{http::Field::range, "bytes=0-1"}, {http::Field::if_modified_since, LAST_MODIFIED}},
            "206 bytes 0-1/1234"},
           // If-Match fields are read as one list: "\"x\",*" is no list of tags, which counts
           // as no header.
           {http::Verb::get,
            true,
            true,
            {{http::Field::range, "bytes=0-1"},
             {http::Field::if_match, "\"x\""},
             {http::Field::if_match, "*"}},
            "206 bytes 0-1/1234"},
           {http::Verb::get,
            true,
            true,
            {{http::Field::range, "bytes=0-1"},
             {http::Field::if_match, "\"x\""},
             {http::Field::if_match, "W/\"y\""}},
            "416 Etag not matched"},
           // If-Range and If-Modified-Since by their first field.
           {http::Verb::get,
            true,
            true,
            {{http::Field::range, "bytes=0-1"},
             {http::Field::if_range, ETAG},
             {http::Field::if_range, "\"other\""}},
            "206 bytes 0-1/1234"},
           {http::Verb::get,
            true,
            true,
            {{http::Field::range, "bytes=0-1"},
             {http::Field::if_range, "\"other\""},
             {http::Field::if_range, ETAG}},
            "200"},
           {http::Verb::get,
            true,
            true,
            {{http::Field::if_modified_since, EARLIER},
             {http::Field::if_modified_since, LAST_MODIFIED}},
            "200"},
           {http::Verb::get,
            true,
            true,
            {{http::Field::if_modified_since, LAST_MODIFIED},
             {http::Field::if_modified_since, EARLIER}},
            "304"},
       }) {
    MainHandler h = handler(c.range, c.cache);
    EXPECT_EQ(describe(h.send_file(make_request(c.method, "/file.txt", c.fields), file_)),
              c.outcome)
        << boost::beast::http::to_string(c.method) << " range=" << c.range << " cache=" << c.cache
        << " " << c.fields.begin()->second;
  }
}

// A socket passes the lookup but cannot be opened (ENXIO). That failure comes after the
// range's own 416 and before 304; HEAD opens nothing and stays conditional.
TEST_F(SendFile, UnopenableFileFailsAfterTheRangeAndBefore304) {
  auto socket_path = tree_.root() / "sock";
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socket_path.native().size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.native().size());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(fd);

  constexpr const char* LATER = "Fri, 01 Jan 2100 00:00:00 GMT";
  const std::string unopenable = "500 " + util::os_error_text(ENXIO);
  MainHandler h = handler();
  struct Case {
    http::Verb method;
    std::initializer_list<std::pair<http::Field, std::string>> fields;
    std::string outcome;
  };
  for (const Case& c : std::initializer_list<Case>{
           {http::Verb::get, {}, unopenable},
           {http::Verb::get,
            {{http::Field::range, "bytes=0-"}},
            "416 Range::AllFrom to large (x=0), Content-Length: 0)"},
           {http::Verb::get, {{http::Field::if_modified_since, LATER}}, unopenable},
           {http::Verb::head, {{http::Field::if_modified_since, LATER}}, "304"},
       }) {
    EXPECT_EQ(describe(h.send_file(make_request(c.method, "/sock", c.fields), socket_path)),
              c.outcome)
        << boost::beast::http::to_string(c.method);
  }
}

TEST_F(SendFile, NoCacheSendsNoValidatorsAndIgnoresIfModifiedSince) {
  MainHandler h = handler(true, false);
  http::Outcome outcome = get(h, {{http::Field::if_modified_since, LAST_MODIFIED}});
  http::Response& r = response_of(outcome);
  EXPECT_EQ(r.status, http::Status::ok);
  EXPECT_EQ(header_map(r), (std::map<std::string, std::string>{{"Accept-Ranges", "bytes"},
                                                               {"Content-Length", "1234"},
                                                               {"Content-Type", "text/plain"}}));
}

TEST_F(SendFile, NoRangeIgnoresRangeHeaders) {
  MainHandler h = handler(false, true);
  http::Outcome outcome =
      get(h, {{http::Field::range, "bytes=5000-"}, {http::Field::if_match, "\"x\""}});
  http::Response& r = response_of(outcome);
  EXPECT_EQ(r.status, http::Status::ok);
  EXPECT_EQ(r.headers.count(http::Field::accept_ranges), 0u);
  EXPECT_EQ(r.content_length, 1234u);
  EXPECT_EQ(body_bytes(r).size(), 1234u);
}

TEST_F(SendFile, HeadHasTheHeadersOfGetAndNoBody) {
  MainHandler h = handler();
  http::Outcome got = get();
  http::Outcome head = h.send_file(
      make_request(http::Verb::head, "/file.txt", {{http::Field::range, "bytes=0-1"}}), file_);
  http::Response& r = response_of(head);
  EXPECT_EQ(r.status, http::Status::ok);
  EXPECT_EQ(header_map(r), header_map(response_of(got)));
  EXPECT_FALSE(r.body.present());
}

TEST_F(SendFile, HeadIsAlsoConditional) {
  MainHandler h = handler();
  http::Outcome outcome =
      h.send_file(make_request(http::Verb::head, "/file.txt",
                               {{http::Field::if_modified_since, LAST_MODIFIED}}),
                  file_);
  EXPECT_EQ(response_of(outcome).status, http::Status::not_modified);
}

TEST_F(SendFile, OtherMethodsGetABare405) {
  MainHandler h = handler();
  for (http::Verb verb : {http::Verb::put, http::Verb::delete_, http::Verb::post,
                          http::Verb::options, http::Verb::patch}) {
    http::Outcome outcome = h.send_file(
        make_request(verb, "/file.txt", {{http::Field::if_modified_since, LAST_MODIFIED}}), file_);
    http::Response& r = response_of(outcome);
    EXPECT_EQ(r.status, http::Status::method_not_allowed);
    EXPECT_EQ(r.headers.begin(), r.headers.end());
    EXPECT_FALSE(r.body.present());
  }
}

TEST_F(SendFile, CompressionMarkOnlyOnWholeFiles) {
  tree_.file("app.js", 1000);
  config::Config config = config_testing::default_config();
  config.compress = std::vector<std::string>{".js"};
  MainHandler h(config, tree_.root());
  auto path = tree_.root() / "app.js";

  http::Outcome whole = h.send_file(
      make_request(http::Verb::get, "/app.js", {{http::Field::accept_encoding, "gzip, deflate"}}),
      path);
  EXPECT_EQ(response_of(whole).headers[http::Field::content_encoding], "gzip");
  EXPECT_EQ(response_of(whole).headers[http::Field::content_type], "text/javascript");

  http::Outcome partial = h.send_file(
      make_request(http::Verb::get, "/app.js",
                   {{http::Field::accept_encoding, "gzip"}, {http::Field::range, "bytes=0-9"}}),
      path);
  EXPECT_EQ(response_of(partial).status, http::Status::partial_content);
  EXPECT_EQ(response_of(partial).headers.count(http::Field::content_encoding), 0u);
}

TEST_F(SendFile, EmptyFile) {
  auto empty = tree_.file("empty.bin", 0);
  MainHandler h = handler();
  http::Outcome whole = h.send_file(make_request(http::Verb::get, "/empty.bin"), empty);
  EXPECT_EQ(response_of(whole).status, http::Status::ok);
  EXPECT_EQ(response_of(whole).content_length, 0u);
  EXPECT_EQ(response_of(whole).headers[http::Field::etag], "W/\"0-5f5e1000.0\"");

  http::Outcome suffix = h.send_file(
      make_request(http::Verb::get, "/empty.bin", {{http::Field::range, "bytes=-5"}}), empty);
  ASSERT_FALSE(suffix);
  EXPECT_EQ(suffix.error().response.status, http::Status::range_not_satisfiable);
  EXPECT_EQ(suffix.error().message(), "Suffix range selects no bytes (n=5, Content-Length: 0)");
}

TEST_F(SendFile, MediaTypeByName) {
  MainHandler h = handler();
  struct Case {
    const char* name;
    const char* type;
  };
  for (Case c : {Case{"README", "application/octet-stream"},
                 Case{".profile", "application/octet-stream"}, Case{"INDEX.HTML", "text/html"}}) {
    auto path = tree_.file(c.name, 3);
    http::Outcome outcome = h.send_file(make_request(http::Verb::get, "/x"), path);
    EXPECT_EQ(response_of(outcome).headers[http::Field::content_type], c.type) << c.name;
  }
}

TEST_F(SendFile, PreEpochTimes) {
  auto old = tree_.file("old.txt", 16, -1);
  MainHandler h = handler();
  http::Outcome outcome = h.send_file(make_request(http::Verb::get, "/old.txt"), old);
  EXPECT_EQ(response_of(outcome).headers[http::Field::etag], "W/\"10-ffffffffffffffff.0\"");
  EXPECT_EQ(response_of(outcome).headers[http::Field::last_modified],
            "Wed, 31 Dec 1969 23:59:59 GMT");
}

TEST_F(SendFile, MissingFileIsAnIoFailure) {
  MainHandler h = handler();
  http::Outcome outcome =
      h.send_file(make_request(http::Verb::get, "/gone"), tree_.root() / "gone");
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().response.status, http::Status::not_found);
  EXPECT_EQ(outcome.error().message(), util::os_error_text(ENOENT));
}

TEST_F(SendFile, NamedPipeDoesNotBlock) {
  auto fifo = tree_.root() / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  MainHandler h = handler();
  http::Outcome outcome = h.send_file(make_request(http::Verb::get, "/pipe"), fifo);
  EXPECT_EQ(response_of(outcome).status, http::Status::ok);
  EXPECT_EQ(response_of(outcome).content_length, 0u);
}

// A directory reaches send_file when it is named like an index file. Opening it for reading
// succeeds but reading does not, so it must fail before any head is promised.
TEST_F(SendFile, DirectoryFailsAsAnIoErrorForGetAndHead) {
  auto dir = tree_.directory("index.html");
  MainHandler h = handler();
  for (http::Verb verb : {http::Verb::get, http::Verb::head}) {
    http::Outcome outcome = h.send_file(make_request(verb, "/index.html"), dir);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().response.status, http::Status::internal_server_error);
    EXPECT_EQ(outcome.error().message(), util::os_error_text(EISDIR));
  }
  http::Outcome put = h.send_file(make_request(http::Verb::put, "/index.html"), dir);
  EXPECT_EQ(response_of(put).status, http::Status::method_not_allowed);
}

}  // namespace
}  // namespace quernix::handler
