#include "handler/path_resolution.hpp"

#include <algorithm>
#include <optional>
#include <span>

#include "handler/upload_name.hpp"
#include "util/utf8.hpp"
#include "web/percent.hpp"
#include "web/url_text.hpp"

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

// The common case: the pieces of a plain path below a normal root, without the buffers that
// decoding and normalising need. A plain path joins its root unchanged, whatever the empty
// segments.
ResolvedPath join_plain(std::string_view raw_path, std::string_view root) {
  ResolvedPath out;
  out.target.reserve(root.size() + raw_path.size() + 1);
  if (root != "/") out.target = root;
  out.root_size = out.target.size();
  for_each_piece(raw_path, [&](std::string_view piece) {
    out.target += '/';
    out.target += piece;
    out.hidden = out.hidden || is_upload_temp_name(piece);
  });
  if (out.target.empty()) out.target = "/";
  return out;
}

}  // namespace

std::vector<std::string> ResolvedPath::components() const {
  std::vector<std::string> out;
  for_each_piece(std::string_view(target).substr(root_size),
                 [&](std::string_view c) { out.emplace_back(c); });
  return out;
}

RequestRoot::RequestRoot(std::filesystem::path root) : path_(std::move(root)) {
  std::vector<std::string_view> normalised;
  for_each_piece(path_.native(), [&](std::string_view c) { push_normalised(normalised, c); });
  components_.assign(normalised.begin(), normalised.end());
  std::string text = to_path(normalised);
  normal_size_ = components_.empty() ? 0 : text.size();
  normal_ = text == path_.native();
}

util::Result<ResolvedPath, http::Failure> resolve_request_path(std::string_view raw_path,
                                                               const RequestRoot& request_root) {
  return resolve_request_path(raw_path, web::is_plain_path(raw_path), request_root);
}

util::Result<ResolvedPath, http::Failure> resolve_request_path(std::string_view raw_path,
                                                               bool plain,
                                                               const RequestRoot& request_root) {
  if (request_root.normal() && plain) {
    return join_plain(raw_path, request_root.path().native());
  }
  // Decode every non-empty segment into one buffer (decoding never lengthens a segment, so
  // the buffer never moves and views into it stay valid); the first segment that is not
  // UTF-8 fails the request. The decoded segments join with path-append rules: one starting
  // with "/" replaces what came before it, and a "/" inside one separates components.
  std::string bytes;
  bytes.reserve(raw_path.size());
  std::vector<std::string_view> relative;
  bool replaces_root = false;
  bool has_nul = false;
  std::optional<std::string_view> invalid;
  for_each_piece(raw_path, [&](std::string_view segment) {
    if (invalid) return;
    std::size_t at = bytes.size();
    if (segment.find('%') == std::string_view::npos) {
      bytes.append(segment);
    } else {
      bytes.append(web::percent_decode(segment));
    }
    std::string_view decoded = std::string_view(bytes).substr(at);
    if (!util::is_valid_utf8(decoded)) {
      invalid = segment;
      return;
    }
    if (decoded.starts_with('/')) {
      relative.clear();
      replaces_root = true;
    }
    has_nul = has_nul || decoded.find('\0') != std::string_view::npos;
    for_each_piece(decoded, [&](std::string_view c) { relative.push_back(c); });
  });
  if (invalid)
    return http::fail(http::Status::bad_request, "invalid path: " + std::string(*invalid));

  std::span<const std::string> root_components = request_root.components();
  std::vector<std::string_view> target;
  target.reserve(root_components.size() + relative.size());
  if (!replaces_root) target.assign(root_components.begin(), root_components.end());
  for (std::string_view c : relative) push_normalised(target, c);

  bool inside = target.size() >= root_components.size() &&
                std::equal(root_components.begin(), root_components.end(), target.begin());
  if (!inside) {
    return http::error_io2fail(
        util::IoError(util::IoErrorKind::permission_denied, "Permission Denied"));
  }
  if (has_nul) {
    return http::error_io2fail(
        util::IoError(util::IoErrorKind::invalid_input, std::string(kNulInPath)));
  }

  ResolvedPath out;
  out.target = to_path(target);
  out.root_size = request_root.normal_size();  // inside: target starts with the root
  // The normalised components are the ones looked up: a hidden name that ".." removed is not.
  out.hidden = std::any_of(target.begin() + static_cast<std::ptrdiff_t>(root_components.size()),
                           target.end(), is_upload_temp_name);
  return out;
}

}  // namespace quernix::handler
