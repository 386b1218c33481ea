// Request path resolution: whatever the client sends, a resolved target lies below the root,
// component by component, and holds no NUL byte.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_check.hpp"
#include "fuzz_input.hpp"
#include "handler/path_resolution.hpp"
#include "web/url_text.hpp"

namespace quernix::fuzz {
namespace {

std::vector<std::string> components_of(const std::filesystem::path& path) {
  std::vector<std::string> out;
  for (const auto& part : path.relative_path()) out.push_back(part.native());
  return out;
}

void run(Input input) {
  // Roots as start-up gives them: absolute and normalised.
  static const std::array<handler::RequestRoot, 3> ROOTS = {handler::RequestRoot("/"),
                                                            handler::RequestRoot("/srv"),
                                                            handler::RequestRoot("/srv/www/site")};
  const handler::RequestRoot& request_root = ROOTS[input.byte() % ROOTS.size()];
  const std::filesystem::path& root = request_root.path();
  std::string_view raw = input.rest();

  auto result = handler::resolve_request_path(raw, request_root);
  if (web::is_plain_path(raw)) {
    // The shortcut for a plain path joins what decoding and normalising would give.
    auto general = handler::resolve_request_path(raw, false, request_root);
    check(bool(result) == bool(general), "a plain path fails only where the general way does", raw);
    if (result) {
      check(result->target == general->target && result->root_size == general->root_size,
            "a plain path resolves as the general way resolves it", raw);
    }
  }
  if (!result) {
    const http::Failure* failure = &result.error();
    http::Status status = failure->response.status;
    std::string message = failure->message();
    check(status == http::Status::bad_request || status == http::Status::forbidden ||
              status == http::Status::internal_server_error,
          "a failure is 400, 403 or 500", raw);
    if (status == http::Status::bad_request)
      check(message.starts_with("invalid path: "), "400 names the segment", raw);
    if (status == http::Status::internal_server_error)
      check(message == handler::kNulInPath, "500 is the NUL refusal", raw);
    return;
  }

  const handler::ResolvedPath& resolved = *result;
  const std::string& target = resolved.target;
  check(target.find('\0') == std::string::npos, "target holds no NUL", raw);
  check(std::filesystem::path(target).is_absolute(), "target is absolute", raw);

  std::vector<std::string> root_parts = components_of(root);
  std::vector<std::string> target_parts = components_of(target);
  check(target_parts.size() >= root_parts.size(), "target is not above root", raw);
  for (std::size_t i = 0; i < root_parts.size(); ++i) {
    check(target_parts[i] == root_parts[i], "target starts with root's components", raw);
  }
  std::vector<std::string> below(target_parts.begin() + root_parts.size(), target_parts.end());
  check(below == resolved.components(), "components are target's components below root", raw);
  for (const std::string& c : resolved.components()) {
    check(!c.empty() && c != "." && c != ".." && c.find('/') == std::string::npos,
          "each component is one plain name", raw);
  }
}

}  // namespace
}  // namespace quernix::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quernix::fuzz::run(quernix::fuzz::Input(data, size));
  return 0;
}
