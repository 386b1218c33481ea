#include "startup/banner.hpp"

#include "util/quoted.hpp"
#include "util/time.hpp"

namespace quernix::startup {

namespace {

constexpr color::Style kBlue{color::Colour::blue, false};
constexpr color::Style kBoldRed{color::Colour::red, true};

}  // namespace

std::string enable_string(bool flag) {
  return flag ? "enabled" : "disabled";
}

std::string compression_text(const std::optional<std::vector<std::string>>& endings) {
  if (!endings || endings->empty()) return "disabled";
  std::string out = "[";
  for (std::size_t i = 0; i < endings->size(); ++i) {
    if (i > 0) out += ", ";
    out += util::quoted("*" + (*endings)[i]);
  }
  return out + "]";
}

void print_banner(const color::Printer& printer, const config::Config& c, const std::string& root,
                  const std::string& address) {
  const std::string texts[] = {
      enable_string(c.index),
      enable_string(c.upload),
      enable_string(c.cache),
      enable_string(c.cors),
      enable_string(c.range),
      enable_string(c.sort),
      std::to_string(c.threads),
      c.auth ? c.auth->substr(0, c.auth->find(':')) : "disabled",
      compression_text(c.compress),
      enable_string(c.cert.has_value()),
      c.cert.value_or("disabled"),
      enable_string(c.certpass.has_value()),
      root,
      c.try_file_404 ? c.try_file_404->native() : "disabled",
      address,
      util::now_string(),
  };
  std::vector<color::Arg> args;
  for (const auto& text : texts) args.push_back(color::Arg{text, kBlue});
  // The template is fixed and matches its arguments, so it cannot fail.
  (void)printer.print(
      color::Stream::out,
      "     Index: {}, Upload: {}, Cache: {}, Cors: {}, Range: {}, Sort: {}, Threads: {}\n"
      "          Auth: {}, Compression: {}\n"
      "         https: {}, Cert: {}, Cert-Password: {}\n"
      "          Root: {},\n"
      "    TryFile404: {}\n"
      "       Address: {}\n"
      "    ======== [{}] ========",
      args, true);
}

void print_bind_failure(const color::Printer& printer, const std::string& address,
                        const std::string& reason) {
  const color::Arg args[] = {{"ERROR", kBoldRed}, {address, std::nullopt}, {reason, std::nullopt}};
  (void)printer.print(color::Stream::err, "{}: Can not bind on {}, {}", args, true);
}

}  // namespace quernix::startup
