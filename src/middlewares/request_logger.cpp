#include "middlewares/request_logger.hpp"

#include <boost/asio/ip/address_v4.hpp>
#include <charconv>
#include <string>

#include "http/error_page.hpp"
#include "middlewares/log_path.hpp"
#include "util/time.hpp"

namespace quernix::middlewares {

namespace {

// The most a worker's line buffer keeps between lines.
constexpr std::size_t kKeptLine = 4096;

// Dotted decimal, written directly: the library's conversion costs more than the rest of the
// log line.
std::string_view ipv4_text(const boost::asio::ip::address_v4& address, std::string& storage) {
  char text[16];
  char* p = text;
  for (unsigned char byte : address.to_bytes()) {
    if (p != text) *p++ = '.';
    if (byte >= 100) *p++ = static_cast<char>('0' + byte / 100);
    if (byte >= 10) *p++ = static_cast<char>('0' + byte / 10 % 10);
    *p++ = static_cast<char>('0' + byte % 10);
  }
  storage.assign(text, p);
  return storage;
}

// The address without port; an IPv4 client reaching an IPv6 socket is shown as IPv4.
std::string_view peer_text(const boost::asio::ip::address& peer, std::string& storage) {
  if (peer.is_v4()) return ipv4_text(peer.to_v4(), storage);
  if (peer.to_v6().is_v4_mapped()) {
    return ipv4_text(boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, peer.to_v6()),
                     storage);
  }
  storage = peer.to_string();
  return storage;
}

std::string_view local_time(util::TimestampClock& clock) {
  return clock.now();
}

}  // namespace

const color::Style& status_style(unsigned status) {
  static const color::Style kBoldGreen{color::Colour::green, true};
  static const color::Style kBoldYellow{color::Colour::yellow, true};
  static const color::Style kBoldRed{color::Colour::red, true};
  if (status >= 200 && status <= 299) return kBoldGreen;
  if (status >= 100 && status <= 399) return kBoldYellow;
  return kBoldRed;
}

RequestLogger::RequestLogger() : RequestLogger(color::Printer(), local_time) {}

void RequestLogger::log(const http::Request& request, http::Status status) const {
  // The template is fixed and matches its five arguments, so filling it cannot fail.
  static const color::Template kLine = *color::Template::parse("[{}] - {} - {} - {} {}\n");
  http::RequestServices& services = request.services();
  std::string_view time = clock_(services.clock());
  std::string peer_storage, path_storage;
  std::string_view peer = peer_text(request.peer, peer_storage);
  char code_text[16];
  std::string_view code(
      code_text,
      std::to_chars(code_text, code_text + sizeof code_text, http::status_code(status)).ptr);
  std::string_view path = log_path_text(request.path(), request.path_is_plain(), path_storage);
  const color::Arg args[] = {{time, std::nullopt},
                             {peer, std::nullopt},
                             {code, status_style(http::status_code(status))},
                             {request.method_text(), std::nullopt},
                             {path, std::nullopt}};
  std::string& line = services.line_buffer();
  line.clear();
  (void)kLine.append(line, args);
  services.console().add(printer_.descriptor(color::Stream::out), line);
  // A line for a very long path does not keep its buffer.
  if (line.capacity() > kKeptLine) std::string().swap(line);
}

http::Response RequestLogger::after(const http::Request& request, http::Response response) const {
  log(request, response.status);
  return response;
}

http::Outcome RequestLogger::catch_failure(const http::Request& request,
                                           http::Failure failure) const {
  http::Status status = failure.response.status;
  log(request, status);
  if (status == http::Status::unauthorized) return failure;
  return http::error_resp(status, failure.message());
}

}  // namespace quernix::middlewares
