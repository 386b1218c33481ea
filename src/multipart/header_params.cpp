#include "multipart/header_params.hpp"
#include "web/http_text.hpp"

#include <cstddef>

namespace quernix::multipart {

namespace {

using web::ascii_lower;
using web::is_ows;
constexpr auto trim = web::trim_ows;

// Reads a quoted string starting at text[pos] == '"'; moves pos past the closing quote.
std::optional<std::string> read_quoted(std::string_view text, std::size_t& pos, Quoting quoting) {
  std::string out;
  for (std::size_t i = pos + 1; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"') {
      pos = i + 1;
      return out;
    }
    if (c == '\\' && quoting == Quoting::backslash_escapes) {
      if (++i == text.size()) break;
      c = text[i];
    }
    out += c;
  }
  return std::nullopt;
}

}  // namespace

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

const std::string* ParamValue::find(std::string_view name) const {
  for (const Param& p : params) {
    if (p.name == name) return &p.value;
  }
  return nullptr;
}

std::optional<ParamValue> parse_param_value(std::string_view text, Quoting quoting) {
  ParamValue result;
  std::size_t pos = text.find(';');
  result.main = trim(text.substr(0, pos));
  while (pos < text.size()) {
    ++pos;  // the ";"
    while (pos < text.size() && is_ows(text[pos])) ++pos;
    if (pos == text.size() || text[pos] == ';') continue;  // an empty parameter

    std::size_t eq = text.find_first_of("=;", pos);
    if (eq == std::string_view::npos || text[eq] != '=') return std::nullopt;
    std::string_view name = trim(text.substr(pos, eq - pos));
    if (name.empty()) return std::nullopt;
    Param param;
    for (char c : name) param.name += ascii_lower(c);

    pos = eq + 1;
    while (pos < text.size() && is_ows(text[pos])) ++pos;
    if (pos < text.size() && text[pos] == '"') {
      auto value = read_quoted(text, pos, quoting);
      if (!value) return std::nullopt;
      while (pos < text.size() && is_ows(text[pos])) ++pos;
      if (pos < text.size() && text[pos] != ';') return std::nullopt;
      param.value = std::move(*value);
    } else {
      std::size_t end = text.find(';', pos);
      param.value = std::string(trim(text.substr(pos, end - pos)));
      pos = end;
    }
    result.params.push_back(std::move(param));
  }
  return result;
}

}  // namespace quernix::multipart
