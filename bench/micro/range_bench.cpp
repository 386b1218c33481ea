// A "Range" header parsed and resolved against a file size.
#include <benchmark/benchmark.h>

#include "handler/range.hpp"

namespace {

void BM_RangeParseAndResolve(benchmark::State& state) {
  for (auto _ : state) {
    auto header = quernix::handler::parse_range_header("bytes=1048576-2097151, 0-99");
    auto span = quernix::handler::resolve_range(*header->first, 268435456);
    benchmark::DoNotOptimize(span);
  }
}
BENCHMARK(BM_RangeParseAndResolve);

}  // namespace
