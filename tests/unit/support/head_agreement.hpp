#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/message.hpp"
#include "server/head_scan.hpp"
#include "server/request_parser.hpp"
#include "test_services.hpp"

namespace quernix::test_support {

// A request head as a reader gives it to the stages.
struct ReadHead {
  std::string method;
  std::string target;
  unsigned version = 0;
  std::vector<std::string> fields;  // "name: value", with the known name's number in front
  bool keep_alive = false;
  std::optional<std::uint64_t> content_length;
  std::size_t size = 0;
  friend bool operator==(const ReadHead&, const ReadHead&) = default;
};

inline ReadHead read_back(const http::Request& request) {
  ReadHead head;
  head.method = std::string(request.method_text());
  head.target = std::string(request.target());
  head.version = request.version();
  for (const auto& f : request.headers()) {
    head.fields.push_back(std::to_string(static_cast<int>(f.name())) + " " +
                          std::string(f.name_string()) + ": " + std::string(f.value()));
  }
  return head;
}

// What the scanner and the full parser make of the same bytes, and whether they agree: a
// head the scanner reads whole, the parser reads the same; where the scanner waits for more,
// the parser does too. (A head the scanner leaves to the parser holds nothing to compare.)
struct HeadAgreement {
  server::HeadScan outcome = server::HeadScan::declined;
  std::optional<ReadHead> scanned;  // with complete
  std::optional<ReadHead> parsed;   // when the parser read a whole head
  bool parser_wants_more = false;
  bool agree = false;
};

inline HeadAgreement compare_head_readers(std::string_view bytes) {
  TestServices services;
  HeadAgreement out;
  http::Request scanned_request(services);
  server::ScannedHead scan = server::scan_common_head(bytes, scanned_request);
  out.outcome = scan.outcome;
  if (scan.outcome == server::HeadScan::complete) {
    ReadHead head = read_back(scanned_request);
    head.keep_alive = scan.keep_alive;
    head.content_length = scan.content_length;
    head.size = scan.size;
    out.scanned = head;
  }

  http::Request parsed_request(services);
  server::RequestParser parser(parsed_request);
  boost::beast::error_code ec;
  std::size_t used = parser.put(boost::asio::buffer(bytes.data(), bytes.size()), ec);
  out.parser_wants_more = ec == boost::beast::http::error::need_more;
  if (!ec && parser.is_header_done() && !parser.chunked()) {
    ReadHead head = read_back(parsed_request);
    head.keep_alive = parser.keep_alive();
    if (parser.content_length()) head.content_length = *parser.content_length();
    head.size = used;
    out.parsed = head;
  }

  switch (scan.outcome) {
    case server::HeadScan::complete:
      out.agree = out.parsed && *out.parsed == *out.scanned;
      break;
    case server::HeadScan::incomplete:
      out.agree = out.parser_wants_more;
      break;
    case server::HeadScan::declined:
      out.agree = true;
      break;
  }
  return out;
}

}  // namespace quernix::test_support
