#pragma once

#include <optional>
#include <string_view>

namespace quernix::cli {

// Jaro–Winkler similarity of two UTF-8 texts, compared by code point: 1 for equal texts, 0
// for texts without a common character. The prefix bonus (scale 0.1, at most four code points)
// applies above a Jaro similarity of 0.7.
double jaro_winkler(std::string_view a, std::string_view b);

// The long form of a flag or option most similar to typed (the text after "--"), when that
// similarity is above 0.8.
std::optional<std::string_view> suggest_long_form(std::string_view typed);

}  // namespace quernix::cli
