#include "cli/option_table.hpp"

#include <array>

namespace quernix::cli {
namespace {

constexpr ArgSpec flag(Arg id, std::string_view name, char short_form, std::string_view help) {
  return {id, ArgKind::flag, name, short_form, name, {}, {}, false, {}, help};
}

constexpr ArgSpec option(Arg id, std::string_view name, char short_form, std::string_view long_form,
                         std::string_view default_value, std::string_view help) {
  return {id, ArgKind::option, name, short_form, long_form, {}, {}, false, default_value, help};
}

constexpr std::array<ArgSpec, kArgCount> kSpecs = [] {
  std::array<ArgSpec, kArgCount> specs = {
      ArgSpec{
          Arg::root, ArgKind::positional, "root", '\0', {}, {}, {}, false, {}, "Root directory"},
      flag(Arg::index, "index", 'i', "Enable automatic render index page [index.html, index.htm]"),
      flag(Arg::upload, "upload", 'u', "Enable upload files (multiple select)"),
      option(Arg::redirect, "redirect", '\0', "redirect", {},
             "takes a URL to redirect to using HTTP 301 Moved Permanently"),
      flag(Arg::nosort, "nosort", '\0',
           "Disable directory entries sort (by: name, modified, size)"),
      flag(Arg::nocache, "nocache", '\0', "Disable http cache"),
      flag(Arg::norange, "norange", '\0', "Disable header::Range support (partial request)"),
      option(Arg::cert, "cert", '\0', "cert", {}, "TLS/SSL certificate (pkcs#12 format)"),
      flag(Arg::cors, "cors", '\0', "Enable CORS via the \"Access-Control-Allow-Origin\" header"),
      option(Arg::certpass, "certpass", '\0', "certpass", {}, "TLS/SSL certificate password"),
      option(Arg::upload_size_limit, "upload_size_limit", 'l', "upload-size-limit", "8000000",
             "Upload file size limit [bytes]"),
      option(Arg::ip, "ip", '\0', "ip", "0.0.0.0", "IP address to bind"),
      option(Arg::port, "port", 'p', "port", "8000", "Port number"),
      option(Arg::auth, "auth", 'a', "auth", {}, "HTTP Basic Auth (username:password)"),
      option(Arg::compress, "compress", 'c', "compress", {},
             "Enable file compression: gzip/deflate\n    Example: -c=js,d.ts\n"
             "    Note: disabled on partial request!"),
      option(Arg::threads, "threads", 't', "threads", "3", "How many worker threads"),
      option(Arg::try_file_404, "try-file-404", '\0', "try-file", {},
             "serve this file (server root relative) in place of missing files (useful for "
             "single page apps)"),
      flag(Arg::silent, "silent", 's', "Disable all outputs"),
      flag(Arg::open, "open", 'o', "Open the page in the default browser"),
      flag(Arg::help, "help", 'h', "Prints help information"),
      flag(Arg::version, "version", 'V', "Prints version information"),
  };
  auto& upload_size_limit = specs[static_cast<std::size_t>(Arg::upload_size_limit)];
  upload_size_limit.value_name = "NUM";
  auto& compress = specs[static_cast<std::size_t>(Arg::compress)];
  compress.multiple = true;
  auto& try_file = specs[static_cast<std::size_t>(Arg::try_file_404)];
  try_file.value_name = "PATH";
  try_file.alias = "try-file-404";
  return specs;
}();

// The table is indexed by Arg.
constexpr bool ids_match_positions() {
  for (std::size_t i = 0; i < kSpecs.size(); ++i)
    if (static_cast<std::size_t>(kSpecs[i].id) != i) return false;
  return true;
}
static_assert(ids_match_positions());

// A default is a value that the builder converts like a given one: only options have one.
constexpr bool only_options_have_defaults() {
  for (const ArgSpec& decl : kSpecs)
    if (decl.kind != ArgKind::option && !decl.default_value.empty()) return false;
  return true;
}
static_assert(only_options_have_defaults());

}  // namespace

std::span<const ArgSpec> arg_specs() {
  return kSpecs;
}

const ArgSpec& spec_of(Arg id) {
  return kSpecs[static_cast<std::size_t>(id)];
}

const ArgSpec* find_long(std::string_view long_form) {
  if (long_form.empty()) return nullptr;
  for (const ArgSpec& decl : kSpecs)
    if (decl.long_form == long_form || decl.alias == long_form) return &decl;
  return nullptr;
}

const ArgSpec* find_short(char32_t short_form) {
  if (short_form == 0) return nullptr;
  for (const ArgSpec& decl : kSpecs)
    if (static_cast<unsigned char>(decl.short_form) == short_form) return &decl;
  return nullptr;
}

std::string placeholder(const ArgSpec& decl) {
  std::string out = "<";
  out += decl.value_name.empty() ? decl.name : decl.value_name;
  out += '>';
  if (decl.multiple) out += "...";
  return out;
}

std::string display_form(const ArgSpec& decl) {
  switch (decl.kind) {
    case ArgKind::positional:
      return placeholder(decl);
    case ArgKind::flag:
      return "--" + std::string(decl.long_form);
    case ArgKind::option:
      break;
  }
  return "--" + std::string(decl.long_form) + " " + placeholder(decl);
}

}  // namespace quernix::cli
