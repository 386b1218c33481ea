#include "multipart/boundary.hpp"

#include "multipart/header_params.hpp"

namespace quernix::multipart {

namespace {

constexpr std::size_t kMaxBoundary = 70;

bool is_boundary_char(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("'()+_,-./:=? ").find(c) != std::string_view::npos;
}

}  // namespace

bool is_valid_boundary(std::string_view boundary) {
  if (boundary.empty() || boundary.size() > kMaxBoundary || boundary.back() == ' ') return false;
  for (char c : boundary) {
    if (!is_boundary_char(c)) return false;
  }
  return true;
}

std::optional<std::string> form_data_boundary(std::string_view content_type) {
  auto value = parse_param_value(content_type);
  if (!value || !iequals(value->main, "multipart/form-data")) return std::nullopt;
  const std::string* boundary = value->find("boundary");
  if (!boundary || !is_valid_boundary(*boundary)) return std::nullopt;
  return *boundary;
}

}  // namespace quernix::multipart
