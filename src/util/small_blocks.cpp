#include "util/small_blocks.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
// A kept block is out of bounds until it is taken again, so that a use after release is
// caught as it would be with the system allocator.
#define QUERNIX_HIDE(raw, size) ASAN_POISON_MEMORY_REGION(raw, size)
#define QUERNIX_SHOW(raw, size) ASAN_UNPOISON_MEMORY_REGION(raw, size)
#else
#define QUERNIX_HIDE(raw, size) static_cast<void>(0)
#define QUERNIX_SHOW(raw, size) static_cast<void>(0)
#endif

namespace quernix::util {

namespace {

struct Header {
  unsigned size_class;
  std::size_t size;  // the bytes a caller may use
};
static_assert(sizeof(Header) <= 16);

constexpr std::size_t class_size(unsigned c) {
  return std::size_t{64} << c;
}

// The smallest class that holds `size` bytes, or `none`.
unsigned class_for(std::size_t size, unsigned none) {
  for (unsigned c = 0; c < none; ++c) {
    if (size <= class_size(c)) return c;
  }
  return none;
}

Header* header_of(void* block, std::size_t header_size) {
  return reinterpret_cast<Header*>(static_cast<char*>(block) - header_size);
}

}  // namespace

SmallBlocks::~SmallBlocks() {
  for (unsigned c = 0; c < kClasses; ++c) {
    for (void* raw : kept_[c]) {
      QUERNIX_SHOW(raw, kHeader + class_size(c));
      std::free(raw);
    }
  }
}

void* SmallBlocks::allocate(std::size_t size) {
  unsigned c = class_for(size, kOutside);
  void* raw = nullptr;
  if (c != kOutside && !kept_[c].empty()) {
    raw = kept_[c].back();
    kept_[c].pop_back();
    QUERNIX_SHOW(raw, kHeader + class_size(c));
  } else {
    std::size_t usable = c == kOutside ? size : class_size(c);
    if (usable > static_cast<std::size_t>(-1) - kHeader) return nullptr;
    raw = std::malloc(kHeader + usable);
    if (raw == nullptr) return nullptr;
  }
  auto* header = static_cast<Header*>(raw);
  header->size_class = c;
  header->size = c == kOutside ? size : class_size(c);
  return static_cast<char*>(raw) + kHeader;
}

void* SmallBlocks::allocate_zeroed(std::size_t count, std::size_t size) {
  if (size != 0 && count > static_cast<std::size_t>(-1) / size) return nullptr;
  void* block = allocate(count * size);
  if (block != nullptr) std::memset(block, 0, count * size);
  return block;
}

void SmallBlocks::release(void* block) {
  if (block == nullptr) return;
  Header* header = header_of(block, kHeader);
  unsigned c = header->size_class;
  if (c != kOutside && kept_[c].size() < kKept) {
    try {
      kept_[c].push_back(header);
      QUERNIX_HIDE(header, kHeader + class_size(c));
      return;
    } catch (const std::bad_alloc&) {
      // Not kept: freed below.
    }
  }
  std::free(header);
}

void* SmallBlocks::reallocate(void* block, std::size_t size) {
  if (block == nullptr) return allocate(size);
  Header* header = header_of(block, kHeader);
  if (size <= header->size) return block;
  void* moved = allocate(size);
  if (moved == nullptr) return nullptr;
  std::memcpy(moved, block, std::min(size, header->size));
  release(block);
  return moved;
}

}  // namespace quernix::util
