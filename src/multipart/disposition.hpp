#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quernix::multipart {

// What a part's "Content-Disposition" header says about it.
struct Disposition {
  std::string type;                     // lower-cased, such as "form-data"
  std::optional<std::string> name;      // the field name
  std::optional<std::string> filename;  // filename* when usable, else filename
};

// Parses a "Content-Disposition" value as browsers and curl write it in a form: inside the
// quoted name and filename a backslash is an ordinary character and "%22" stands for a double
// quote. A usable filename* (RFC 5987: charset'language'
// percent-encoded bytes, charset UTF-8 or ISO-8859-1, given here as UTF-8) is preferred over
// filename; an unusable one is ignored when a filename is also given. Gives nullopt for a
// malformed value, including an unusable filename* without a filename to fall back on.
std::optional<Disposition> parse_disposition(std::string_view value);

// Decodes an RFC 5987 extended value into UTF-8, or nullopt when it is malformed, names
// another charset, or does not decode to valid UTF-8.
std::optional<std::string> decode_ext_value(std::string_view value);

}  // namespace quernix::multipart
