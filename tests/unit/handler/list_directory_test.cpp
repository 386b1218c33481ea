#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <filesystem>
#include <string>
#include <vector>

#include "../support/test_services.hpp"
#include "body_text.hpp"
#include "default_config.hpp"
#include "handler/listing_entries.hpp"
#include "handler/listing_page.hpp"
#include "handler/main_handler.hpp"
#include "listing_fixture.hpp"
#include "util/blocking_pool.hpp"
#include "web/url_text.hpp"

namespace quernix::handler {
namespace {

using testing::ScopedTimeZone;
using testing::TempDir;

http::Request request_for(const std::string& target, const char* accept_encoding = nullptr) {
  http::Request request(test_support::direct_services());
  request.set_method(http::Verb::get);
  request.set_target(target);
  request.set_url(web::locate_url("http://127.0.0.1:8000" + target));
  if (accept_encoding) request.headers().add(http::Field::accept_encoding, accept_encoding);
  return request;
}

// Runs the listing's coroutine to completion on a loop of its own, with the request's blocking
// lane set to `lane`.
http::Outcome run_listing(const MainHandler& handler, http::Request request,
                          const std::filesystem::path& dir,
                          std::vector<std::string> components = {},
                          util::BlockingLane* lane = nullptr) {
  boost::asio::io_context io;
  test_support::ScopedLane lent(lane);
  auto result = boost::asio::co_spawn(
      io, handler.list_directory(request, dir, std::move(components)), boost::asio::use_future);
  io.run();
  return result.get();
}

class ListDirectory : public ::testing::Test {
 protected:
  ListDirectory() {
    dir_.file("small.txt", 10, 1000);
    dir_.file("big.bin", 5000, 3000);
    dir_.directory("sub", 2000);
  }

  http::Outcome list(const config::Config& config, const std::string& target,
                     const char* accept_encoding = nullptr) const {
    MainHandler handler(config, dir_.path());
    return run_listing(handler, request_for(target, accept_encoding), dir_.path());
  }

  static http::Response& response_of(http::Outcome& outcome) {
    static http::Response none;
    if (!outcome) {
      ADD_FAILURE() << "failure: " << outcome.error().message();
      return none;
    }
    return *outcome;
  }

  static std::string page_of(http::Outcome outcome) {
    return testing::body_text(response_of(outcome).body);
  }

  // Entry names as they appear in the rows of a page, in page order.
  static std::vector<std::string> row_names(const std::string& page) {
    std::vector<std::string> names;
    const std::string marker = " href=\"/";
    for (std::size_t at = page.find("<td><a "); at != std::string::npos;
         at = page.find("<td><a ", at + 1)) {
      std::size_t start = page.find(marker, at) + marker.size();
      names.push_back(page.substr(start, page.find('"', start) - start));
    }
    return names;
  }

