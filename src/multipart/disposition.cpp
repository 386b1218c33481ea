#include "multipart/disposition.hpp"

#include "multipart/header_params.hpp"
#include "util/utf8.hpp"
#include "web/http_text.hpp"

namespace quernix::multipart {

namespace {

using web::hex_value;

// Every "%XX" becomes its byte; a "%" without two hexadecimal digits makes it malformed.
std::optional<std::string> strict_percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (text.size() - i < 3) return std::nullopt;
    int hi = hex_value(text[i + 1]);
    int lo = hex_value(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out += c;
    } else {
      out += static_cast<char>(0xC0 | (b >> 6));
      out += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  return out;
}

// Browsers and curl write a double quote in a form's names as "%22" and leave every other
// byte, the backslash included, as it is.
std::string form_name(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value.substr(i, 3) == "%22") {
      out += '"';
      i += 2;
    } else {
      out += value[i];
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> decode_ext_value(std::string_view value) {
  std::size_t q1 = value.find('\'');
  if (q1 == std::string_view::npos) return std::nullopt;
  std::size_t q2 = value.find('\'', q1 + 1);
  if (q2 == std::string_view::npos) return std::nullopt;
  std::string_view charset = value.substr(0, q1);
  auto bytes = strict_percent_decode(value.substr(q2 + 1));
  if (!bytes) return std::nullopt;
  if (iequals(charset, "UTF-8")) {
    if (!util::is_valid_utf8(*bytes)) return std::nullopt;
    return bytes;
  }
  if (iequals(charset, "ISO-8859-1")) return latin1_to_utf8(*bytes);
  return std::nullopt;
}

std::optional<Disposition> parse_disposition(std::string_view value) {
  auto parsed = parse_param_value(value, Quoting::literal);
  if (!parsed || parsed->main.empty()) return std::nullopt;
  Disposition result;
  for (char c : parsed->main) {
    result.type += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  if (const std::string* name = parsed->find("name")) result.name = form_name(*name);
  const std::string* plain = parsed->find("filename");
  if (const std::string* ext = parsed->find("filename*")) {
    if (auto decoded = decode_ext_value(*ext)) {
      result.filename = std::move(*decoded);
      return result;
    }
    if (!plain) return std::nullopt;
  }
  if (plain) result.filename = form_name(*plain);
  return result;
}

}  // namespace quernix::multipart
