#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "util/shared_fd.hpp"

namespace quernix::http {

// A source of body bytes produced on demand, such as a compressor.
class BodySource {
 public:
  virtual ~BodySource() = default;
  // Writes up to out.size() bytes into out and returns their count; 0 means the end.
  virtual std::size_t read(std::span<char> out, std::error_code& ec) = 0;
};

// A byte range of an open file. The descriptor may be shared with other bodies: it is read
// at explicit offsets only.
struct FileSegment {
  util::SharedFd fd;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// The body of a response: none, a text held in memory, a file segment, or a source.
class Body {
 public:
  Body() = default;
  static Body text(std::string content) { return Body(std::move(content)); }
  static Body file(util::SharedFd fd, std::uint64_t offset, std::uint64_t length) {
    return Body(FileSegment{std::move(fd), offset, length});
  }
  static Body stream(std::unique_ptr<BodySource> source) { return Body(std::move(source)); }

  bool present() const { return !std::holds_alternative<std::monostate>(content_); }
  const std::string* as_text() const { return std::get_if<std::string>(&content_); }
  FileSegment* as_file() { return std::get_if<FileSegment>(&content_); }
  BodySource* as_stream() {
    auto* p = std::get_if<std::unique_ptr<BodySource>>(&content_);
    return p ? p->get() : nullptr;
  }

  // Turns any present body into a pull source (an absent one gives an empty source).
  std::unique_ptr<BodySource> into_source() &&;

 private:
  template <class T>
  explicit Body(T&& content) : content_(std::forward<T>(content)) {}

  std::variant<std::monostate, std::string, FileSegment, std::unique_ptr<BodySource>> content_;
};

// The most of a file's first bytes that the answers sharing its descriptor share once read:
// a small file answered many times in one pass is read once.
inline constexpr std::size_t kSharedRead = 16 * 1024;
// The owners a descriptor has when the bytes read are kept for the others: the pass's table of
// open files and the reading answer hold it, so a third owner is another answer to come.
inline constexpr long kOwnersToShare = 3;

// Reads the segment's next bytes into `out` and moves its start past them; 0 at its end. A
// file that became shorter than the segment is an error: the answer cannot be completed.
inline std::size_t read_segment(FileSegment& segment, std::span<char> out, std::error_code& ec) {
  std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), segment.length));
  if (want == 0) return 0;
  bool from_start = segment.offset == 0 && want <= kSharedRead;
  if (from_start) {
    std::string_view kept = segment.fd.kept_bytes();
    if (kept.size() >= want) {
      std::memcpy(out.data(), kept.data(), want);
      segment.offset += want;
      segment.length -= want;
      return want;
    }
  }
  for (;;) {
    ssize_t n = ::pread(segment.fd.get(), out.data(), want, static_cast<off_t>(segment.offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ec = std::error_code(errno, std::system_category());
      return 0;
    }
    if (n == 0) {
      ec = std::make_error_code(std::errc::io_error);
      return 0;
    }
    if (from_start && static_cast<std::size_t>(n) == want &&
        segment.fd.owners() >= kOwnersToShare) {
      segment.fd.keep_bytes(std::string_view(out.data(), want));
    }
    segment.offset += static_cast<std::uint64_t>(n);
    segment.length -= static_cast<std::uint64_t>(n);
    return static_cast<std::size_t>(n);
  }
}

namespace detail {

class TextSource final : public BodySource {
 public:
  explicit TextSource(std::string text) : text_(std::move(text)) {}
  std::size_t read(std::span<char> out, std::error_code&) override {
    std::size_t n = std::min(out.size(), text_.size() - pos_);
    text_.copy(out.data(), n, pos_);
    pos_ += n;
    return n;
  }

 private:
  std::string text_;
  std::size_t pos_ = 0;
};

class FileSource final : public BodySource {
 public:
  explicit FileSource(FileSegment segment) : segment_(std::move(segment)) {}
  std::size_t read(std::span<char> out, std::error_code& ec) override {
    return read_segment(segment_, out, ec);
  }

 private:
  FileSegment segment_;
};

}  // namespace detail

inline std::unique_ptr<BodySource> Body::into_source() && {
  struct Visitor {
    std::unique_ptr<BodySource> operator()(std::monostate) const {
      return std::make_unique<detail::TextSource>(std::string());
    }
    std::unique_ptr<BodySource> operator()(std::string& s) const {
      return std::make_unique<detail::TextSource>(std::move(s));
    }
    std::unique_ptr<BodySource> operator()(FileSegment& f) const {
      return std::make_unique<detail::FileSource>(std::move(f));
    }
    std::unique_ptr<BodySource> operator()(std::unique_ptr<BodySource>& s) const {
      return std::move(s);
    }
  };
  auto source = std::visit(Visitor{}, content_);
  content_ = std::monostate{};
  return source;
}

}  // namespace quernix::http
