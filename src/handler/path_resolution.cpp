#include "handler/path_resolution.hpp"

#include <algorithm>
#include <optional>
#include <span>

#include "util/percent.hpp"
#include "util/utf8.hpp"

namespace quernix::handler {

namespace {

// Calls f with each non-empty piece of text between "/" separators.
template <class F>
void for_each_piece(std::string_view text, F&& f) {
  while (!text.empty()) {
    std::size_t slash = text.find('/');
    std::string_view piece = text.substr(0, slash);
    if (!piece.empty()) f(piece);
    if (slash == std::string_view::npos) break;
    text.remove_prefix(slash + 1);
  }
}

// Appends one component with lexical normalisation: "." adds nothing and ".." removes the
// last component (at the file-system root there is nothing to remove).
void push_normalised(std::vector<std::string_view>& path, std::string_view component) {
  if (component == ".") return;
  if (component == "..") {
    if (!path.empty()) path.pop_back();
    return;
  }
  path.push_back(component);
}

std::string to_path(std::span<const std::string_view> components) {
  if (components.empty()) return "/";
  std::string text;
  for (std::string_view c : components) {
    text += '/';
    text += c;
  }
  return text;
}

}  // namespace

std::variant<ResolvedPath, util::Failure> resolve_request_path(std::string_view raw_path,
                                                               const std::filesystem::path& root) {
  // Decode every non-empty segment into one buffer (decoding never lengthens a segment, so
  // the buffer never moves); the first segment that is not UTF-8 fails the request.
  std::string bytes;
  bytes.reserve(raw_path.size());
  std::vector<std::pair<std::size_t, std::size_t>> segments;  // offset and length in bytes
  std::optional<std::string_view> invalid;
  for_each_piece(raw_path, [&](std::string_view segment) {
    if (invalid) return;
    std::size_t at = bytes.size();
    if (segment.find('%') == std::string_view::npos) {
      bytes.append(segment);
    } else {
      bytes.append(util::percent_decode(segment));
    }
    if (util::is_valid_utf8(std::string_view(bytes).substr(at))) {
      segments.emplace_back(at, bytes.size() - at);
    } else {
      invalid = segment;
    }
  });
  if (invalid) return util::fail(400, "invalid path: " + std::string(*invalid));

  // Join with path-append rules: a segment starting with "/" replaces what came before it,
  // and a "/" inside a segment separates components.
  std::vector<std::string_view> relative;
  bool replaces_root = false;
  bool has_nul = false;
  for (auto [at, length] : segments) {
    std::string_view segment = std::string_view(bytes).substr(at, length);
    if (segment.starts_with('/')) {
      relative.clear();
      replaces_root = true;
    }
    has_nul = has_nul || segment.find('\0') != std::string_view::npos;
    for_each_piece(segment, [&](std::string_view c) { relative.push_back(c); });
  }

  std::vector<std::string_view> root_components;
  for_each_piece(root.native(), [&](std::string_view c) { push_normalised(root_components, c); });

  std::vector<std::string_view> target;
  target.reserve(root_components.size() + relative.size());
  if (!replaces_root) target = root_components;
  for (std::string_view c : relative) push_normalised(target, c);

  bool inside = target.size() >= root_components.size() &&
                std::equal(root_components.begin(), root_components.end(), target.begin());
  if (!inside) {
    return util::error_io2fail(
        util::IoError(util::IoErrorKind::permission_denied, "Permission Denied"));
  }
  if (has_nul) {
    return util::error_io2fail(
        util::IoError(util::IoErrorKind::invalid_input, std::string(NUL_IN_PATH)));
  }

  ResolvedPath out;
  out.target = to_path(target);
  out.components.assign(target.begin() + static_cast<std::ptrdiff_t>(root_components.size()),
                        target.end());
  return out;
}

}  // namespace quernix::handler
