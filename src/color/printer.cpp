#include "color/printer.hpp"

#include <cerrno>
#include <string>

#include "util/console.hpp"

namespace quernix::color {

util::Result<void, TemplateError> Printer::print(Stream stream, std::string_view templ,
                                                 std::span<const Arg> args, bool newline) const {
  auto composed = compose(templ, args, newline);
  if (!composed) return std::move(composed).error();
  write(stream, *composed);
  return {};
}

void Printer::write(Stream stream, std::string_view text) const {
  util::write_all(stream == Stream::out ? out_fd_ : err_fd_, text);
}

}  // namespace quernix::color
