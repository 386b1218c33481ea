// The head scanner against the full parser: on arbitrary bytes, a head the scanner reads
// whole is the head the parser reads, and where the scanner waits for more bytes the parser
// does too. A prefix of the input, cut where its first byte says, is checked as well, as a
// head arrives in pieces.
#include <cstdint>
#include <string_view>

#include "../tests/unit/support/head_agreement.hpp"
#include "fuzz_check.hpp"
#include "fuzz_input.hpp"

namespace quernix::fuzz {
namespace {

void agree(std::string_view bytes) {
  auto result = test_support::compare_head_readers(bytes);
  check(result.agree, "the scanner reads a head as the parser does", bytes);
}

void run(Input input) {
  const std::size_t cut = input.byte();
  std::string_view bytes = input.rest();
  agree(bytes);
  if (cut < bytes.size()) agree(bytes.substr(0, cut));
}

}  // namespace
}  // namespace quernix::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quernix::fuzz::run(quernix::fuzz::Input(data, size));
  return 0;
}
