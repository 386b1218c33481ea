#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quernix::multipart {

// One "name=value" parameter of a header value; the name is lower-cased and a quoted value
// is unquoted.
struct Param {
  std::string name;
  std::string value;
};

// A header value split into its leading value (such as a media type or a disposition type,
// trimmed) and its parameters in order.
struct ParamValue {
  std::string_view main;
  std::vector<Param> params;

  // The value of the first parameter of that (lower-case) name.
  const std::string* find(std::string_view name) const;
};

// How a backslash inside a quoted value is read.
enum class Quoting {
  backslash_escapes,  // "\x" stands for x, as in HTTP header fields
  literal,            // "\" is an ordinary character: the quoted value ends at the next '"'
};

// Parses `main *( OWS ";" OWS [ name "=" value ] )`, where a value is a quoted string or the
// text up to the next ";" (trimmed). Gives nullopt for a parameter without "=" or without a
// name, an unterminated quoted string, or text after a closing quote.
std::optional<ParamValue> parse_param_value(std::string_view text,
                                            Quoting quoting = Quoting::backslash_escapes);

// ASCII-only case-insensitive equality.
bool iequals(std::string_view a, std::string_view b);

}  // namespace quernix::multipart
