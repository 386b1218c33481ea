#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quernix::web {

struct QueryPair {
  std::string name;
  std::string value;
};

// Splits application/x-www-form-urlencoded text into its pairs in order: pairs at "&",
// name and value at the first "=" (no "=" gives the empty value), "+" as a blank, percent
// escapes decoded, bytes that are not valid UTF-8 replaced by U+FFFD. Empty pairs, as
// between "&&", are skipped.
std::vector<QueryPair> parse_form_urlencoded(std::string_view text);

}  // namespace quernix::web
