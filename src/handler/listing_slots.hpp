#pragma once

#include <atomic>
#include <cstddef>
#include <utility>

namespace quernix::handler {

// A count of the listings that workers are reading themselves, beyond their first slice of
// items, shared by all of a server's workers: it bounds the entries they hold between slices
// however many large listings are asked for at once; a listing that finds no slot free goes to
// the blocking pool instead.
class ListingSlots {
 public:
  explicit ListingSlots(std::size_t limit) : limit_(limit) {}
  ListingSlots(const ListingSlots&) = delete;
  ListingSlots& operator=(const ListingSlots&) = delete;

  // A taken slot, given back when it is dropped; an empty one holds nothing.
  class Slot {
   public:
    Slot() = default;
    Slot(Slot&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Slot& operator=(Slot&& other) noexcept {
      if (this != &other) {
        release();
        owner_ = std::exchange(other.owner_, nullptr);
      }
      return *this;
    }
    ~Slot() { release(); }
    explicit operator bool() const { return owner_ != nullptr; }

   private:
    friend class ListingSlots;
    explicit Slot(ListingSlots* owner) : owner_(owner) {}
    void release() {
      if (owner_ != nullptr) owner_->taken_.fetch_sub(1, std::memory_order_release);
      owner_ = nullptr;
    }
    ListingSlots* owner_ = nullptr;
  };

  // A slot if one is free, else an empty one.
  Slot try_take() {
    std::size_t taken = taken_.load(std::memory_order_relaxed);
    while (taken < limit_) {
      if (taken_.compare_exchange_weak(taken, taken + 1, std::memory_order_acquire)) {
        return Slot(this);
      }
    }
    return Slot();
  }

  std::size_t taken() const { return taken_.load(std::memory_order_relaxed); }

 private:
  std::size_t limit_;
  std::atomic<std::size_t> taken_{0};
};

}  // namespace quernix::handler
