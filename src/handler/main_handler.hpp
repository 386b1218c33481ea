#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "http/chain.hpp"
#include "util/unique_fd.hpp"

namespace quernix::handler {

// The serving configuration and the request handler in one read-only value.
struct MainHandlerConfig {
  std::filesystem::path root;                         // absolute
  std::optional<std::string> redirect_to;             // serialised absolute URL
  std::optional<std::vector<std::string>> compress;   // file-name endings, each with its "."
  std::optional<std::filesystem::path> try_file_404;  // as written on the command line
  std::uint64_t upload_size_limit = 8000000;
  bool index = false;
  bool upload = false;
  bool cache = true;
  bool range = true;
  bool sort = true;
};

class MainHandler final : public http::Handler {
 public:
  explicit MainHandler(MainHandlerConfig config) : config_(std::move(config)) {}
  const MainHandlerConfig& config() const { return config_; }

  boost::asio::awaitable<http::Outcome> handle(http::Request& request) const override;

  // Answers with one file; `path` names an existing file.
  http::Outcome send_file(const http::Request& request, const std::string& path) const;

  // Stores the files of a multipart/form-data body in `dir` and redirects back to the
  // request's URL, or answers with an error page.
  boost::asio::awaitable<http::Response> upload(http::Request& request,
                                                const std::filesystem::path& dir) const;

  // Answers with the listing page of a directory, or with its index file.
  http::Outcome list_directory(const http::Request& request, const std::filesystem::path& dir,
                               const std::vector<std::string>& components) const;

 private:
  // send_file with the metadata that the caller has just looked up, and, when the caller
  // has opened the file already, its descriptor (whose metadata `st` then is).
  http::Outcome send_file(const http::Request& request, const std::string& path,
                          const struct stat& st, util::UniqueFd file = {}) const;

  MainHandlerConfig config_;
};

}  // namespace quernix::handler
