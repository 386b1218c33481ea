#include "util/result.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <variant>

namespace quernix::util {
namespace {

// A move-only error, as a failure holding a prepared response is.
struct Refusal {
  std::unique_ptr<std::string> text;
};

Result<int, Refusal> checked_half(int n) {
  if (n % 2 != 0) return Refusal{std::make_unique<std::string>("odd")};
  return n / 2;
}

// Passes the inner error on unchanged, the way callers do.
Result<int, Refusal> checked_quarter(int n) {
  auto half = checked_half(n);
  if (!half) return std::move(half).error();
  return checked_half(*half);
}

TEST(Result, PassesAMoveOnlyErrorOnUnchanged) {
  auto quarter = checked_quarter(6);
  ASSERT_FALSE(quarter);
  EXPECT_EQ(*quarter.error().text, "odd");
  EXPECT_THROW((void)*quarter, std::bad_variant_access);

  auto whole = checked_quarter(8);
  ASSERT_TRUE(whole);
  EXPECT_EQ(*whole, 2);
  EXPECT_THROW((void)whole.error(), std::bad_variant_access);
}

TEST(Result, ErrorTagDecidesWhenBothSidesAreText) {
  const Result<std::string, std::string> value = std::string("kept");
  const Result<std::string, std::string> refused = Error{std::string("refused")};
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, "kept");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "refused");
}

TEST(Result, VoidResultIsSuccessUnlessGivenAnError) {
  const Result<void, std::string> done = {};
  const Result<void, std::string> failed = std::string("no");
  EXPECT_TRUE(done);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "no");
}

}  // namespace
}  // namespace quernix::util