  TempDir dir_;
  ScopedTimeZone zone_{"UTC0"};
};

TEST_F(ListDirectory, AnswersWithThePageAsHtml) {
  config::Config config = config_testing::default_config();
  config.upload = true;
  http::Outcome outcome = list(config, "/");
  http::Response& response = response_of(outcome);
  EXPECT_EQ(response.status, http::Status::ok);
  EXPECT_EQ(response.headers[http::Field::content_type], "text/html; charset=utf-8");
  // The page is produced as the connection reads it, not held as one text.
  ASSERT_NE(response.body.as_stream(), nullptr);
  const std::string page = testing::body_text(response.body);
  EXPECT_EQ(response.content_length, page.size());
  EXPECT_EQ(response.headers.count(http::Field::content_encoding), 0u);

  auto entries = *read_listing_entries(dir_.path());
  sort_entries(entries, SortField::name, true);
  EXPECT_EQ(page, build_listing_page(
                      {}, entries, {.upload = true, .header = OrderLabels{"asc", "desc", "desc"}}));
}

TEST_F(ListDirectory, QuerySelectsTheOrder) {
  struct Case {
    const char* target;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {"/", {"sub/", "small.txt", "big.bin"}},
      {"/?sort=name&order=asc", {"big.bin", "small.txt", "sub/"}},
      {"/?sort=size&order=asc", {"sub/", "small.txt", "big.bin"}},
      {"/?sort=size", {"big.bin", "small.txt", "sub/"}},
      {"/?sort=modified", {"big.bin", "sub/", "small.txt"}},
      {"/?sort=name&sort=size", {"big.bin", "small.txt", "sub/"}},
      {"/?SORT=size", {"sub/", "small.txt", "big.bin"}},
  };
  const config::Config config = config_testing::default_config();
  for (const Case& c : cases)
    EXPECT_EQ(row_names(page_of(list(config, c.target))), c.rows) << c.target;
}

TEST_F(ListDirectory, BadSortParametersFailBeforeTheIndexIsServed) {
  dir_.file("index.html", 1, 0);
  config::Config config = config_testing::default_config();
  config.index = true;
  struct Case {
    const char* target;
    const char* message;
  };
  const Case cases[] = {
      {"/?sort=na+me", "Unknown sort field: na me"},
      {"/?order=", "Unknown sort order: "},
      {"/?order=DESC", "Unknown sort order: DESC"},
      {"/?sort=x&order=y", "Unknown sort field: x"},
  };
  for (const Case& c : cases) {
    http::Outcome outcome = list(config, c.target);
    ASSERT_FALSE(outcome) << c.target;
    const auto& failure = outcome.error();
    EXPECT_EQ(failure.response.status, http::Status::bad_request);
    EXPECT_EQ(failure.message(), c.message);
  }
}

TEST_F(ListDirectory, SortOffIgnoresTheQueryAndKeepsReadingOrder) {
  config::Config config = config_testing::default_config();
  config.sort = false;
  std::string page = page_of(list(config, "/?sort=bogus&order=up"));
  EXPECT_EQ(page.find("<th>"), std::string::npos);
  EXPECT_EQ(page.find("dashed"), std::string::npos);
  std::vector<std::string> reading;
  auto entries = *read_listing_entries(dir_.path());
  for (const auto& e : entries) {
    reading.push_back(e.kind == EntryKind::directory ? e.name + "/" : e.name);
  }
  EXPECT_EQ(row_names(page), reading);
}

TEST_F(ListDirectory, IndexFileIsTheFirstIndexNameInListingOrder) {
  dir_.file("index.html", 11, 0);
  dir_.file("index.htm", 22, 0);
  config::Config config = config_testing::default_config();
  config.index = true;
  auto served_length = [&](const config::Config& c, const std::string& target) {
    http::Outcome outcome = list(c, target);
    http::Response& response = response_of(outcome);
    EXPECT_NE(response.body.as_file(), nullptr) << target << ": the page, not a file";
    return response.content_length ? std::to_string(*response.content_length) : "";
  };
  EXPECT_EQ(served_length(config, "/"), "11");  // name descending: index.html first
  EXPECT_EQ(served_length(config, "/?sort=name&order=asc"), "22");

  config.sort = false;
  auto entries = *read_listing_entries(dir_.path());
  const ListingEntry* first = find_index_entry(entries);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(served_length(config, "/?sort=bogus"), first->name == "index.html" ? "11" : "22");
}

TEST_F(ListDirectory, IndexNamesAreExactAndOnlyWhenEnabled) {
  dir_.file("Index.html", 1, 0);
  dir_.file("index.HTML", 1, 0);
  config::Config config = config_testing::default_config();
  config.index = true;
  EXPECT_NE(page_of(list(config, "/")).find(">Index.html</a>"), std::string::npos);

  dir_.file("index.html", 1, 0);
  config.index = false;
  EXPECT_NE(page_of(list(config, "/")).find(">index.html</a>"), std::string::npos);
}

TEST_F(ListDirectory, CompressionMarkOnlyWhenConfigured) {
  config::Config config = config_testing::default_config();
  http::Outcome plain = list(config, "/", "gzip, deflate");
  EXPECT_EQ(response_of(plain).headers.count(http::Field::content_encoding), 0u);

  config.compress = std::vector<std::string>{".js"};
  http::Outcome marked = list(config, "/", "gzip, deflate");
  EXPECT_EQ(response_of(marked).headers[http::Field::content_encoding], "deflate");
  http::Outcome unaccepted = list(config, "/");
  EXPECT_EQ(response_of(unaccepted).headers.count(http::Field::content_encoding), 0u);
}

TEST(ListLargeDirectory, PageComesFromAnUnnamedFileOrFromTheEntries) {
  ScopedTimeZone zone("UTC0");
  TempDir dir;
  // Entries of more than a mebibyte: 5000 names of 200 bytes and more.
  for (int i = 0; i < 5000; ++i) dir.file(std::string(200, 'f') + std::to_string(i), i % 7, i);
  TempDir tmp;
  auto entries = *read_listing_entries(dir.path());
  sort_entries(entries, SortField::size, false);
  const std::string expected =
      build_listing_page({}, entries, {.header = parse_sort_params("sort=size&order=asc")->labels});
  MainHandler handler(config_testing::default_config(), dir.path());

  // A large page is written out, so that the answer holds a descriptor and no entries.
  {
    testing::ScopedTmpDir in_tmp(tmp.path().string());
    http::Outcome outcome = run_listing(handler, request_for("/?sort=size&order=asc"), dir.path());
    ASSERT_TRUE(outcome);
    ASSERT_NE(outcome->body.as_file(), nullptr);
    EXPECT_EQ(outcome->content_length, expected.size());
    EXPECT_TRUE(testing::body_text(outcome->body) == expected);  // too long to print
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
  }
  // A HEAD sends only the length: nothing is written out for it.
  {
    testing::ScopedTmpDir in_tmp(tmp.path().string());
    http::Request head = request_for("/?sort=size&order=asc");
    head.set_method(http::Verb::head);
    http::Outcome outcome = run_listing(handler, head, dir.path());
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->body.as_file(), nullptr);
    EXPECT_EQ(outcome->content_length, expected.size());
  }
  // Where no such file can be made, the same page is produced from the entries.
  {
    testing::ScopedTmpDir in_missing((tmp.path() / "missing").string());
    http::Outcome outcome = run_listing(handler, request_for("/?sort=size&order=asc"), dir.path());
    ASSERT_TRUE(outcome);
    ASSERT_NE(outcome->body.as_stream(), nullptr);
    EXPECT_EQ(outcome->content_length, expected.size());
    EXPECT_TRUE(testing::body_text(outcome->body) == expected);  // too long to print
  }
}

// Runs the listing on a loop with a blocking lane, beside a watcher that notes the most jobs
// the lane had on the pool while the listing was made.
http::Outcome run_listing_on_lane(const MainHandler& handler, http::Request request,
                                  const std::filesystem::path& dir, util::BlockingLane& lane,
                                  std::size_t& most_on_pool) {
  namespace asio = boost::asio;
  asio::io_context io;
  test_support::ScopedLane lent(&lane);
  bool done = false;
  most_on_pool = 0;
  auto result = asio::co_spawn(
      io,
      [&]() -> asio::awaitable<http::Outcome> {
        http::Outcome outcome = co_await handler.list_directory(request, dir, {});
        done = true;
        co_return outcome;
      },
      asio::use_future);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        while (!done) {
          most_on_pool = std::max(most_on_pool, lane.in_flight());
          co_await asio::post(io, asio::use_awaitable);
        }
      },
      asio::detached);
  io.run();
  return result.get();
}

