#pragma once

#include <array>
#include <cstddef>
#include <vector>

namespace quernix::util {

// Blocks of memory for one thread, kept for reuse after they are freed: a library that
// allocates and frees a few small blocks for each request (an HTTP/2 stream and its frames)
// then seldom reaches the system allocator. Blocks come in a few sizes, up to kLargest bytes;
// a larger one is the system allocator's, passed through. At most kKept blocks of each size
// wait for reuse, so what is held while idle stays bounded. Not thread-safe: every block is
// taken and given back on the thread that owns the pool.
class SmallBlocks {
 public:
  static constexpr std::size_t kLargest = 1024;
  static constexpr std::size_t kKept = 256;

  SmallBlocks() = default;
  ~SmallBlocks();
  SmallBlocks(const SmallBlocks&) = delete;
  SmallBlocks& operator=(const SmallBlocks&) = delete;

  // A block of at least `size` bytes aligned as malloc aligns, or nullptr when memory is out.
  void* allocate(std::size_t size);
  // A block for `count` items of `size` bytes, zeroed, as calloc gives it; nullptr when
  // memory is out or the product overflows.
  void* allocate_zeroed(std::size_t count, std::size_t size);
  // Gives back a block of this pool; nullptr is ignored.
  void release(void* block);
  // The block resized, its bytes kept up to the smaller size, as realloc does; nullptr when
  // memory is out, and then `block` is unchanged.
  void* reallocate(void* block, std::size_t size);

 private:
  // Each block starts with a header that tells its size class, or kOutside with its size.
  static constexpr std::size_t kHeader = 16;
  static constexpr std::size_t kClasses = 5;  // 64, 128, 256, 512 and 1024 bytes
  static constexpr unsigned kOutside = kClasses;

  std::array<std::vector<void*>, kClasses> kept_;
};

}  // namespace quernix::util
