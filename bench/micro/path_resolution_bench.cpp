// Request path to file-system path: the plain case every GET takes, and one that decodes.
#include <benchmark/benchmark.h>

#include "handler/path_resolution.hpp"

namespace {

void BM_ResolvePlainPath(benchmark::State& state) {
  const quernix::handler::RequestRoot root("/srv/www/site");
  for (auto _ : state) {
    auto resolved = quernix::handler::resolve_request_path("/docs/guide/app.min.js", root);
    benchmark::DoNotOptimize(resolved);
  }
}
BENCHMARK(BM_ResolvePlainPath);

void BM_ResolveEncodedPath(benchmark::State& state) {
  const quernix::handler::RequestRoot root("/srv/www/site");
  for (auto _ : state) {
    auto resolved = quernix::handler::resolve_request_path(
        "/docs/./caf%C3%A9/..//r%C3%A9sum%C3%A9%20final.pdf", root);
    benchmark::DoNotOptimize(resolved);
  }
}
BENCHMARK(BM_ResolveEncodedPath);

}  // namespace