// A directory whose entries take more than a worker holds of one listing is finished on the
// blocking lane: the same answers, from the page to the index file and the failures.
TEST(ListDirectoryOnLane, LargeDirectoryGivesTheSameAnswers) {
  ScopedTimeZone zone("UTC0");
  TempDir dir;
  for (int i = 0; i < 9000; ++i) dir.file(std::to_string(i) + std::string(200, 'n'), i % 13, i);
  util::BlockingPool pool(1);
  util::BlockingLane lane(pool, 1, 1);
  config::Config config = config_testing::default_config();
  config.index = true;
  MainHandler handler(config, dir.path());

  for (const char* target : {"/", "/?sort=modified&order=asc", "/?sort=bogus"}) {
    http::Outcome here = run_listing(handler, request_for(target), dir.path());
    std::size_t most_on_pool = 0;
    http::Outcome on_lane =
        run_listing_on_lane(handler, request_for(target), dir.path(), lane, most_on_pool);
    EXPECT_EQ(most_on_pool, 1u) << target;
    ASSERT_EQ(here.has_value(), on_lane.has_value()) << target;
    if (!here) {
      EXPECT_EQ(on_lane.error().message(), here.error().message()) << target;
      continue;
    }
    EXPECT_EQ(on_lane->content_length, here->content_length) << target;
    EXPECT_TRUE(testing::body_text(on_lane->body) == testing::body_text(here->body)) << target;
  }

  dir.file("index.html", 77, 0);
  std::size_t most_on_pool = 0;
  http::Outcome index =
      run_listing_on_lane(handler, request_for("/"), dir.path(), lane, most_on_pool);
  ASSERT_TRUE(index);
  ASSERT_NE(index->body.as_file(), nullptr);
  EXPECT_EQ(index->content_length, 77u);
}

// A directory of a few thousand entries is made without the pool while the worker has a slot
// for long work of its own; with every slot taken by other listings, it goes to the pool, and
// the page is the same.
TEST(ListDirectoryOnLane, SmallDirectoryStaysOnTheWorkerWhileItHasASlot) {
  TempDir dir;
  for (int i = 0; i < 2000; ++i) dir.file("f" + std::to_string(i), 1, i);
  util::BlockingPool pool(1);
  util::BlockingLane lane(pool, 1, 1);
  MainHandler handler(config_testing::default_config(), dir.path());
  std::size_t most_on_pool = 0;
  http::Outcome outcome =
      run_listing_on_lane(handler, request_for("/"), dir.path(), lane, most_on_pool);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(most_on_pool, 0u);
  std::string page = testing::body_text(outcome->body);
  EXPECT_EQ(page.size(), outcome->content_length);

  util::BlockingLane::LocalSlot taken = lane.try_take_local();
  ASSERT_TRUE(taken);
  http::Outcome busy =
      run_listing_on_lane(handler, request_for("/"), dir.path(), lane, most_on_pool);
  ASSERT_TRUE(busy);
  EXPECT_EQ(most_on_pool, 1u);
  EXPECT_TRUE(testing::body_text(busy->body) == page);
}

TEST_F(ListDirectory, UnreadableDirectoryIsAnIoFailure) {
  MainHandler handler(config_testing::default_config(), dir_.path());
  http::Outcome outcome =
      run_listing(handler, request_for("/gone/"), dir_.path() / "gone", {"gone"});
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().response.status, http::Status::not_found);
  EXPECT_TRUE(std::holds_alternative<util::IoError>(outcome.error().error));
}

}  // namespace
}  // namespace quernix::handler
