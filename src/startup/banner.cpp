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

std::string compression_text(const std::optional<std::vector<std::string>>& compress) {
  if (!compress || compress->empty()) return "disabled";
  std::string out = "[";
  for (std::size_t i = 0; i < compress->size(); ++i) {
    if (i > 0) out += ", ";
    out += util::quoted("*." + (*compress)[i]);
  }
  return out + "]";
}

void print_banner(const color::Printer& printer, const BannerValues& v) {
  const std::string texts[] = {
      enable_string(v.index),
      enable_string(v.upload),
      enable_string(v.cache),
      enable_string(v.cors),
      enable_string(v.range),
      enable_string(v.sort),
      std::to_string(v.threads),
      v.auth_user.value_or("disabled"),
      compression_text(v.compress),
      enable_string(v.cert.has_value()),
      v.cert.value_or("disabled"),
      enable_string(v.certpass),
      v.root,
      v.try_file.value_or("disabled"),
      v.address,
      util::now_string(),
  };
  std::vector<color::Arg> args;
  for (const auto& text : texts) args.push_back(color::Arg{text, kBlue});
  printer.print(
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
  printer.print(color::Stream::err, "{}: Can not bind on {}, {}", args, true);
}

}  // namespace quernix::startup
