// MainHandler::upload: stores the files of a multipart/form-data body in the target
// directory.
//
// How data moves: the body is read in large pieces into one buffer and fed to the streaming
// parser, which hands out each part's content as spans of that buffer. The content of a part
// with a file name goes to the UploadStore (the first straight into a file without a name
// inside the destination directory); plain fields are dropped. Only when the whole body has
// been read and the limits hold are the parts flushed to disk and put in place under their
// final names, in arrival order, and the directory flushed, before anything is reported.
// Memory stays at the buffer, whatever the size of the body, and goes back to the system
// when the upload ends.
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "handler/main_handler.hpp"
#include "handler/upload_intake.hpp"
#include "handler/upload_store.hpp"
#include "http/error_page.hpp"
#include "multipart/boundary.hpp"
#include "util/blocking_pool.hpp"
#include "util/console.hpp"
#include "util/mapped_buffer.hpp"
#include "util/utf8.hpp"

namespace quernix::handler {

namespace {

constexpr std::size_t kBodyPiece = 1024 * 1024;

std::optional<std::string> request_boundary(const http::Request& request) {
  auto it = request.headers().find(http::Field::content_type);
  if (it == request.headers().end()) return std::nullopt;
  return multipart::form_data_boundary(it->value());
}

// A whole line for standard output, written with the other console lines of the worker's
// pass: not through the printer, without colour, and also when the request log is silenced. The
// name comes from the client, so it is made valid UTF-8 and its control characters are shown
// escaped, as in the request log.
void print_saved(http::Request& request, std::string_view name) {
  request.services().console().add(
      STDOUT_FILENO,
      "  >> File saved: " + util::escape_control_bytes(util::to_utf8_lossy(name)) + "\n");
}

// Reads what the body has ready, up to the buffer's size; 0 only at the end of the body. Each
// piece is stored before the next is read, as the bytes arrive, rather than waiting to fill
// the buffer while the disk has nothing to do.
boost::asio::awaitable<std::size_t> read_piece(http::Request& request, std::span<char> buffer,
                                               std::error_code& ec) {
  if (!request.body) co_return 0;
  co_return co_await request.body->read(buffer, ec);
}

http::Response redirect_back(const http::Request& request) {
  http::Response response;
  response.status = http::Status::found;
  response.headers.set(http::Field::location, request.url());
  return response;
}

// Reads the whole body into the intake; the answer when the upload stops before its end.
boost::asio::awaitable<std::optional<http::Response>> take_body(http::Request& request,
                                                                UploadIntake& intake) {
  util::MappedBuffer buffer(kBodyPiece);
  for (;;) {
    std::error_code ec;
    std::size_t n = co_await read_piece(request, buffer.span(), ec);
    if (ec)
      co_return http::error_resp(http::Status::internal_server_error, util::IoError(ec).message());
    UploadIntake::Step taken = n == 0 ? intake.finish() : intake.feed(buffer.span().first(n));
    if (!taken) co_return http::error_resp(taken.error().status, taken.error().message);
    if (n == 0) co_return std::nullopt;
  }
}

// Saving waits for the disk (each file and the directory are flushed): it runs off the event
// loop, and the names are reported back here, once they are all on disk.
boost::asio::awaitable<http::Response> save_parts(http::Request& request, UploadStore& store) {
  std::vector<std::string> names;
  UploadStore::Step saved = co_await request.services().blocking().run(
      [&] { return store.commit([&](std::string_view name) { names.emplace_back(name); }); });
  for (const std::string& name : names) print_saved(request, name);
  if (!saved) {
    co_return http::error_resp(http::Status::internal_server_error,
                               "Copy file failed: " + saved.error().message());
  }
  co_return redirect_back(request);
}

}  // namespace

boost::asio::awaitable<http::Response> MainHandler::upload(http::Request& request,
                                                           const std::filesystem::path& dir,
                                                           bool missing) const {
  // Checked before any of the body is read, so a client waiting for "100 Continue" is not
  // asked to send a body that is refused anyway.
  std::optional<std::string> boundary = request_boundary(request);
  if (!boundary)
    co_return http::error_resp(http::Status::bad_request, "The request is not multipart");

  UploadStore store(dir);
  if (missing) store.refuse_directory(util::IoError::from_errno(ENOENT));
  UploadIntake intake(*boundary, UploadLimits{config_.upload_size_limit}, store);
  if (auto stopped = co_await take_body(request, intake)) co_return std::move(*stopped);
  co_return co_await save_parts(request, store);
}

}  // namespace quernix::handler
