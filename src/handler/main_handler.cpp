// MainHandler::handle: the redirect, path resolution and the choice between the upload
// branch, a listing, a file and a failure.
#include "handler/main_handler.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "handler/file_opening.hpp"
#include "handler/path_resolution.hpp"

namespace quernix::handler {

namespace {

http::Response redirect(const std::string& location) {
  http::Response response;
  response.status = http::Status::permanent_redirect;
  response.headers.set(http::Field::location, location);
  return response;
}

// With uploads on, every POST is an upload into the target directory.
bool is_upload(const config::Config& config, const http::Request& request) {
  return config.upload && request.method() == http::Verb::post;
}

bool names_regular_file(const std::filesystem::path& path, struct stat& st) {
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// Only an upload (for the connection) and a listing (between slices of a large directory, or
// for the pool) wait, each in a coroutine of its own, which starts when it is awaited.
http::Handling MainHandler::handle(http::Request& request) const {
  // With uploads on, every POST stores its files in the target directory, whatever it is.
  if (!config_.redirect && is_upload(config_, request)) return store_upload(request);
  return answer(request);
}

boost::asio::awaitable<http::Outcome> MainHandler::store_upload(http::Request& request) const {
  auto resolved = resolve_request_path(request.path(), request.path_is_plain(), root_);
  if (!resolved) co_return std::move(resolved).error();
  // A target through an upload's hidden file is answered as a missing directory.
  co_return co_await upload(request, resolved->target, resolved->hidden);
}

http::Handling MainHandler::answer(const http::Request& request) const {
  if (config_.redirect) return http::Outcome(redirect(*config_.redirect));

  auto resolved = resolve_request_path(request.path(), request.path_is_plain(), root_);
  if (!resolved) return http::Outcome(std::move(resolved).error());
  const ResolvedPath& path = *resolved;

  // A path through an upload's hidden file is not looked up: it is answered as a missing one.
  if (path.hidden) return lookup_failed(request, util::IoError::from_errno(ENOENT));
  if (request.method() == http::Verb::get) {
    // A GET is answered from one descriptor: opening first and reading the metadata from it
    // costs one path lookup less than looking up and then opening, and GETs of the same file
    // in one pass of the worker's loop share it. When opening fails, the lookup below reports
    // the error as it would have without this step.
    if (auto file = open_for_request(request, path.target)) {
      if (S_ISDIR(file->st.st_mode)) {
        return list_directory(request, path.target, path.components());
      }
      return send_file(request, path.target, file->st, std::move(file->fd));
    }
  }
  struct stat st;
  if (::stat(path.target.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return list_directory(request, path.target, path.components());
    return send_file(request, path.target, st);
  }
  return lookup_failed(request, util::IoError::from_errno(errno));
}

http::Outcome MainHandler::lookup_failed(const http::Request& request, util::IoError error) const {
  struct stat st;
  if (error.kind() == util::IoErrorKind::not_found && config_.try_file_404 &&
      names_regular_file(*config_.try_file_404, st)) {
    return send_file(request, config_.try_file_404->native(), st);
  }
  return http::error_io2fail(std::move(error));
}

}  // namespace quernix::handler
