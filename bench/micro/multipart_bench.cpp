// The multipart parser over one file part of random bytes, fed in pieces as an upload reads
// them; reported as bytes per second of body.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "multipart/parser.hpp"

namespace {

constexpr std::string_view kBoundary = "----quernix-micro-3f9a2c71d04e";

std::string form_body(std::size_t content_bytes) {
  std::mt19937 random(7);
  std::string content(content_bytes, '\0');
  for (char& c : content) c = static_cast<char>(random());
  return "--" + std::string(kBoundary) +
         "\r\nContent-Disposition: form-data; name=\"files\"; filename=\"a.bin\"\r\n\r\n" +
         content + "\r\n--" + std::string(kBoundary) + "--\r\n";
}

void BM_MultipartFilePart(benchmark::State& state) {
  const std::string body = form_body(8 << 20);
  const auto piece = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    quernix::multipart::Parser parser(kBoundary);
    std::size_t content = 0;
    for (std::size_t at = 0; at < body.size(); at += piece) {
      parser.feed(std::span(body).subspan(at, std::min(piece, body.size() - at)));
      for (auto event = parser.next(); event.kind != quernix::multipart::EventKind::need_more &&
                                       event.kind != quernix::multipart::EventKind::body_end;
           event = parser.next()) {
        content += event.data.size();
      }
    }
    benchmark::DoNotOptimize(content);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_MultipartFilePart)->Arg(64 << 10)->Arg(1 << 20);

}  // namespace
