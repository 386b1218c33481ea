// The handler with its worker's files of the pass: GETs of one file share its descriptor, a
// HEAD opens nothing, and every answer is the one a request opening for itself gets.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/test_services.hpp"
#include "../support/unprivileged.hpp"
#include "default_config.hpp"
#include "handler/main_handler.hpp"
#include "served_tree.hpp"
#include "server/pass_files.hpp"

namespace quernix::handler {
namespace {

using file_testing::body_bytes;
using file_testing::make_request;
using file_testing::pattern_bytes;
using file_testing::run_handle;
using file_testing::ServedTree;

class SharedOpen : public ::testing::Test {
 protected:
  SharedOpen() {
    services_.open = [this](const std::string& path) { return files_.open(path); };
    tree_.file("file.txt", 1234);
    tree_.directory("docs");
    tree_.file("docs/index.html", 20);
  }

  http::Outcome answer(http::Verb verb, const std::string& target,
                       std::initializer_list<std::pair<http::Field, std::string>> fields = {}) {
    http::Request request = make_request(verb, target, fields, services_);
    return run_handle(handler_, request);
  }
  // The answer of a request whose files are opened for it alone.
  http::Outcome answer_alone(http::Verb verb, const std::string& target) {
    http::Request request = make_request(verb, target);
    return run_handle(handler_, request);
  }

  // Status, then the length or the failure's message.
  static std::string describe(const http::Outcome& outcome) {
    if (!outcome) {
      return std::to_string(http::status_code(outcome.error().response.status)) + " " +
             outcome.error().message();
    }
    return std::to_string(http::status_code(outcome->status)) + " " +
           (outcome->content_length ? std::to_string(*outcome->content_length) : "-");
  }

  ServedTree tree_;
  MainHandler handler_{[] {
                         auto c = config_testing::default_config();
                         c.index = true;
                         return c;
                       }(),
                       tree_.root()};
  int passes_ = 0;
  server::PassFiles files_{[this] { ++passes_; }};
  // The worker's services, its files of the pass among them.
  test_support::TestServices services_;
};

TEST_F(SharedOpen, GetsOfOneFileShareItsDescriptor) {
  auto whole = answer(http::Verb::get, "/file.txt");
  auto part = answer(http::Verb::get, "/file.txt", {{http::Field::range, "bytes=10-19"}});
  ASSERT_TRUE(whole && part);
  ASSERT_NE(whole->body.as_file(), nullptr);
  ASSERT_NE(part->body.as_file(), nullptr);
  EXPECT_EQ(whole->body.as_file()->fd.get(), part->body.as_file()->fd.get());
  EXPECT_EQ(body_bytes(*whole), pattern_bytes(0, 1234));
  EXPECT_EQ(body_bytes(*part), pattern_bytes(10, 10));
  // An index file is answered through the same table.
  auto index = answer(http::Verb::get, "/docs/");
  auto index_again = answer(http::Verb::get, "/docs/");
  ASSERT_TRUE(index && index_again);
  ASSERT_NE(index->body.as_file(), nullptr);
  EXPECT_EQ(index->body.as_file()->fd.get(), index_again->body.as_file()->fd.get());
  EXPECT_EQ(files_.size(), 2u);
  EXPECT_EQ(passes_, 1);
}

TEST_F(SharedOpen, HeadOpensNothing) {
  auto head = answer(http::Verb::head, "/file.txt");
  ASSERT_TRUE(head);
  EXPECT_EQ(describe(head), "200 1234");
  EXPECT_FALSE(head->body.present());
  EXPECT_EQ(files_.size(), 0u);
  EXPECT_EQ(passes_, 0);
}

// Each target answered twice in one pass with the table, and once without: the same answers.
TEST_F(SharedOpen, AnswersAreThoseOfAnOpenPerRequest) {
  tree_.directory("empty");
  ASSERT_EQ(::mkfifo((tree_.root() / "pipe").c_str(), 0600), 0);
  const std::vector<std::string> targets = {"/file.txt", "/missing.txt", "/docs/",         "/docs",
                                            "/empty/",   "/pipe",        "/file.txt/below"};
  for (const auto& target : targets) {
    SCOPED_TRACE(target);
    std::string alone = describe(answer_alone(http::Verb::get, target));
    EXPECT_EQ(describe(answer(http::Verb::get, target)), alone);
    EXPECT_EQ(describe(answer(http::Verb::get, target)), alone);
  }
  EXPECT_EQ(files_.size(), 2u) << "only the two regular files are kept";
}

using SharedOpenUnprivileged = quernix::testing::Unprivileged<SharedOpen>;

TEST_F(SharedOpenUnprivileged, ARefusedOpenIsTheSame403) {
  auto locked = tree_.file("locked.txt", 5);
  ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
  std::string alone = describe(answer_alone(http::Verb::get, "/locked.txt"));
  EXPECT_EQ(alone.substr(0, 3), "403");
  EXPECT_EQ(describe(answer(http::Verb::get, "/locked.txt")), alone);
  EXPECT_EQ(files_.size(), 0u);
}

}  // namespace
}  // namespace quernix::handler
