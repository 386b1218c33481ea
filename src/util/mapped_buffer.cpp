#include "util/mapped_buffer.hpp"

#include <sys/mman.h>

#include <new>

namespace quernix::util {

MappedBuffer::MappedBuffer(std::size_t size) : size_(size) {
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  data_ = static_cast<char*>(p);
}

MappedBuffer::~MappedBuffer() {
  ::munmap(data_, size_);
}

}  // namespace quernix::util
