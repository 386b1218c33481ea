#include "server/response_writer.hpp"

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <charconv>
#include <memory>
#include <span>
#include <string_view>

#include "server/send_file_chunk.hpp"
#include "server/transport.hpp"

namespace quernix::server {

namespace asio = boost::asio;

namespace {

constexpr std::size_t kBodyChunk = 128 * 1024;
// A file read to be written goes in writes of this many bytes (the head with the first
// piece, and the last piece shorter): each one write of the TLS stream, whole records that
// leave with one system call, with no short record between pieces.
constexpr std::size_t kFilePiece = 128 * 1024;
static_assert(kFilePiece == TlsStream::kWriteMax);
// The longest chunk header (hexadecimal size and line end), and what follows a chunk at most.
constexpr std::size_t kChunkHeaderMax = 18;
constexpr std::size_t kChunkEndMax = 2;

std::string chunk_header(std::size_t size) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf - 2, size, 16);
  (void)ec;  // 16 hexadecimal digits at most always fit
  *end++ = '\r';
  *end++ = '\n';
  return std::string(buf, end);
}

}  // namespace

std::size_t inline_room(http::Body& body) {
  if (const http::FileSegment* file = body.as_file(); file && file->length <= kInlineFile) {
    return static_cast<std::size_t>(file->length);
  }
  if (const std::string* text = body.as_text(); text && text->size() <= kInlineFile) {
    return text->size() + 32;  // room for chunk framing too
  }
  return 0;
}

template <class Transport>
asio::awaitable<bool> ResponseWriter<Transport>::send(http::Response& response,
                                                      CompletedHead& head) {
  if (head.framing == Framing::none) co_return co_await write_all(asio::buffer(head.text));
  http::Body& body = response.body;
  std::optional<std::uint64_t> length = head.length;
  // A text goes out as it is unless its announced length says otherwise.
  if (const std::string* text = body.as_text();
      text && (head.framing != Framing::length || length == text->size())) {
    co_return co_await send_text(*text, head);
  }
  if (http::FileSegment* file = body.as_file(); file && length == file->length) {
    co_return co_await send_file(*file, head);
  }
  if (http::BodySource* source = body.as_stream())
    co_return co_await send_source(*source, head, length);
  auto source = std::move(body).into_source();
  co_return co_await send_source(*source, head, length);
}

template <class Transport>
asio::awaitable<bool> ResponseWriter<Transport>::send_text(const std::string& text,
                                                           CompletedHead& head) {
  if (head.framing == Framing::chunked) {
    std::string& out = head.text;
    if (!text.empty()) out.append(chunk_header(text.size())).append(text).append("\r\n");
    out.append("0\r\n\r\n");
    co_return co_await write_all(asio::buffer(out));
  }
  if (text.size() <= kInlineFile) {
    head.text.append(text);
    co_return co_await write_all(asio::buffer(head.text));
  }
  std::array<asio::const_buffer, 2> parts{asio::buffer(head.text), asio::buffer(text)};
  co_return co_await write_all(parts);
}

template <class Transport>
asio::awaitable<bool> ResponseWriter<Transport>::send_file(http::FileSegment& file,
                                                           CompletedHead& head) {
  if (file.length <= kInlineFile) {
    // One write for head and body: read the file straight behind the head.
    std::size_t at = head.text.size();
    head.text.resize(at + file.length);
    http::detail::FileSource source(std::move(file));
    std::size_t filled = 0;
    while (filled < head.text.size() - at) {
      std::error_code ec;
      std::size_t n = source.read(
          std::span(head.text.data() + at + filled, head.text.size() - at - filled), ec);
      if (ec || n == 0) co_return false;
      filled += n;
    }
    co_return co_await write_all(asio::buffer(head.text));
  }
  if (std::optional<int> socket = transport_.zero_copy_socket()) {
    co_return co_await send_file_uncopied(*socket, file, head);
  }
  co_return co_await send_file_read(file, head);
}

