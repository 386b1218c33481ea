#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "handler/path_resolution.hpp"
#include "http/chain.hpp"
#include "util/error.hpp"
#include "util/shared_fd.hpp"

namespace quernix::handler {

// The request handler, read-only once built: the configuration it serves by and the root.
class MainHandler final : public http::Handler {
 public:
  // Serves the files below `root`, the resolved absolute form of config.root (or of the
  // working directory), as the configuration says.
  MainHandler(config::Config config, std::filesystem::path root)
      : config_(std::move(config)), root_(std::move(root)) {}
  const config::Config& config() const { return config_; }

  // An upload and a listing are coroutines; every other answer is made at once.
  http::Handling handle(http::Request& request) const override;

  // Answers with one file; `path` names an existing file.
  http::Outcome send_file(const http::Request& request, const std::string& path) const;

  // Stores the files of a multipart/form-data body in `dir` and redirects back to the
  // request's URL, or answers with an error page. With `missing`, `dir` is not looked at and
  // the answer is that of a directory that does not exist.
  boost::asio::awaitable<http::Response> upload(http::Request& request,
                                                const std::filesystem::path& dir,
                                                bool missing = false) const;

  // Answers with the listing page of a directory, or with its index file. A large directory
  // is finished on the request's blocking lane, when it has one.
  boost::asio::awaitable<http::Outcome> list_directory(const http::Request& request,
                                                       std::filesystem::path dir,
                                                       std::vector<std::string> components) const;

 private:
  // Everything but an upload: answered without waiting, but for a listing, which is
  // list_directory's coroutine.
  http::Handling answer(const http::Request& request) const;
  // The answer for a target whose lookup failed with `error`: the fallback file for a missing
  // one where it is set, else the error's page.
  http::Outcome lookup_failed(const http::Request& request, util::IoError error) const;
  // Resolves the target directory of an upload and stores the upload there.
  boost::asio::awaitable<http::Outcome> store_upload(http::Request& request) const;

  // send_file with the metadata that the caller has just looked up, and, when the caller
  // has opened the file already, its descriptor (whose metadata `st` then is).
  http::Outcome send_file(const http::Request& request, const std::string& path,
                          const struct stat& st, util::SharedFd file = {}) const;

  config::Config config_;
  RequestRoot root_;
};

}  // namespace quernix::handler
