// "Range" parsing and resolution: a resolved span lies inside the file, and a parsed range
// written back in canonical form parses to the same range.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.hpp"
#include "fuzz_input.hpp"
#include "handler/range.hpp"

namespace quernix::fuzz {
namespace {

using handler::ByteRangeSpec;
using handler::From;
using handler::FromTo;
using handler::Last;

std::string canonical(const ByteRangeSpec& form) {
  if (const auto* r = std::get_if<FromTo>(&form)) {
    return std::to_string(r->first) + "-" + std::to_string(r->last);
  }
  if (const auto* r = std::get_if<From>(&form)) return std::to_string(r->first) + "-";
  return "-" + std::to_string(std::get<Last>(form).count);
}

void check_resolution(const ByteRangeSpec& form, std::uint64_t size, std::string_view value) {
  auto resolved = handler::resolve_range(form, size);
  if (!resolved) {
    check(!resolved.error().empty(), "a refused range has a message", value);
    return;
  }
  const handler::ByteSpan& span = *resolved;
  check(span.start <= span.end && span.end < size, "the span lies inside the file", value);
  check(span.length() == span.end - span.start + 1 && span.length() <= size,
        "the span's length fits the file", value);
  if (const auto* r = std::get_if<FromTo>(&form)) {
    check(span.start == r->first && span.end <= r->last, "x-y gives x to at most y", value);
  } else if (const auto* r = std::get_if<From>(&form)) {
    check(span.start == r->first && span.end == size - 1, "x- runs to the end", value);
  } else {
    check(span.end == size - 1 && span.length() <= std::get<Last>(form).count,
          "-n is a suffix of at most n bytes", value);
  }
}

void run(Input input) {
  // Sizes of any width: empty and tiny files as often as huge ones.
  std::uint64_t size = input.number(input.byte() % 9);
  std::string_view value = input.rest();

  auto header = handler::parse_range_header(value);
  if (!header) return;
  if (!header->bytes_unit) {
    check(!header->first, "another unit carries no byte range", value);
    return;
  }
  if (!header->first) return;
  const ByteRangeSpec& form = *header->first;

  auto again = handler::parse_range_header("bytes=" + canonical(form));
  check(again && again->bytes_unit && again->first && canonical(*again->first) == canonical(form),
        "the canonical form parses to the same range", value);

  check_resolution(form, size, value);
  // Sizes at the range's own edges are where off-by-one faults live.
  std::vector<std::uint64_t> edges;
  if (const auto* r = std::get_if<FromTo>(&form)) {
    edges = {r->first, r->last};
  } else if (const auto* r = std::get_if<From>(&form)) {
    edges = {r->first};
  } else {
    edges = {std::get<Last>(form).count};
  }
  for (std::uint64_t edge : edges) {
    check_resolution(form, edge, value);
    if (edge != UINT64_MAX) check_resolution(form, edge + 1, value);
  }
}

}  // namespace
}  // namespace quernix::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quernix::fuzz::run(quernix::fuzz::Input(data, size));
  return 0;
}