template <class Transport>
asio::awaitable<bool> ResponseWriter<Transport>::send_file_uncopied(int socket,
                                                                    http::FileSegment& file,
                                                                    CompletedHead& head) {
  std::optional<std::size_t> sent = send_head_before_file(socket, head.text);
  if (!sent) co_return false;
  if (*sent != head.text.size() &&
      !co_await write_all(asio::buffer(head.text.data() + *sent, head.text.size() - *sent))) {
    co_return false;
  }
  while (file.length > 0) {
    SendResult r = send_file_chunk(socket, file.fd.get(), file.offset, file.length);
    if (r == SendResult::progress) continue;
    // A full socket buffer: a further call now would only fail, so wait for room first.
    if (r != SendResult::would_block && r != SendResult::filled) co_return false;
    if (!co_await wait_writable()) co_return false;
  }
  co_return true;
}

template <class Transport>
asio::awaitable<bool> ResponseWriter<Transport>::send_file_read(http::FileSegment& file,
                                                                CompletedHead& head) {
  std::uint64_t left = file.length;
  http::detail::FileSource source(std::move(file));
  std::string& buffer = head.text;
  std::size_t start = buffer.size();  // the head goes out with the first piece
  do {
    std::size_t room = start < kFilePiece ? kFilePiece - start : 0;
    std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, room));
    buffer.resize(start + piece);
    for (std::size_t filled = 0; filled < piece;) {
      std::error_code ec;
      std::size_t n = source.read(std::span(buffer.data() + start + filled, piece - filled), ec);
      if (ec || n == 0) co_return false;  // cut short: the client sees an incomplete answer
      filled += n;
    }
    if (!co_await write_all(asio::buffer(buffer))) co_return false;
    left -= piece;
    start = 0;
  } while (left > 0);
  co_return true;
}

template <class Transport>
asio::awaitable<bool> ResponseWriter<Transport>::wait_writable() {
  limits_.writing();
  auto [ec] = co_await transport_.socket().async_wait(asio::ip::tcp::socket::wait_write,
                                                      asio::as_tuple(asio::use_awaitable));
  limits_.done();
  co_return !ec;
}

template <class Transport>
asio::awaitable<bool> ResponseWriter<Transport>::send_source(http::BodySource& source,
                                                             CompletedHead& head,
                                                             std::optional<std::uint64_t> length) {
  bool chunked = head.framing == Framing::chunked;
  // Each piece is read straight into the buffer that is written: room in front for the head
  // (which goes out with the first piece) and a chunk header, room behind for the chunk's
  // line end and the last chunk.
  const std::size_t front = head.text.size() + (chunked ? kChunkHeaderMax : 0);
  const std::size_t room = front + kBodyChunk + kChunkEndMax;
  // Left uninitialised, as make_unique_for_overwrite would (which libc++ 14 lacks).
  std::unique_ptr<char[]> buffer(new char[room]);
  char* const data = buffer.get() + front;
  std::string_view prefix = head.text;  // what goes in front of the next piece
  std::uint64_t sent = 0;
  for (;;) {
    std::error_code ec;
    std::size_t n = source.read(std::span(data, kBodyChunk), ec);
    if (ec) co_return false;  // cut short: the client sees an incomplete answer
    if (n == 0) break;
    sent += n;
    if (length && sent > *length) co_return false;
    char* start = data;
    char* end = data + n;
    if (chunked) {
      std::string header = chunk_header(n);
      start = std::copy_backward(header.begin(), header.end(), start);
      end = std::copy_n("\r\n", 2, end);
    }
    start -= prefix.size();
    std::copy(prefix.begin(), prefix.end(), start);
    prefix = {};
    if (!co_await write_all(asio::buffer(start, static_cast<std::size_t>(end - start)))) {
      co_return false;
    }
  }
  std::string rest(prefix);  // the head, when nothing followed it
  if (chunked) rest.append("0\r\n\r\n");
  if (!rest.empty() && !co_await write_all(asio::buffer(rest))) co_return false;
  co_return !length || sent == *length;
}

template class ResponseWriter<PlainTransport>;
template class ResponseWriter<TlsTransport>;

}  // namespace quernix::server
