/*
 * Holds the HTTP/2 response head to the HTTP/1.1 one: the same response goes through H2Head and
 * through complete_response, and both results become lists of name and value pairs. The HTTP/1.1
 * text is parsed back, with its status line turned into ":status" and its connection fields left
 * out. The lists must match in order as well as content. A last test states its expected fields
 * literally, for response fields that HTTP/2 must not carry.
 */
#include "server/h2_head.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "server/response_head.hpp"

namespace quernix::server {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// Passed to both writers, so that the date fields can be equal.
constexpr std::string_view kDate = "Thu, 01 Jan 2026 00:00:00 GMT";

Fields h2_fields(const http::Response& response, bool head_request) {
  H2Head head(response, head_request, kDate);
  Fields fields;
  // nghttp2_nv gives pointers with lengths, so the strings are built from both. They are copies,
  // as head ends with this function.
  for (const nghttp2_nv& nv : head.fields()) {
    fields.emplace_back(std::string(reinterpret_cast<const char*>(nv.name), nv.namelen),
                        std::string(reinterpret_cast<const char*>(nv.value), nv.valuelen));
  }
  return fields;
}

// The fields of the same answer over HTTP/1.1, names in lower case, without the ones that
// belong to the connection; ":status" first.
Fields h1_fields(const http::Response& response, bool head_request) {
  ResponseContext context{head_request, true, true, kDate};
  std::string text = complete_response(response, context).text;
  // In "HTTP/1.1 200 OK" the first 9 characters are the version and a space, so the 3 after them
  // are "200".
  Fields fields{{":status", text.substr(9, 3)}};
  std::size_t at = text.find("\r\n") + 2;
  // Ends at the blank line, where the next line break is found at the starting position itself; a
  // body after it is not read.
  for (std::size_t end; (end = text.find("\r\n", at)) != at; at = end + 2) {
    std::string line = text.substr(at, end - at);
    std::size_t colon = line.find(": ");
    std::string name = line.substr(0, colon);
    // tolower is undefined for negative values other than EOF, which a plain char may hold.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == "transfer-encoding" || name == "connection") continue;
    fields.emplace_back(name, line.substr(colon + 2));
  }
  return fields;
}

// Ends at its first read. Only its being a stream with no content_length set matters to the head.
class Chunks final : public http::BodySource {
 public:
  std::size_t read(std::span<char>, std::error_code&) override { return 0; }
};

struct Case {
  const char* name;
  std::function<http::Response()> make;
  bool head_request;
  // Whether H2Head announces a body, which can be false though the response holds one.
  bool has_body;
};

TEST(H2Head, SameFieldsInTheSameOrderAsOverHttp11) {
  const std::vector<Case> cases = {
      {"typed text with its length",
       [] {
         http::Response r;
         r.headers.set(http::Field::cache_control, "no-cache");
         r.headers.set(http::Field::content_type, "text/html");
         r.headers.set(http::Field::etag, "\"x\"");
         r.body = http::Body::text("<p>hi</p>");
         r.content_length = 9;
         return r;
       },
       false, true},
      {"untyped text: text/plain is added",
       [] {
         http::Response r;
         r.body = http::Body::text("hi");
         r.content_length = 2;
         return r;
       },
       false, true},
      {"no body: length 0",
       [] {
         http::Response r;
         r.status = http::Status::found;
         r.headers.set(http::Field::location, "/x");
         return r;
       },
       false, false},
      {"HEAD keeps the length, sends no DATA",
       [] {
         // The response is built as for GET, with its 100 bytes; head_request alone makes has_body
         // false.
         http::Response r;
         r.headers.set(http::Field::content_type, "image/png");
         r.body = http::Body::text(std::string(100, 'x'));
         r.content_length = 100;
         return r;
       },
       true, false},
      {"304 without length",
       [] {
         // A length in a 304 would describe the full answer, so a 0 here would mislead the client.
         http::Response r;
         r.status = http::Status::not_modified;
         r.headers.set(http::Field::etag, "\"x\"");
         return r;
       },
       false, false},
      {"a body without length ends with the stream",
       [] {
         http::Response r;
         r.headers.set(http::Field::content_type, "text/javascript");
         r.headers.set(http::Field::content_encoding, "gzip");
         r.body = http::Body::stream(std::make_unique<Chunks>());
         return r;
       },
       false, true},
      {"names of every kind: known, known but rare, unknown",
       [] {
         http::Response r;
         r.headers.set(http::Field::content_language, "en");
         r.headers.set(http::Field::cache_control, "no-store");
         // h1_fields lowers the letters of names but h2_fields does not, so H2Head itself must
         // yield "x-request-tag".
         r.headers.set("X-Request-Tag", "a1");
         r.headers.set("X-Another-Rather-Long-Field-Name", "b2");
         r.headers.set(http::Field::content_type, "text/plain");
         r.body = http::Body::text("x");
         r.content_length = 1;
         return r;
       },
       false, true},
      {"the response's own Date and Connection",
       [] {
         http::Response r;
         r.headers.set(http::Field::date, "Fri, 02 Jan 2026 00:00:00 GMT");
         r.headers.set(http::Field::connection, "close");
         // Contradicts the content_length of 1 set below; both writers must settle this in the
         // same way.
         r.headers.set(http::Field::content_length, "999");
         r.body = http::Body::text("x");
         r.content_length = 1;
         return r;
       },
       false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    http::Response response = c.make();
    // The two forms are compared with each other, so a changed rule for fields or their order in
    // one needs the same change in the other.
    EXPECT_EQ(h2_fields(response, c.head_request), h1_fields(response, c.head_request));
    EXPECT_EQ(H2Head(response, c.head_request, kDate).has_body(), c.has_body);
  }
}

TEST(H2Head, ConnectionFieldsAndTheirKinAreDropped) {
  http::Response r;
  r.headers.set(http::Field::keep_alive, "timeout=5");
  r.headers.set(http::Field::upgrade, "h2c");
  r.headers.set(http::Field::transfer_encoding, "chunked");
  r.headers.set(http::Field::vary, "Accept-Encoding");
  Fields fields = h2_fields(r, false);
  // Of the four fields set, only vary remains. The date and the length of 0 for a missing body
  // come after the response's own fields.
  EXPECT_EQ(fields, (Fields{{":status", "200"},
                            {"vary", "Accept-Encoding"},
                            {"date", std::string(kDate)},
                            {"content-length", "0"}}));
}

}  // namespace
}  // namespace quernix::server
