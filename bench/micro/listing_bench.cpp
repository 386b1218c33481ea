// A 10,000-entry listing sorted and rendered, without the file system: what the page costs
// beyond reading the directory.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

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

void BM_ListingSortAndPage(benchmark::State& state) {
  const auto source = entries(10'000);
  const std::vector<std::string> components = {"data", "exports"};
  const auto field = static_cast<quernix::handler::SortField>(state.range(0));
  quernix::handler::ListingPageOptions options;
  options.header = quernix::handler::OrderLabels{"desc", "desc", "desc"};
  for (auto _ : state) {
    auto list = source;
    quernix::handler::sort_entries(list, field, true);
    std::string page = quernix::handler::build_listing_page(components, list, options);
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_ListingSortAndPage)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
