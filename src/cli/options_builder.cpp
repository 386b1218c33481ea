#include "cli/options_builder.hpp"

#include "cli/validators.hpp"

namespace quernix::cli {
namespace {

const std::string* single(const GivenArgs& given, Arg id) {
  const auto& values = given.of(id);
  return values.empty() ? nullptr : &values.front();
}

// The given value, or else the option table's default; nothing when there is neither.
std::optional<std::string> value_or_default(const GivenArgs& given, Arg id) {
  if (const std::string* value = single(given, id)) return *value;
  const std::string_view fallback = spec_of(id).default_value;
  if (fallback.empty()) return std::nullopt;
  return std::string(fallback);
}

bool is_given(const GivenArgs& given, Arg id) {
  return given.count(id) > 0;
}

// Notes the option's refusal in built when the validator's result holds one; true when not.
template <typename Checked>
bool accepted(BuiltConfig& built, Arg id, Checked& checked) {
  if (checked) return true;
  built.refused = id;
  built.refusal = std::move(checked).error();
  return false;
}

// Converts one value with its validator: true and the value in out, or false and the
// refusal noted in built.
template <typename T, typename Check>
bool convert(BuiltConfig& built, Arg id, const std::string& text, Check check, T& out) {
  auto checked = check(text);
  if (!accepted(built, id, checked)) return false;
  out = std::move(*checked);
  return true;
}

// Runs a validator that only accepts or refuses.
template <typename Test>
bool test(BuiltConfig& built, Arg id, const std::string& text, Test test_value) {
  Tested tested = test_value(text);
  return accepted(built, id, tested);
}

}  // namespace

BuiltConfig build_config(const GivenArgs& args) {
  BuiltConfig built;
  config::Config config;

  if (const auto root = value_or_default(args, Arg::root)) {
    if (!test(built, Arg::root, *root, check_directory)) return built;
    config.root = *root;
  }
  config.index = is_given(args, Arg::index);
  config.upload = is_given(args, Arg::upload);
  if (const auto redirect = value_or_default(args, Arg::redirect)) {
    if (!convert(built, Arg::redirect, *redirect, check_redirect, config.redirect.emplace()))
      return built;
  }
  config.sort = !is_given(args, Arg::nosort);
  config.cache = !is_given(args, Arg::nocache);
  config.range = !is_given(args, Arg::norange);
  if (const auto cert = value_or_default(args, Arg::cert)) {
    const auto is_file = [](const std::string& path) {
      return check_regular_file(path, "Not a regular file");
    };
    if (!test(built, Arg::cert, *cert, is_file)) return built;
    config.cert = *cert;
  }
  config.cors = is_given(args, Arg::cors);
  config.certpass = value_or_default(args, Arg::certpass);
  if (const auto limit = value_or_default(args, Arg::upload_size_limit)) {
    if (!convert(built, Arg::upload_size_limit, *limit, check_upload_size_limit,
                 config.upload_size_limit))
      return built;
  }
  if (const auto ip = value_or_default(args, Arg::ip)) {
    if (!test(built, Arg::ip, *ip, check_ip)) return built;
    config.ip = *ip;
  }
  if (const auto port = value_or_default(args, Arg::port)) {
    if (!convert(built, Arg::port, *port, check_port, config.port)) return built;
  }
  if (const auto auth = value_or_default(args, Arg::auth)) {
    if (!test(built, Arg::auth, *auth, check_auth)) return built;
    config.auth = *auth;
  }
  if (is_given(args, Arg::compress)) {
    auto& endings = config.compress.emplace();
    for (const std::string& value : args.of(Arg::compress)) endings.push_back("." + value);
  }
  if (const auto threads = value_or_default(args, Arg::threads)) {
    if (!convert(built, Arg::threads, *threads, check_threads, config.threads)) return built;
  }
  if (const auto try_file = value_or_default(args, Arg::try_file_404)) {
    const auto is_file = [](const std::string& path) {
      return check_regular_file(path, "Not a file");
    };
    if (!test(built, Arg::try_file_404, *try_file, is_file)) return built;
    config.try_file_404 = *try_file;
  }
  config.silent = is_given(args, Arg::silent);
  config.open = is_given(args, Arg::open);

  built.config = std::move(config);
  return built;
}

}  // namespace quernix::cli
