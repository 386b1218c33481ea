#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "server/worker.hpp"

namespace quernix::server {
namespace {

namespace fs = std::filesystem;

// The work queued on a worker's loop when a file is first opened shares that file; work
// queued after that belongs to a later pass and opens it anew; once the loop has run dry,
// the worker holds no file.
TEST(WorkerPassFiles, ThePassEndsAfterTheWorkAlreadyQueued) {
  char name[] = "/tmp/quernix-worker-files-XXXXXX";
  ASSERT_NE(::mkdtemp(name), nullptr);
  fs::path dir = name;
  std::string path = (dir / "f.txt").string();
  std::ofstream(path) << "content";

  util::BlockingPool pool(1);
  Worker worker(pool);
  PassFiles& files = worker.pass_files();
  util::SharedFd first, queued_before, queued_after;
  auto& context = worker.context();
  boost::asio::post(context, [&] {
    auto opened = files.open(path);
    ASSERT_TRUE(opened);
    first = opened->fd;
    boost::asio::post(context, [&] {
      auto again = files.open(path);
      ASSERT_TRUE(again);
      queued_after = again->fd;
    });
  });
  boost::asio::post(context, [&] {
    auto again = files.open(path);
    ASSERT_TRUE(again);
    queued_before = again->fd;
  });
  context.run();

  EXPECT_EQ(queued_before.get(), first.get());
  ASSERT_TRUE(queued_after);
  EXPECT_NE(queued_after.get(), first.get());
  EXPECT_EQ(files.size(), 0u);
  EXPECT_EQ(first.owners(), 2);  // `first` and `queued_before`, no longer the table
  EXPECT_EQ(queued_after.owners(), 1);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace quernix::server
