#include "cli/options_builder.hpp"

#include "cli/validators.hpp"

namespace quernix::cli {
namespace {

const std::string* single(const GivenArgs& given, Arg id) {
  const auto& values = given.of(id);
  return values.empty() ? nullptr : &values.front();
}

// Converts one value with its validator: true and the value in out, or false and the
// refusal noted in built.
template <typename T, typename Check>
bool convert(BuiltOptions& built, Arg id, const std::string& text, Check check, T& out) {
  auto checked = check(text);
  if (!checked.value) {
    built.refused = id;
    built.refusal = std::move(checked.refusal);
    return false;
  }
  out = std::move(*checked.value);
  return true;
}

// Runs a validator that only accepts or refuses.
template <typename Test>
bool test(BuiltOptions& built, Arg id, const std::string& text, Test test_value) {
  std::optional<std::string> refusal = test_value(text);
  if (!refusal) return true;
  built.refused = id;
  built.refusal = std::move(*refusal);
  return false;
}

}  // namespace

BuiltOptions build_options(const GivenArgs& given) {
  BuiltOptions built;
  Options options;

  if (const std::string* root = single(given, Arg::root)) {
    if (!test(built, Arg::root, *root, check_directory)) return built;
    options.root = *root;
  }
  options.index = given.count(Arg::index) > 0;
  options.upload = given.count(Arg::upload) > 0;
  if (const std::string* redirect = single(given, Arg::redirect)) {
    if (!convert(built, Arg::redirect, *redirect, check_redirect, options.redirect.emplace()))
      return built;
  }
  options.nosort = given.count(Arg::nosort) > 0;
  options.nocache = given.count(Arg::nocache) > 0;
  options.norange = given.count(Arg::norange) > 0;
  if (const std::string* cert = single(given, Arg::cert)) {
    const auto is_file = [](const std::string& path) {
      return check_regular_file(path, "Not a regular file");
    };
    if (!test(built, Arg::cert, *cert, is_file)) return built;
    options.cert = *cert;
  }
  options.cors = given.count(Arg::cors) > 0;
  if (const std::string* certpass = single(given, Arg::certpass)) options.certpass = *certpass;
  if (const std::string* limit = single(given, Arg::upload_size_limit)) {
    if (!convert(built, Arg::upload_size_limit, *limit, check_upload_size_limit,
                 options.upload_size_limit))
      return built;
  }
  if (const std::string* ip = single(given, Arg::ip)) {
    if (!test(built, Arg::ip, *ip, check_ip)) return built;
    options.ip = *ip;
  }
  if (const std::string* port = single(given, Arg::port)) {
    if (!convert(built, Arg::port, *port, check_port, options.port)) return built;
  }
  if (const std::string* auth = single(given, Arg::auth)) {
    if (!test(built, Arg::auth, *auth, check_auth)) return built;
    options.auth = *auth;
  }
  if (given.count(Arg::compress) > 0) options.compress = given.of(Arg::compress);
  if (const std::string* threads = single(given, Arg::threads)) {
    if (!convert(built, Arg::threads, *threads, check_threads, options.threads)) return built;
  }
  if (const std::string* try_file = single(given, Arg::try_file_404)) {
    const auto is_file = [](const std::string& path) {
      return check_regular_file(path, "Not a file");
    };
    if (!test(built, Arg::try_file_404, *try_file, is_file)) return built;
    options.try_file_404 = *try_file;
  }
  options.silent = given.count(Arg::silent) > 0;
  options.open = given.count(Arg::open) > 0;

  built.options = std::move(options);
  return built;
}

}  // namespace quernix::cli
