#pragma once

#include <unistd.h>

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "color/template.hpp"
#include "util/result.hpp"

namespace quernix::color {

enum class Stream { out, err };

// Writes coloured text to the console: composes it in memory and writes it in one piece, so
// lines from different threads never mix. Escape sequences are always written, whatever the
// stream is connected to.
class Printer {
 public:
  // Bound to the process's standard output and standard error.
  Printer() : Printer(STDOUT_FILENO, STDERR_FILENO) {}
  // Bound to the given descriptors, which stay owned by the caller.
  Printer(int out_fd, int err_fd) : out_fd_(out_fd), err_fd_(err_fd) {}

  // Composes and writes; fails with the template error, when nothing has been written. A failing
  // console write is ignored: no caller has a use for it.
  util::Result<void, TemplateError> print(Stream stream, std::string_view templ,
                                          std::span<const Arg> args, bool newline) const;
  util::Result<void, TemplateError> print(Stream stream, std::string_view templ,
                                          std::initializer_list<Arg> args, bool newline) const {
    return print(stream, templ, std::span<const Arg>(args.begin(), args.size()), newline);
  }

  // Writes text unchanged in one piece; an empty text writes nothing.
  void write(Stream stream, std::string_view text) const;
  // The descriptor a stream is bound to.
  int descriptor(Stream stream) const { return stream == Stream::out ? out_fd_ : err_fd_; }

 private:
  int out_fd_;
  int err_fd_;
};

}  // namespace quernix::color
