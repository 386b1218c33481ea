#include "server/request_parser.hpp"

#include "../support/test_services.hpp"

#include <gtest/gtest.h>

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <cctype>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <tuple>
#include <vector>

namespace quernix::server {
namespace {

namespace bhttp = boost::beast::http;
using Field = http::Field;

// A field as the table should give it back: its name as received, its known name, its value.
struct Seen {
  std::string name;
  Field known;
  std::string value;
  friend bool operator==(const Seen&, const Seen&) = default;
};

std::ostream& operator<<(std::ostream& out, const Seen& seen) {
  return out << seen.name << "(" << static_cast<int>(seen.known) << "): " << seen.value;
}

std::vector<Seen> seen(const http::RequestFields& fields) {
  std::vector<Seen> out;
  for (const auto& f : fields) {
    out.push_back({std::string(f.name_string()), f.name(), std::string(f.value())});
  }
  return out;
}

// What parsing a whole head into `request` gave.
struct Parsed {
  bool accepted = false;
  bool keep_alive = false;
  bool chunked = false;
  std::optional<std::uint64_t> content_length;
};

Parsed parse(http::Request& request, std::string_view bytes) {
  RequestParser parser(request);
  boost::beast::error_code ec;
  parser.put(boost::asio::buffer(bytes.data(), bytes.size()), ec);
  Parsed parsed;
  parsed.accepted = !ec && parser.is_header_done();
  if (!parsed.accepted) return parsed;
  parsed.keep_alive = parser.keep_alive();
  parsed.chunked = parser.chunked();
  if (parser.content_length()) parsed.content_length = *parser.content_length();
  return parsed;
}

std::string head_with(std::string_view fields) {
  return "GET / HTTP/1.1\r\n" + std::string(fields) + "\r\n";
}

// A head of exactly `size` bytes: a "Host" and one long field that fills the rest.
std::string head_of_size(std::size_t size) {
  std::string start = "GET / HTTP/1.1\r\nHost: x\r\nX-Pad: ";
  std::string end = "\r\n\r\n";
  return start + std::string(size - start.size() - end.size(), 'p') + end;
}

std::string many_fields(int n) {
  std::string fields;
  for (int i = 0; i < n; ++i)
    fields += "X-F" + std::to_string(i) + ": v" + std::to_string(i) + "\r\n";
  return fields;
}

std::vector<Seen> many_seen(int n) {
  std::vector<Seen> out;
  for (int i = 0; i < n; ++i) {
    out.push_back({"X-F" + std::to_string(i), Field::unknown, "v" + std::to_string(i)});
  }
  return out;
}

// Heads parsed into the table and read back: the fields in the order they came with their
// names as received, or a refusal.
TEST(RequestParser, FieldsReadBackFromTheTable) {
  struct Case {
    const char* name;
    std::string head;
    bool accepted;
    std::vector<Seen> fields;
  };
  const std::string under = head_of_size(RequestParser::kHeaderLimit);
  const std::vector<Case> cases = {
      {"repeated fields keep their order",
       head_with("Host: x\r\nAccept-Encoding: gzip\r\nX-A: 1\r\naccept-encoding: br\r\n"),
       true,
       {{"Host", Field::host, "x"},
        {"Accept-Encoding", Field::accept_encoding, "gzip"},
        {"X-A", Field::unknown, "1"},
        {"accept-encoding", Field::accept_encoding, "br"}}},
      {"empty values, and blanks around a value dropped",
       head_with("Host: x\r\nX-Empty:\r\nAccept:   \r\nReferer: \t /a b \t\r\n"),
       true,
       {{"Host", Field::host, "x"},
        {"X-Empty", Field::unknown, ""},
        {"Accept", Field::accept, ""},
        {"Referer", Field::referer, "/a b"}}},
      {"names keep their case",
       head_with("hOsT: x\r\nCONTENT-type: text/plain\r\nx-MiXeD: 1\r\n"),
       true,
       {{"hOsT", Field::host, "x"},
        {"CONTENT-type", Field::content_type, "text/plain"},
        {"x-MiXeD", Field::unknown, "1"}}},
      {"unknown names",
       head_with("X-Thing: 1\r\nx-thing: 2\r\nX-Fetch-Dest: document\r\n"),
       true,
       {{"X-Thing", Field::unknown, "1"},
        {"x-thing", Field::unknown, "2"},
        {"X-Fetch-Dest", Field::unknown, "document"}}},
      // A folded value is joined with one blank, as Beast does.
      {"a folded value is unfolded",
       head_with("Host: x\r\nX-A: b\r\n c\r\n"),
       true,
       {{"Host", Field::host, "x"}, {"X-A", Field::unknown, "b c"}}},
      {"a head without fields", head_with(""), true, {}},
      {"100 fields", head_with(many_fields(100)), true, many_seen(100)},
      {"a head of the limit's size",
       under,
       true,
       {{"Host", Field::host, "x"},
        {"X-Pad", Field::unknown, std::string(RequestParser::kHeaderLimit - 36, 'p')}}},
      // Beast holds the request line and the fields each to the limit (the reader holds the
      // whole head to it as it arrives).
      {"fields of the limit's size",
       head_of_size(RequestParser::kHeaderLimit + std::string_view("GET / HTTP/1.1\r\n").size()),
       true,
       {{"Host", Field::host, "x"},
        {"X-Pad", Field::unknown, std::string(RequestParser::kHeaderLimit - 20, 'p')}}},
      {"fields one byte over the limit",
       head_of_size(RequestParser::kHeaderLimit + std::string_view("GET / HTTP/1.1\r\n").size() +
                    1),
       false,
       {}},
      {"a fold before any field", head_with(" Host: x\r\n"), false, {}},
      {"a blank before the colon", head_with("Host : x\r\n"), false, {}},
      {"a field without a colon", head_with("Host\r\n"), false, {}},
      {"a name with a separator", head_with("Ho(st: x\r\n"), false, {}},
      {"a control byte in a value", head_with("X-A: a\x01z\r\n"), false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TestServices services;
    http::Request request(services);
    Parsed parsed = parse(request, c.head);
    ASSERT_EQ(parsed.accepted, c.accepted);
    if (!c.accepted) continue;
    EXPECT_EQ(seen(request.headers()), c.fields);
    EXPECT_EQ(request.headers().size(), c.fields.size());
    // Every field is found by its known name, by its name in any case, and counted with
    // the others of its name.
    for (const Seen& f : c.fields) {
      std::string upper = f.name;
      for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      std::size_t same = 0;
      for (const Seen& g : c.fields) same += boost::beast::iequals(upper, g.name);
      EXPECT_EQ(request.headers().count(upper), same) << f.name;
      auto it = request.headers().find(upper);
      ASSERT_NE(it, request.headers().end()) << f.name;
      EXPECT_EQ(it->name(), f.known);
      if (f.known != Field::unknown) {
        EXPECT_EQ(request.headers().count(f.known), same);
      }
    }
  }
}

// The table answers by known name and by text: the first value, the only one, every one in
// order, and nothing for a field that is not there.
TEST(RequestParser, LookupsOfRepeatedAndMissingFields) {
  test_support::TestServices services;
  http::Request request(services);
  ASSERT_TRUE(parse(request, head_with("Host: x\r\nAccept-Encoding: gzip\r\nX-A: 1\r\n"
                                       "accept-encoding: br\r\nACCEPT-ENCODING: \r\n"))
                  .accepted);
  const http::RequestFields& fields = request.headers();
  std::vector<std::string> values;
  fields.for_each(Field::accept_encoding, [&](std::string_view v) { values.emplace_back(v); });
  EXPECT_EQ(values, (std::vector<std::string>{"gzip", "br", ""}));
  EXPECT_EQ(fields[Field::accept_encoding], "gzip");
  EXPECT_EQ(fields.only(Field::accept_encoding), std::nullopt);
  EXPECT_EQ(fields.only(Field::host), "x");
  EXPECT_EQ(fields.count("x-a"), 1u);
  EXPECT_EQ(fields.find("X-B"), fields.end());
  EXPECT_EQ(fields.find(Field::authorization), fields.end());
  EXPECT_EQ(fields.count(Field::authorization), 0u);
  EXPECT_EQ(fields[Field::authorization], "");
  EXPECT_EQ(fields.only(Field::authorization), std::nullopt);
}

// The request line and the framing Beast reads from the fields reach the request and the
// reader as before.
TEST(RequestParser, RequestLineAndFraming) {
  struct Case {
    const char* name;
    std::string head;
    std::string method;
    http::Verb verb;
    std::string target;
    unsigned version;
    bool keep_alive;
    bool chunked;
    std::optional<std::uint64_t> length;
  };
  const std::vector<Case> cases = {
      {"HTTP/1.1 keeps", "GET /a?b HTTP/1.1\r\nHost: x\r\n\r\n", "GET", http::Verb::get, "/a?b", 11,
       true, false, std::nullopt},
      {"close", "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "GET", http::Verb::get,
       "/", 11, false, false, std::nullopt},
      {"HTTP/1.0 closes", "HEAD / HTTP/1.0\r\n\r\n", "HEAD", http::Verb::head, "/", 10, false,
       false, std::nullopt},
      {"HTTP/1.0 keep-alive", "GET / HTTP/1.0\r\nconnection: Keep-Alive\r\n\r\n", "GET",
       http::Verb::get, "/", 10, true, false, std::nullopt},
      {"an unknown method keeps its text", "FROB * HTTP/1.1\r\nHost: x\r\n\r\n", "FROB",
       http::Verb::unknown, "*", 11, true, false, std::nullopt},
      {"a length", "POST /u HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\n", "POST",
       http::Verb::post, "/u", 11, true, false, 5},
      {"chunked", "POST /u HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n", "POST",
       http::Verb::post, "/u", 11, true, true, std::nullopt},
  };
  test_support::TestServices services;
  http::Request request(services);  // one request for all heads, as a connection keeps it
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Parsed parsed = parse(request, c.head);
    ASSERT_TRUE(parsed.accepted);
    EXPECT_EQ(request.method_text(), c.method);
    EXPECT_EQ(request.method(), c.verb);
    EXPECT_EQ(request.target(), c.target);
    EXPECT_EQ(request.version(), c.version);
    EXPECT_EQ(parsed.keep_alive, c.keep_alive);
    EXPECT_EQ(parsed.chunked, c.chunked);
    EXPECT_EQ(parsed.content_length, c.length);
    // Nothing of the heads before is left in the table.
    std::size_t lines = 0;
    for (char ch : c.head) lines += ch == '\n';
    EXPECT_EQ(request.headers().size(), lines - 2);
  }
}

// The body goes into the room it is given, however small, framed by a length or by chunks.
TEST(RequestParser, BodyFillsTheRoomItIsGiven) {
  const std::vector<std::tuple<const char*, std::string>> cases = {
      {"length", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 11\r\n\r\nhello world"},
      {"chunked",
       "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
       "5\r\nhello\r\n1;ext=1\r\n \r\n5\r\nworld\r\n0\r\nX-Trailer: t\r\n\r\n"},
  };
  for (const auto& [name, bytes] : cases) {
    for (std::size_t room : {1u, 3u, 64u}) {
      SCOPED_TRACE(std::string(name) + ", room " + std::to_string(room));
      test_support::TestServices services;
      http::Request request(services);
      RequestParser parser(request);
      std::string_view rest = bytes;
      std::string body;
      std::vector<char> out(room);
      for (int step = 0; step < 100 && !parser.is_done(); ++step) {
        parser.body_room(std::span<char>(out));
        boost::beast::error_code ec;
        std::size_t used = parser.put(boost::asio::buffer(rest.data(), rest.size()), ec);
        rest.remove_prefix(used);
        ASSERT_TRUE(!ec || ec == bhttp::error::need_buffer || ec == bhttp::error::need_more)
            << ec.message();
        body.append(out.data(), room - parser.room_left());
      }
      EXPECT_TRUE(parser.is_done());
      EXPECT_EQ(body, "hello world");
      EXPECT_TRUE(rest.empty());
      // A trailer leaves the head's fields as they were.
      EXPECT_EQ(request.headers().size(), 2u);
      EXPECT_EQ(request.headers().count("X-Trailer"), 0u);
    }
  }
}

}  // namespace
}  // namespace quernix::server
