#include "util/small_blocks.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace quernix::util {
namespace {

bool aligned(const void* p) {
  return reinterpret_cast<std::uintptr_t>(p) % alignof(std::max_align_t) == 0;
}

TEST(SmallBlocks, EverySizeIsUsableAndAligned) {
  SmallBlocks pool;
  std::vector<void*> blocks;
  for (std::size_t size :
       {std::size_t{0}, std::size_t{1}, std::size_t{63}, std::size_t{64}, std::size_t{65},
        std::size_t{500}, SmallBlocks::kLargest, SmallBlocks::kLargest + 1, std::size_t{100000}}) {
    SCOPED_TRACE(size);
    void* block = pool.allocate(size);
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(aligned(block));
    std::memset(block, 0xab, size);
    blocks.push_back(block);
  }
  for (void* block : blocks) pool.release(block);
  pool.release(nullptr);
}

TEST(SmallBlocks, AReleasedBlockServesTheNextOfItsSize) {
  SmallBlocks pool;
  void* first = pool.allocate(200);
  pool.release(first);
  EXPECT_EQ(pool.allocate(150), first);  // the same size class: 129 to 256 bytes
  void* large = pool.allocate(SmallBlocks::kLargest + 1);
  pool.release(large);
  void* other = pool.allocate(40);
  EXPECT_NE(other, first);
  pool.release(other);
  pool.release(first);
}

TEST(SmallBlocks, ZeroedBlocksAreZeroEvenWhenReused) {
  SmallBlocks pool;
  void* used = pool.allocate(100);
  std::memset(used, 0xff, 100);
  pool.release(used);
  auto* zeroed = static_cast<unsigned char*>(pool.allocate_zeroed(25, 4));
  ASSERT_EQ(static_cast<void*>(zeroed), used);  // the same block, taken again
  for (int i = 0; i < 100; ++i) EXPECT_EQ(zeroed[i], 0) << i;
  pool.release(zeroed);
  EXPECT_EQ(pool.allocate_zeroed(static_cast<std::size_t>(-1) / 2, 3), nullptr);
}

TEST(SmallBlocks, ReallocateKeepsTheBytes) {
  SmallBlocks pool;
  auto* block = static_cast<unsigned char*>(pool.allocate(50));
  for (int i = 0; i < 50; ++i) block[i] = static_cast<unsigned char>(i);
  // Within its class the block stays where it is.
  EXPECT_EQ(pool.reallocate(block, 60), block);
  for (std::size_t size : {std::size_t{300}, SmallBlocks::kLargest * 4, std::size_t{10}}) {
    SCOPED_TRACE(size);
    auto* moved = static_cast<unsigned char*>(pool.reallocate(block, size));
    ASSERT_NE(moved, nullptr);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(moved[i], i);
    block = moved;
  }
  pool.release(block);
  void* fresh = pool.reallocate(nullptr, 30);
  EXPECT_NE(fresh, nullptr);
  pool.release(fresh);
}

}  // namespace
}  // namespace quernix::util
