#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quernix::cli {

// Every argument the command line knows, in the order of declaration. The parser's own flags
// help and version come last.
enum class Arg : std::uint8_t {
  root,
  index,
  upload,
  redirect,
  nosort,
  nocache,
  norange,
  cert,
  cors,
  certpass,
  upload_size_limit,
  ip,
  port,
  auth,
  compress,
  threads,
  try_file_404,
  silent,
  open,
  help,
  version,
};
inline constexpr std::size_t kArgCount = static_cast<std::size_t>(Arg::version) + 1;

enum class ArgKind : std::uint8_t { flag, option, positional };

struct ArgSpec {
  Arg id;
  ArgKind kind;
  std::string_view name;           // internal name: the key of the help listing's sort
  char short_form;                 // '\0' when there is none
  std::string_view long_form;      // without "--"; empty for the positional argument
  std::string_view alias;          // a further accepted long form, or empty
  std::string_view value_name;     // placeholder text; empty means the internal name
  bool multiple;                   // values of all occurrences are joined
  std::string_view default_value;  // shown in the help; empty when there is none
  std::string_view help;
};

std::span<const ArgSpec> arg_specs();
const ArgSpec& spec_of(Arg id);

// The flag or option with this long form or alias, or nullptr.
const ArgSpec* find_long(std::string_view long_form);
// The flag or option with this short form, or nullptr.
const ArgSpec* find_short(char32_t short_form);

// "<port>", "<NUM>", "<compress>..."; "<root>" for the positional argument.
std::string placeholder(const ArgSpec& decl);
// How messages name an argument: "--port <port>", "--index", "<root>".
std::string display_form(const ArgSpec& decl);

}  // namespace quernix::cli
