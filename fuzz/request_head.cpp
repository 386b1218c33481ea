// The request parser and its field table: arbitrary bytes, fed in pieces as a connection
// receives them, never crash it, and every field the table holds is found again by its name
// (as text in any case, and as a known name), counted as often as it is visited.
#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "../tests/unit/support/test_services.hpp"
#include "fuzz_check.hpp"
#include "fuzz_input.hpp"
#include "server/request_parser.hpp"

namespace quernix::fuzz {
namespace {

namespace bhttp = boost::beast::http;

void check_table(const http::RequestFields& fields) {
  check(static_cast<std::size_t>(std::distance(fields.begin(), fields.end())) == fields.size(),
        "the table visits as many fields as it counts");
  for (const auto& field : fields) {
    std::string_view name = field.name_string();
    check(!name.empty(), "a field has a name");
    check(field.value().find_first_of("\r\n") == std::string_view::npos,
          "a value holds no line break", field.value());
    check(field.name() == bhttp::string_to_field(name), "a field knows its name", name);

    auto found = fields.find(name);
    check(found != fields.end() && boost::beast::iequals(found->name_string(), name),
          "a field is found by its name", name);
    std::string upper(name);
    for (char& c : upper) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    std::size_t same = 0;
    for (const auto& other : fields) same += boost::beast::iequals(other.name_string(), name);
    check(fields.count(upper) == same, "a name's count is its fields in any case", name);

    if (field.name() == http::Field::unknown) continue;
    check(fields.find(field.name()) != fields.end(), "a known field is found", name);
    std::size_t visits = 0;
    fields.for_each(field.name(), [&](std::string_view) { ++visits; });
    check(visits == fields.count(field.name()) && visits == same,
          "a known name's visits are its count", name);
  }
}

void run(Input input) {
  // How many bytes arrive at a time, for the head and for the body, and the body's room.
  const std::size_t piece = input.byte() % 64 + 1;
  const std::size_t room_size = input.byte() % 16 + 1;
  std::string_view bytes = input.rest();

  quernix::test_support::TestServices services;
  http::Request request(services);
  server::RequestParser parser(request);
  std::vector<char> room(room_size);
  std::size_t consumed = 0;
  std::size_t arrived = 0;
  // Each round either consumes bytes, lets more arrive or ends, so this many always suffice.
  for (std::size_t round = 0; round <= 2 * bytes.size() + 2 && !parser.is_done(); ++round) {
    arrived = std::min(bytes.size(), std::max(arrived, consumed + piece));
    std::string_view waiting = bytes.substr(consumed, arrived - consumed);
    if (waiting.empty()) break;
    parser.body_room(room);
    boost::beast::error_code ec;
    std::size_t used = parser.put(boost::asio::buffer(waiting.data(), waiting.size()), ec);
    check(used <= waiting.size(), "the parser uses no more than it is given");
    check(parser.room_left() <= room.size(), "the body stays in its room");
    consumed += used;
    if (ec == bhttp::error::need_more) {
      if (arrived == bytes.size()) break;
      arrived = std::min(bytes.size(), arrived + piece);
      continue;
    }
    if (ec && ec != bhttp::error::need_buffer) break;
    if (parser.is_header_done()) check_table(request.headers());
  }
  check_table(request.headers());
}

}  // namespace
}  // namespace quernix::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quernix::fuzz::run(quernix::fuzz::Input(data, size));
  return 0;
}
