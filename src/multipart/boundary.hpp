#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quernix::multipart {

// Whether the text may serve as a multipart boundary: 1 to 70 characters of the boundary set
// (letters, digits, space and '()+_,-./:=?), not ending in a space.
bool is_valid_boundary(std::string_view boundary);

// The boundary of a "Content-Type" value naming multipart/form-data (media type and parameter
// name compared without regard to case, the boundary quoted or not), or nullopt when the value
// names another type, is malformed, or has no valid boundary.
std::optional<std::string> form_data_boundary(std::string_view content_type);

}  // namespace quernix::multipart
