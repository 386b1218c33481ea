#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <utility>

#include "../support/handling.hpp"
#include "../support/test_services.hpp"
#include "handler/main_handler.hpp"
#include "http/message.hpp"
#include "web/url_text.hpp"

namespace quernix::handler::file_testing {

// A served root under the system's temporary directory, removed with its contents.
class ServedTree {
 public:
  ServedTree() {
    std::string pattern = (std::filesystem::temp_directory_path() / "served-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    // The root is canonical, as start-up makes it.
    root_ = std::filesystem::canonical(pattern);
  }
  ~ServedTree() {
    std::error_code ec;
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(root_, ec);
  }
  ServedTree(const ServedTree&) = delete;
  ServedTree& operator=(const ServedTree&) = delete;

  const std::filesystem::path& root() const { return root_; }

  // A file of `size` bytes whose byte i is 'a' + i % 26, modified at `mtime`.
  std::filesystem::path file(const std::string& name, std::size_t size,
                             std::int64_t mtime = 1600000000) const {
    std::filesystem::path path = root_ / name;
    std::string content(size, '\0');
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>('a' + i % 26);
    std::ofstream(path, std::ios::binary) << content;
    struct timespec times[2] = {{static_cast<time_t>(mtime), 0}, {static_cast<time_t>(mtime), 0}};
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) ADD_FAILURE() << "utimensat";
    return path;
  }

  std::filesystem::path directory(const std::string& name) const {
    std::filesystem::create_directories(root_ / name);
    return root_ / name;
  }

 private:
  std::filesystem::path root_;
};

// A request for `target` ("/path?query") with the given header fields.
inline http::Request make_request(
    http::Verb method, const std::string& target,
    std::initializer_list<std::pair<http::Field, std::string>> fields = {},
    http::RequestServices& services = test_support::direct_services()) {
  http::Request request(services);
  request.set_method(method);
  request.set_target(target);
  for (const auto& [field, value] : fields) request.headers().add(field, value);
  request.set_url(web::locate_url("http://127.0.0.1:8000" + target));
  return request;
}

// The handler's answer, its coroutine run to completion when it makes one.
inline http::Outcome run_handle(const MainHandler& handler, http::Request& request) {
  return test_support::outcome_of(handler.handle(request));
}

// The bytes that a file body would send.
inline std::string body_bytes(http::Response& response) {
  http::FileSegment* segment = response.body.as_file();
  if (segment == nullptr) return {};
  std::string out(segment->length, '\0');
  ssize_t n =
      ::pread(segment->fd.get(), out.data(), out.size(), static_cast<off_t>(segment->offset));
  if (n < 0 || static_cast<std::size_t>(n) != out.size()) ADD_FAILURE() << "short read";
  return out;
}

// The content that ServedTree::file writes, from `start` for `length` bytes.
inline std::string pattern_bytes(std::size_t start, std::size_t length) {
  std::string out(length, '\0');
  for (std::size_t i = 0; i < length; ++i) out[i] = static_cast<char>('a' + (start + i) % 26);
  return out;
}

}  // namespace quernix::handler::file_testing
