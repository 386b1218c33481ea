#pragma once

#include <cstddef>
#include <span>

namespace quernix::util {

// A buffer of whole pages mapped for it alone. Unlike a heap block of the same size, whose
// pages the allocator may keep for later, its memory goes back to the system when it is
// dropped: a burst of large buffers leaves nothing behind.
class MappedBuffer {
 public:
  explicit MappedBuffer(std::size_t size);  // throws std::bad_alloc when no memory is left
  ~MappedBuffer();
  MappedBuffer(const MappedBuffer&) = delete;
  MappedBuffer& operator=(const MappedBuffer&) = delete;

  std::span<char> span() const { return {data_, size_}; }

 private:
  char* data_;
  std::size_t size_;
};

}  // namespace quernix::util
