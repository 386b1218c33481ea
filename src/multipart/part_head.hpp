#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quernix::multipart {

// One header of a part, its name as received and its value trimmed.
struct Header {
  std::string name;
  std::string value;
};

// The header block of one part and what its "Content-Disposition" says.
struct PartHead {
  std::vector<Header> headers;
  std::optional<std::string> name;      // the field name
  std::optional<std::string> filename;  // the file name as the client gave it

  // The value of the first header of that name (compared without regard to case).
  const std::string* find(std::string_view header_name) const;
};

// Adds one header line (without its CRLF) to the head; a line starting with a blank or a tab
// continues the previous header. False for a malformed line.
bool add_header_line(PartHead& head, std::string_view line);

// Fills name and filename from the "Content-Disposition" header, if there is one. False when
// that header is malformed.
bool apply_disposition(PartHead& head);

}  // namespace quernix::multipart
