#include "cli/suggest.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "cli/option_table.hpp"
#include "cli/utf8_chars.hpp"

namespace quernix::cli {
namespace {

double jaro(const std::u32string& a, const std::u32string& b) {
  if (a.empty() && b.empty()) return 1.0;
  if (a.empty() || b.empty()) return 0.0;
  const std::size_t window = std::max(a.size(), b.size()) / 2;
  const std::size_t reach = window > 0 ? window - 1 : 0;
  std::vector<bool> a_matched(a.size()), b_matched(b.size());
  std::size_t matches = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const std::size_t first = i > reach ? i - reach : 0;
    const std::size_t last = std::min(i + reach + 1, b.size());
    for (std::size_t j = first; j < last; ++j) {
      if (b_matched[j] || a[i] != b[j]) continue;
      a_matched[i] = b_matched[j] = true;
      ++matches;
      break;
    }
  }
  if (matches == 0) return 0.0;
  // Matched characters that stand in a different order, counted in halves.
  std::size_t out_of_order = 0;
  std::size_t k = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!a_matched[i]) continue;
    while (!b_matched[k]) ++k;
    if (a[i] != b[k]) ++out_of_order;
    ++k;
  }
  const double m = static_cast<double>(matches);
  const double transpositions = static_cast<double>(out_of_order) / 2.0;
  return (m / static_cast<double>(a.size()) + m / static_cast<double>(b.size()) +
          (m - transpositions) / m) /
         3.0;
}

}  // namespace

double jaro_winkler(std::string_view a, std::string_view b) {
  const std::u32string left = decode_utf8(a);
  const std::u32string right = decode_utf8(b);
  const double similarity = jaro(left, right);
  if (similarity <= 0.7) return similarity;
  std::size_t prefix = 0;
  while (prefix < 4 && prefix < left.size() && prefix < right.size() &&
         left[prefix] == right[prefix])
    ++prefix;
  return similarity + 0.1 * static_cast<double>(prefix) * (1.0 - similarity);
}

std::optional<std::string_view> suggest_long_form(std::string_view typed) {
  std::optional<std::string_view> best;
  double best_score = 0.8;
  for (const ArgSpec& decl : arg_specs()) {
    if (decl.long_form.empty()) continue;
    const double score = jaro_winkler(typed, decl.long_form);
    if (score > best_score) {
      best_score = score;
      best = decl.long_form;
    }
  }
  return best;
}

}  // namespace quernix::cli
