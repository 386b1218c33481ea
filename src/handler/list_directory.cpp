#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <string>
#include <utility>

#include "handler/compression_mark.hpp"
#include "handler/listing_entries.hpp"
#include "handler/listing_job.hpp"
#include "handler/listing_sort.hpp"
#include "handler/main_handler.hpp"
#include "util/blocking_pool.hpp"

namespace quernix::handler {

namespace {

// A directory is read on the worker a slice of items at a time, so that its other connections
// go between slices. Past the first slice, a listing goes on there only while one of the
// worker's slots for long work of its own is free (see BlockingLane::try_take_local) and its
// entries take less than kWorkerEntryBytes, which
// lists a directory of a few thousand entries with no trip to another thread. Any other is
// finished, sorted and written out on the blocking pool: the workers hold a bounded amount
// of entries however many large listings are asked for, and are never held up by one.
constexpr std::size_t kItemsPerSlice = 512;
constexpr std::size_t kWorkerEntryBytes = 2 * 1024 * 1024;

}  // namespace

boost::asio::awaitable<http::Outcome> MainHandler::list_directory(
    const http::Request& request, std::filesystem::path dir,
    std::vector<std::string> components) const {
  auto reader = ListingReader::open(dir);
  if (!reader) co_return http::error_io2fail(std::move(reader).error());
  auto read = reader->read(kItemsPerSlice);
  if (!read) co_return http::error_io2fail(std::move(read).error());
  bool finished = *read;
  // A slot is held until the listing is made, on the pool too, so that the entries read under
  // it count until then.
  util::BlockingLane& lane = request.services().blocking();
  util::BlockingLane::LocalSlot slot;
  if (!finished) slot = lane.try_take_local();
  while (!finished && slot && reader->entry_bytes() < kWorkerEntryBytes) {
    co_await boost::asio::post(co_await boost::asio::this_coro::executor,
                               boost::asio::use_awaitable);
    read = reader->read(kItemsPerSlice);
    if (!read) co_return http::error_io2fail(std::move(read).error());
    finished = *read;
  }

  ListingJob job{std::move(*reader), std::move(components), config_.upload,
                 std::nullopt,       config_.index,         request.method() == http::Verb::head};
  if (config_.sort) job.sort = parse_sort_params(request.query());
  util::Result<ListingReady, http::Failure> ready;
  if (finished) {
    ready = finish_listing(job);
  } else {
    // The job stays in this frame, which waits for it.
    ready = co_await lane.run([&job] { return finish_listing(job); });
  }
  if (!ready) co_return std::move(ready).error();
  if (ready->index_name) co_return send_file(request, dir / *ready->index_name);

  http::Response response;
  response.status = http::Status::ok;
  response.headers.set(http::Field::content_type, "text/html; charset=utf-8");
  response.content_length = ready->length;
  response.body = std::move(ready->page);
  if (config_.compress) mark_listing_compression(request, response);
  co_return response;
}

}  // namespace quernix::handler
