// The streaming multipart parser: the same body cut into pieces in different ways gives the
// same parts, contents and outcome, and no content holds the delimiter.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.hpp"
#include "fuzz_input.hpp"
#include "multipart/parser.hpp"

namespace quernix::fuzz {
namespace {

// What the parser reported, contents of consecutive part_data events joined.
struct Outcome {
  struct Part {
    std::vector<multipart::Header> headers;
    std::optional<std::string> name, filename;
    std::string content;
    bool ended = false;
  };
  std::vector<Part> parts;
  bool body_end = false;
  std::string error;  // empty unless the body is malformed
};

bool same_headers(const std::vector<multipart::Header>& a,
                  const std::vector<multipart::Header>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].name != b[i].name || a[i].value != b[i].value) return false;
  }
  return true;
}

bool operator==(const Outcome::Part& a, const Outcome::Part& b) {
  return same_headers(a.headers, b.headers) && a.name == b.name && a.filename == b.filename &&
         a.content == b.content && a.ended == b.ended;
}

bool operator==(const Outcome& a, const Outcome& b) {
  return a.parts == b.parts && a.body_end == b.body_end && a.error == b.error;
}

// Takes events until the parser wants more input; false once the body is done or failed.
bool drain(multipart::Parser& parser, Outcome& out) {
  while (true) {
    multipart::Event event = parser.next();
    switch (event.kind) {
      case multipart::EventKind::need_more:
        return true;
      case multipart::EventKind::part_begin: {
        const multipart::PartHead& head = parser.part();
        out.parts.push_back({head.headers, head.name, head.filename, {}, false});
        break;
      }
      case multipart::EventKind::part_data:
        check(!out.parts.empty() && !out.parts.back().ended, "content belongs to an open part");
        check(!event.data.empty(), "a part_data event carries bytes");
        out.parts.back().content.append(event.data.data(), event.data.size());
        break;
      case multipart::EventKind::part_end:
        check(!out.parts.empty() && !out.parts.back().ended, "only an open part ends");
        out.parts.back().ended = true;
        break;
      case multipart::EventKind::body_end:
        out.body_end = true;
        return false;
      case multipart::EventKind::error:
        out.error = parser.error();
        check(!out.error.empty(), "an error has a message");
        check(parser.next().kind == multipart::EventKind::error, "an error is final");
        return false;
    }
  }
}

// Parses body fed in pieces of the given sizes (the last piece takes the rest).
Outcome parse(std::string_view boundary, multipart::Limits limits, std::string_view body,
              const std::vector<std::size_t>& cuts) {
  multipart::Parser parser(boundary, limits);
  Outcome out;
  std::size_t pos = 0;
  // Each piece gets a buffer of its own, freed when the next is fed, so that the sanitizer
  // catches a span kept beyond its piece.
  std::vector<char> piece;
  for (std::size_t i = 0; i <= cuts.size(); ++i) {
    std::size_t n = i < cuts.size() ? std::min(cuts[i], body.size() - pos) : body.size() - pos;
    piece = std::vector<char>(body.begin() + pos, body.begin() + pos + n);
    pos += n;
    parser.feed(piece);
    if (!drain(parser, out)) return out;
  }
  parser.finish();
  drain(parser, out);
  check(out.body_end || !out.error.empty(), "a finished body ends or fails");
  return out;
}

// A small deterministic generator seeded from the input.
struct SplitMix {
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EB;
    return z ^ (z >> 31);
  }
};

void run(Input input) {
  multipart::Limits limits;
  const std::uint8_t limit_choice = input.byte();
  if (limit_choice & 1) limits.header_bytes = 8 + limit_choice;  // small, to reach the limit
  std::string_view rest = input.rest();
  std::size_t eol = rest.find('\n');
  std::string_view boundary = rest.substr(0, eol);
  std::string_view body = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);

  const Outcome whole = parse(boundary, limits, body, {});

  const std::string delimiter = "\r\n--" + std::string(boundary);
  for (const auto& part : whole.parts) {
    check(part.content.find(delimiter) == std::string::npos, "no content holds the delimiter",
          part.content);
  }

  std::vector<std::vector<std::size_t>> chunkings;
  chunkings.emplace_back(body.size(), 1);  // byte by byte
  std::uint64_t seed = 0xCBF29CE484222325;
  for (char c : rest) seed = (seed ^ static_cast<unsigned char>(c)) * 0x100000001B3;
  SplitMix random{seed};
  for (int k = 0; k < 3; ++k) {
    // Pieces mostly near the delimiter's length, now and then empty or long.
    std::vector<std::size_t> cuts;
    for (std::size_t total = 0; total < body.size();) {
      std::uint64_t r = random.next();
      std::size_t n = r % 8 == 0 ? 0 : r % 8 == 1 ? r % 512 : 1 + (r >> 8) % (delimiter.size() + 4);
      cuts.push_back(n);
      total += n;
    }
    chunkings.push_back(std::move(cuts));
  }
  for (const auto& cuts : chunkings) {
    check(parse(boundary, limits, body, cuts) == whole, "the events do not depend on the pieces",
          body);
  }
}

}  // namespace
}  // namespace quernix::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quernix::fuzz::run(quernix::fuzz::Input(data, size));
  return 0;
}
