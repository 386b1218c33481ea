// A 10,000-entry listing sorted and rendered, without the file system: what the page costs
// beyond reading the directory. The page is produced as the connection takes it (its length
// measured first) and read in the connection's piece size; the whole-page rendering is kept
// for comparison.
#include <benchmark/benchmark.h>

#include <string>
#include <system_error>
#include <vector>

#include "handler/listing_body.hpp"
#include "handler/listing_page.hpp"
#include "handler/listing_sort.hpp"

namespace {

std::vector<quernix::handler::ListingEntry> entries(std::size_t count) {
  std::vector<quernix::handler::ListingEntry> out;
  for (std::size_t i = 0; i < count; ++i) {
    quernix::handler::ListingEntry e;
    e.name = "file-" + std::to_string(i * 7919 % count) + (i % 5 == 0 ? " copy.txt" : ".bin");
    e.kind =
        i % 50 == 0 ? quernix::handler::EntryKind::directory : quernix::handler::EntryKind::regular;
    e.size = i * 1031;
    e.mtime_seconds = 1'700'000'000 + static_cast<std::int64_t>(i) * 37;
    out.push_back(std::move(e));
  }
  return out;
}

quernix::handler::ListingPageOptions options() {
  quernix::handler::ListingPageOptions options;
  options.header = quernix::handler::OrderLabels{"desc", "desc", "desc"};
  return options;
}

const std::vector<std::string> kComponents = {"data", "exports"};

void BM_ListingSortAndPieces(benchmark::State& state) {
  const auto source = entries(10'000);
  const auto field = static_cast<quernix::handler::SortField>(state.range(0));
  std::vector<char> piece(128 * 1024);  // what the connection asks for at a time
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto list = source;
    quernix::handler::sort_entries(list, field, true);
    quernix::handler::ListingBody body(quernix::handler::ListingPage(kComponents, options()), list);
    std::error_code ec;
    while (std::size_t n = body.read(piece, ec)) {
      benchmark::DoNotOptimize(piece.data());
      bytes += n;
    }
    if (ec) state.SkipWithError("the pieces did not match the announced length");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_ListingSortAndPieces)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_ListingSortAndWholePage(benchmark::State& state) {
  const auto source = entries(10'000);
  const auto field = static_cast<quernix::handler::SortField>(state.range(0));
  for (auto _ : state) {
    auto list = source;
    quernix::handler::sort_entries(list, field, true);
    std::string page = quernix::handler::build_listing_page(kComponents, list, options());
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_ListingSortAndWholePage)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
