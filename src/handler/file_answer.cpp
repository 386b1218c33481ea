// MainHandler::send_file: one file as the answer, with its media type, byte ranges, cache
// validators and the compression mark.
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <string>

#include "handler/compression_mark.hpp"
#include "handler/file_opening.hpp"
#include "handler/file_validators.hpp"
#include "handler/main_handler.hpp"
#include "handler/preconditions.hpp"
#include "web/http_date.hpp"
#include "web/media_types.hpp"

namespace quernix::handler {

namespace {

constexpr std::string_view kCacheControl = "public, max-age=604800";

// The fields that count for this answer: the range ones only for GET with ranges on,
// If-Modified-Since only with validators on. One pass over the fields in the order they came:
// the first of a single-valued field counts, and every "If-Match" joins one list.
ConditionalFields conditional_fields(const http::Request& request, bool ranges, bool validators) {
  ConditionalFields fields;
  for (const auto& field : request.headers()) {
    switch (field.name()) {
      case http::Field::range:
        if (ranges && !fields.range) fields.range = field.value();
        break;
      case http::Field::if_range:
        if (ranges && !fields.if_range) fields.if_range = field.value();
        break;
      case http::Field::if_match:
        if (!ranges) break;
        if (fields.if_match) {
          *fields.if_match += ',';
          fields.if_match->append(field.value());
        } else {
          fields.if_match = std::string(field.value());
        }
        break;
      case http::Field::if_modified_since:
        if (validators && !fields.if_modified_since) fields.if_modified_since = field.value();
        break;
      default:
        break;
    }
  }
  return fields;
}

http::Response fresh_response(http::Status status) {
  http::Response response;
  response.status = status;
  return response;
}

}  // namespace

http::Outcome MainHandler::send_file(const http::Request& request, const std::string& path) const {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return http::error_io2fail(util::IoError::from_errno(errno));
  return send_file(request, path, st);
}

http::Outcome MainHandler::send_file(const http::Request& request, const std::string& path,
                                     const struct stat& looked_up, util::SharedFd file) const {
  const http::Verb method = request.method();
  if (method != http::Verb::get && method != http::Verb::head)
    return fresh_response(http::Status::method_not_allowed);
  // A directory has no bytes to send as a file; one named like an index file gets here.
  if (S_ISDIR(looked_up.st_mode)) return http::error_io2fail(util::IoError::from_errno(EISDIR));

  // The answer describes the file that was opened: a file renamed over the path since it was
  // looked up (as an upload does) must not lend its bytes to the other one's length.
  struct stat st = looked_up;
  std::optional<util::Result<util::SharedFd, http::Failure>> opened;
  if (file) {
    opened = std::move(file);  // already open, and `looked_up` is its own metadata
  } else if (method == http::Verb::get) {
    auto fresh = open_for_request(request, path);
    if (!fresh) {
      opened = http::error_io2fail(std::move(fresh).error());
    } else {
      st = fresh->st;
      if (S_ISDIR(st.st_mode)) return http::error_io2fail(util::IoError::from_errno(EISDIR));
      opened = std::move(fresh->fd);
    }
  }

  const auto size = static_cast<std::uint64_t>(st.st_size);
  const std::int64_t mtime = st.st_mtime;  // whole seconds
  const FileTag file_tag(size, mtime);
  const EntityTag etag = file_tag.tag();

  ConditionalAnswer answer = evaluate_preconditions(
      conditional_fields(request, config_.range && method == http::Verb::get, config_.cache),
      {etag, mtime, size});
  if (auto* refused = std::get_if<RangeRefused>(&answer)) {
    return http::fail(http::Status::range_not_satisfiable, std::move(refused->message));
  }
  // A file that could not be opened fails after the range's 416 and before 304.
  if (method == http::Verb::get) {
    if (!*opened) return std::move(*opened).error();
  }
  // A fresh response without a header of its own; the opened file is dropped with it.
  if (std::holds_alternative<NotModified>(answer))
    return fresh_response(http::Status::not_modified);

  // A new response: each of the fields below is added once, so none needs replacing.
  http::Response response;
  response.status = http::Status::ok;
  if (config_.range) response.headers.insert(http::Field::accept_ranges, "bytes");

  response.headers.insert(http::Field::content_type, web::media_type_for(path));
  if (method == http::Verb::head) {
    // No file is opened and no range is looked at.
    response.content_length = size;
  } else {
    auto& fd = **opened;
    if (const auto* span = std::get_if<ByteSpan>(&answer)) {
      response.status = http::Status::partial_content;
      response.content_length = span->length();
      response.headers.insert(http::Field::content_range, "bytes " + std::to_string(span->start) +
                                                              "-" + std::to_string(span->end) +
                                                              "/" + std::to_string(size));
      response.body = http::Body::file(std::move(fd), span->start, span->length());
    } else {
      response.content_length = size;
      response.body = http::Body::file(std::move(fd), 0, size);
    }
  }

  if (config_.compress) mark_file_compression(*config_.compress, path, request, response);

  if (config_.cache) {
    response.headers.insert(http::Field::cache_control, kCacheControl);
    response.headers.insert(http::Field::last_modified, request.services().http_date_of(mtime));
    response.headers.insert(http::Field::etag, file_tag.text());
  }
  return response;
}

}  // namespace quernix::handler
